#include "platform/http.h"

#include <curl/curl.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <mutex>
#include <utility>

#include "platform/files.h"
#include "platform/process.h"

namespace http {
namespace {

constexpr std::string_view kControlCharacter = "cookie holds a byte that cannot travel in a header";
constexpr std::string_view kNoPair = "cookie without a name=value pair";
constexpr std::string_view kTab = "cookie holds a tab, which the jar cannot keep";

std::expected<void, std::string> global_init() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(code)));
  return {};
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using List = std::unique_ptr<curl_slist, ListDeleter>;

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::expected<Easy, std::string> new_easy() {
  Easy easy(curl_easy_init());
  if (!easy) return std::unexpected(std::string("curl_easy_init failed"));
  return easy;
}

std::expected<void, std::string> check(CURLcode code) {
  if (code != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(code)));
  return {};
}

// A handle on the shared store, for jar operations outside a request.
std::expected<Easy, std::string> easy_on(CURLSH* share) {
  auto easy = new_easy();
  if (!easy) return easy;
  if (auto set = check(curl_easy_setopt(easy->get(), CURLOPT_SHARE, share)); !set) {
    return std::unexpected(set.error());
  }
  return easy;
}

// Moves what an answer set in a request's own cookie store into the shared one.
void keep_answer_cookies(CURL* easy, CURLSH* share) {
  curl_slist* raw = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_COOKIELIST, &raw) != CURLE_OK) return;
  const List lines(raw);
  if (!lines) return;
  auto jar = easy_on(share);
  if (!jar) return;
  for (const curl_slist* line = lines.get(); line != nullptr; line = line->next) {
    curl_easy_setopt(jar->get(), CURLOPT_COOKIELIST, line->data);
  }
}

bool append(List& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  static_cast<void>(list.release());
  list.reset(grown);
  return true;
}

struct UrlParts {
  std::string scheme;
  std::string host;
  std::string path;
};

std::expected<std::string, std::string> url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  const CURLUcode code = curl_url_get(url, part, &text, 0);
  if (code != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(code)));
  std::string value(text);
  curl_free(text);
  return value;
}

std::expected<UrlParts, std::string> split_url(std::string_view text) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return std::unexpected(std::string("curl_url failed"));
  const std::string owned(text);
  const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), 0);
  if (code != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(code)));
  auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  if (!scheme) return std::unexpected(scheme.error());
  auto host = url_part(url.get(), CURLUPART_HOST);
  if (!host) return std::unexpected(host.error());
  auto path = url_part(url.get(), CURLUPART_PATH);
  if (!path) return std::unexpected(path.error());
  // libcurl matches cookies against the bare address, without the brackets of an IPv6 host.
  if (host->size() > 2 && host->front() == '[' && host->back() == ']') {
    *host = host->substr(1, host->size() - 2);
  }
  return UrlParts{std::move(*scheme), std::move(*host), std::move(*path)};
}

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

bool domain_matches(std::string_view domain, bool tailmatch, std::string_view host) {
  if (equal_ignoring_case(domain, host)) return true;
  if (!tailmatch || host.size() <= domain.size()) return false;
  const std::size_t start = host.size() - domain.size();
  return host[start - 1] == '.' && equal_ignoring_case(host.substr(start), domain);
}

// The path a cookie takes when its answer names none: the request path up to its last slash.
std::string default_path(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (!path.starts_with('/') || slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

bool is_ip_address(std::string_view host) {
  if (host.find(':') != std::string_view::npos) return true;
  return !host.empty() && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

std::optional<long long> parse_seconds(std::string_view text) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (end != text.data() + text.size() || text.empty()) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    return text.starts_with('-') ? std::numeric_limits<long long>::min()
                                 : std::numeric_limits<long long>::max();
  }
  if (error != std::errc()) return std::nullopt;
  return value;
}

// The jar line, in libcurl's Netscape form, that an answer from `url` carrying this Set-Cookie
// value leaves: without a Domain attribute the cookie belongs to the URL's host alone, as libcurl
// files the cookies of its own answers, so either kind replaces the other.
std::expected<std::string, std::string> netscape_line(const UrlParts& url,
                                                      std::string_view set_cookie) {
  std::size_t end = set_cookie.find(';');
  const std::string_view pair = set_cookie.substr(0, end);
  const std::size_t equals = pair.find('=');
  if (equals == std::string_view::npos) return std::unexpected(std::string(kNoPair));
  const std::string_view name = trim(pair.substr(0, equals));
  const std::string_view value = trim(pair.substr(equals + 1));
  if (name.empty()) return std::unexpected(std::string(kNoPair));
  std::string domain = url.host;
  bool tailmatch = false;
  std::string path = default_path(url.path);
  bool secure = false;
  bool http_only = false;
  std::optional<long long> max_age;
  std::optional<long long> expires_at;
  while (end != std::string_view::npos) {
    set_cookie.remove_prefix(end + 1);
    end = set_cookie.find(';');
    const std::string_view attribute = set_cookie.substr(0, end);
    const std::size_t sign = attribute.find('=');
    const std::string_view key = trim(attribute.substr(0, sign));
    const std::string_view argument =
        sign == std::string_view::npos ? std::string_view() : trim(attribute.substr(sign + 1));
    if (equal_ignoring_case(key, "secure")) {
      secure = true;
    } else if (equal_ignoring_case(key, "httponly")) {
      http_only = true;
    } else if (equal_ignoring_case(key, "path")) {
      if (argument.starts_with('/')) path = argument;
    } else if (equal_ignoring_case(key, "max-age")) {
      max_age = parse_seconds(argument);
    } else if (equal_ignoring_case(key, "expires")) {
      const time_t when = curl_getdate(std::string(argument).c_str(), nullptr);
      if (when != -1) expires_at = when;
    } else if (equal_ignoring_case(key, "domain") && !argument.empty()) {
      const std::string_view wanted = argument.starts_with('.') ? argument.substr(1) : argument;
      const bool ip = is_ip_address(url.host);
      if (!domain_matches(wanted, !ip, url.host)) {
        return std::unexpected("cookie domain " + std::string(wanted) + " does not cover " +
                               url.host);
      }
      domain = wanted;
      tailmatch = !ip;
    }
  }
  const long long now = std::time(nullptr);
  long long expires = 0;  // a session cookie
  if (max_age) {
    expires = *max_age <= 0 ? 1
                            : (*max_age > std::numeric_limits<long long>::max() - now
                                   ? std::numeric_limits<long long>::max()
                                   : now + *max_age);
  } else if (expires_at) {
    expires = *expires_at <= now ? 1 : *expires_at;
  }
  for (const std::string_view field : {name, value, std::string_view(path)}) {
    if (field.find('\t') != std::string_view::npos) return std::unexpected(std::string(kTab));
  }
  return std::string(http_only ? "#HttpOnly_" : "") + (tailmatch ? "." : "") + domain + '\t' +
         (tailmatch ? "TRUE" : "FALSE") + '\t' + path + '\t' + (secure ? "TRUE" : "FALSE") + '\t' +
         std::to_string(expires) + '\t' + std::string(name) + '\t' + std::string(value);
}

std::vector<std::string_view> split_tabs(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t tab = line.find('\t');
  while (tab != std::string_view::npos) {
    fields.push_back(line.substr(0, tab));
    line.remove_prefix(tab + 1);
    tab = line.find('\t');
  }
  fields.push_back(line);
  return fields;
}

bool path_matches(std::string_view cookie_path, std::string_view path) {
  if (!path.starts_with(cookie_path)) return false;
  return path.size() == cookie_path.size() || cookie_path.ends_with('/') ||
         path[cookie_path.size()] == '/';
}

// One line of libcurl's Netscape export, "domain, tailmatch, path, secure, expires, name,
// value" separated by tabs, kept when the cookie would go to the URL.
std::optional<Cookie> cookie_for(std::string_view line, const UrlParts& url) {
  constexpr std::string_view kHttpOnly = "#HttpOnly_";
  const bool http_only = line.starts_with(kHttpOnly);
  if (http_only) line.remove_prefix(kHttpOnly.size());
  const auto fields = split_tabs(line);
  if (fields.size() != 7) return std::nullopt;
  std::string_view domain = fields[0];
  if (domain.starts_with('.')) domain.remove_prefix(1);
  const bool secure = fields[3] == "TRUE";
  const long long expires = std::strtoll(std::string(fields[4]).c_str(), nullptr, 10);
  if (!domain_matches(domain, fields[1] == "TRUE", url.host)) return std::nullopt;
  if (!path_matches(fields[2], url.path)) return std::nullopt;
  if (secure && !equal_ignoring_case(url.scheme, "https")) return std::nullopt;
  if (expires != 0 && expires <= static_cast<long long>(std::time(nullptr))) return std::nullopt;
  return Cookie{std::string(fields[5]), std::string(fields[6]), std::string(fields[2]), secure,
                http_only};
}

struct Body {
  std::string text;
  bool too_large = false;
};

// Stops the transfer, by taking nothing, at the first byte beyond the bound.
size_t collect_body(char* data, size_t size, size_t count, void* user) {
  auto& body = *static_cast<Body*>(user);
  const size_t length = size * count;
  if (length > kMaxAnswerBytes - body.text.size()) {
    body.too_large = true;
    return 0;
  }
  body.text.append(data, length);
  return length;
}

std::expected<json, std::string> json_answer(const std::expected<Response, std::string>& answer) {
  if (!answer) return std::unexpected(answer.error());
  if (answer->status < 200 || answer->status > 299) {
    return std::unexpected("HTTP status " + std::to_string(answer->status));
  }
  auto parsed = jsonio::parse_lenient(answer->body);
  if (!parsed) return std::unexpected("answer is not JSON: " + parsed.error());
  return std::move(*parsed);
}

}  // namespace

bool cookie_header_value_ok(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 32 && byte != '\t') || byte == 127) return false;
  }
  return true;
}

struct CookieJar::Shared {
  CURLSH* handle = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  ~Shared() {
    if (handle != nullptr) curl_share_cleanup(handle);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[data].unlock();
  }
};

CookieJar::CookieJar(std::unique_ptr<Shared> shared) : shared_(std::move(shared)) {}

CookieJar::~CookieJar() = default;

std::expected<std::shared_ptr<CookieJar>, std::string> CookieJar::create() {
  if (auto init = global_init(); !init) return std::unexpected(init.error());
  auto shared = std::make_unique<Shared>();
  shared->handle = curl_share_init();
  if (shared->handle == nullptr) return std::unexpected(std::string("curl_share_init failed"));
  CURLSH* share = shared->handle;
  std::expected<void, std::string> ok;
  const auto set = [&](CURLSHoption option, auto value) {
    if (!ok) return;
    const CURLSHcode code = curl_share_setopt(share, option, value);
    if (code != CURLSHE_OK) ok = std::unexpected(std::string(curl_share_strerror(code)));
  };
  set(CURLSHOPT_LOCKFUNC, &Shared::lock);
  set(CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
  set(CURLSHOPT_USERDATA, static_cast<void*>(shared.get()));
  set(CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  // Connections stay out of the share: libcurl does not support sharing them between threads.
  // TLS sessions too: no connection resumes one, so that each new connection verifies the
  // server's certificate.
  set(CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  if (!ok) return std::unexpected(ok.error());
  return std::shared_ptr<CookieJar>(new CookieJar(std::move(shared)));
}

std::expected<void, std::string> CookieJar::store(std::string_view url,
                                                  std::string_view set_cookie) {
  if (!cookie_header_value_ok(set_cookie)) return std::unexpected(std::string(kControlCharacter));
  auto parts = split_url(url);
  if (!parts) return std::unexpected(parts.error());
  // A "Set-Cookie:" line handed to libcurl would be filed under no host at all, and sent to none.
  const auto line = netscape_line(*parts, set_cookie);
  if (!line) return std::unexpected(line.error());
  auto easy = easy_on(shared_->handle);
  if (!easy) return std::unexpected(easy.error());
  return check(curl_easy_setopt(easy->get(), CURLOPT_COOKIELIST, line->c_str()));
}

std::expected<std::vector<Cookie>, std::string> CookieJar::cookies_for(std::string_view url) const {
  auto parts = split_url(url);
  if (!parts) return std::unexpected(parts.error());
  auto easy = easy_on(shared_->handle);
  if (!easy) return std::unexpected(easy.error());
  curl_slist* raw = nullptr;
  if (auto got = check(curl_easy_getinfo(easy->get(), CURLINFO_COOKIELIST, &raw)); !got) {
    return std::unexpected(got.error());
  }
  const List lines(raw);
  std::vector<Cookie> cookies;
  for (const curl_slist* line = lines.get(); line != nullptr; line = line->next) {
    if (auto cookie = cookie_for(line->data, *parts)) cookies.push_back(std::move(*cookie));
  }
  return cookies;
}

std::expected<std::shared_ptr<Client>, std::string> Client::build(
    std::shared_ptr<CookieJar> jar, std::optional<std::filesystem::path> extra_ca_file) {
  if (!jar) return std::unexpected(std::string("no cookie jar"));
  if (auto init = global_init(); !init) return std::unexpected(init.error());
  const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
  if ((version->features & CURL_VERSION_SSL) == 0) {
    return std::unexpected(std::string("libcurl was built without TLS"));
  }
  // With CURLOPT_NOSIGNAL libcurl leaves SIGPIPE alone; a peer that goes away must not end the
  // program.
  process::ignore_sigpipe();
  if (!extra_ca_file) return std::shared_ptr<Client>(new Client(std::move(jar), std::nullopt));

  auto extra = files::read_all(*extra_ca_file);
  if (!extra) return std::unexpected(extra_ca_file->string() + ": " + extra.error());
  // A CA given in memory replaces libcurl's default file, so that file's certificates come first.
  std::string bundle;
  auto easy = new_easy();
  if (!easy) return std::unexpected(easy.error());
  char* default_file = nullptr;
  if (curl_easy_getinfo(easy->get(), CURLINFO_CAINFO, &default_file) == CURLE_OK &&
      default_file != nullptr) {
    if (auto system = files::read_all(default_file)) bundle = std::move(*system) + "\n";
  }
  bundle += *extra;
  return std::shared_ptr<Client>(new Client(std::move(jar), std::move(bundle)));
}

namespace {

// How many idle handles a client keeps with their connections: as many as the threads
// that talk to the IDE at the same moment, in practice; a handle beyond them is let go.
constexpr std::size_t kIdleHandles = 4;

constexpr long kTrustStoreSeconds = 3600;

// libcurl sends a request once more, on a new connection, when a kept one dies before any answer
// comes; no request is ever retried, so that second attempt is refused.
int first_attempt_only(void* attempts, char*, char*, int, int) {
  return ++*static_cast<int*>(attempts) == 1 ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

// A request on a handle whose options are all at their defaults, which it leaves pointing at
// this call's buffers. The request uses the cookies of `share`, or without one a cookie store of
// the handle's own, whose cookies are then copied to `jar_share`.
std::expected<Response, std::string> exchange(CURL* easy, const Request& request, CURLSH* share,
                                              CURLSH* jar_share,
                                              const std::optional<std::string>& ca_bundle) {
  Response response;
  char error_text[CURL_ERROR_SIZE] = {};
  curl_blob ca_blob{};
  List headers;
  bool listed = true;
  int attempts = 0;
  std::expected<void, std::string> ok;
  const auto set = [&](CURLoption option, auto value) {
    if (ok) ok = check(curl_easy_setopt(easy, option, value));
  };
  set(CURLOPT_ERRORBUFFER, error_text);
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_SSL_SESSIONID_CACHE, 0L);
  set(CURLOPT_PREREQFUNCTION, &first_attempt_only);
  set(CURLOPT_PREREQDATA, static_cast<void*>(&attempts));
  // The trust store is the CA bundle alone, the file the web view reads too. Without a CA folder
  // beside it, libcurl keeps the bundle it parsed for the handle's next connections instead of
  // reading it again for each, and reads it afresh after an hour so that a change takes hold.
  set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_CA_CACHE_TIMEOUT, kTrustStoreSeconds);
  if (ca_bundle) {
    ca_blob = {const_cast<char*>(ca_bundle->data()), ca_bundle->size(), CURL_BLOB_NOCOPY};
    set(CURLOPT_CAINFO_BLOB, &ca_blob);
  }
  set(CURLOPT_SHARE, share);
  set(CURLOPT_COOKIEFILE, "");  // no file: this only switches the cookie engine on
  if (request.cookie) listed = append(headers, "Cookie: " + *request.cookie);
  if (request.json_body) {
    listed = listed && append(headers, "Content-Type: application/json");
    listed = listed && append(headers, "Expect:");
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDS, request.json_body->data());
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.json_body->size()));
  }
  if (!listed) return std::unexpected(std::string("curl_slist_append failed"));
  set(CURLOPT_HTTPHEADER, headers.get());
  Body body;
  set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswerBytes));
  set(CURLOPT_WRITEFUNCTION, &collect_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&body));
  if (!ok) return std::unexpected(ok.error());

  const CURLcode code = curl_easy_perform(easy);
  if (share == nullptr) keep_answer_cookies(easy, jar_share);
  if (body.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return std::unexpected(std::string(kAnswerTooLarge));
  }
  if (code != CURLE_OK) {
    return std::unexpected(
        std::string(error_text[0] != '\0' ? error_text : curl_easy_strerror(code)));
  }
  if (auto got = check(curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status)); !got) {
    return std::unexpected(got.error());
  }
  response.body = std::move(body.text);
  return response;
}

}  // namespace

struct Client::Handles {
  std::mutex mutex;
  std::vector<Easy> idle;

  // The idle handle used last, whose connection is the likeliest to be still open, or a new one.
  std::expected<Easy, std::string> take() {
    {
      const std::lock_guard lock(mutex);
      if (!idle.empty()) {
        Easy easy = std::move(idle.back());
        idle.pop_back();
        return easy;
      }
    }
    return new_easy();
  }

  void give_back(Easy easy) {
    const std::lock_guard lock(mutex);
    if (idle.size() < kIdleHandles) idle.push_back(std::move(easy));
  }
};

Client::Client(std::shared_ptr<CookieJar> jar, std::optional<std::string> ca_bundle)
    : jar_(std::move(jar)),
      ca_bundle_(std::move(ca_bundle)),
      handles_(std::make_unique<Handles>()) {}

Client::~Client() = default;

std::expected<Response, std::string> Client::send(const Request& request) const {
  if (request.cookie && !cookie_header_value_ok(*request.cookie)) {
    return std::unexpected(std::string(kControlCharacter));
  }
  // An explicit Cookie header must travel alone, and libcurl would add the shared jar's cookies
  // beside it: such a request keeps its answer's cookies in a store of its own instead, and they
  // are copied to the jar.
  CURLSH* share = request.cookie ? nullptr : jar_->shared_->handle;
  auto easy = handles_->take();
  if (!easy) return std::unexpected(easy.error());
  auto answer = exchange(easy->get(), request, share, jar_->shared_->handle, ca_bundle_);
  // The cookie engine is switched off first: that lets the handle's own store go, so that what an
  // answer set never goes out with another request, and empties the list of cookie files, which
  // libcurl's reset would lose without freeing. The reset then puts every option back to its
  // default, so that nothing of this request reaches the next one nor points at its buffers; the
  // connection stays.
  curl_easy_setopt(easy->get(), CURLOPT_COOKIEFILE, static_cast<const char*>(nullptr));
  curl_easy_reset(easy->get());
  // A failed exchange lets its handle go with the connection, so the next request opens a new one.
  if (answer) handles_->give_back(std::move(*easy));
  return answer;
}

std::expected<json, std::string> Client::get(std::string url, std::optional<std::string> cookie,
                                             std::chrono::milliseconds timeout) const {
  return json_answer(send(Request{std::move(url), std::move(cookie), std::nullopt, timeout}));
}

std::expected<json, std::string> Client::post(std::string url, const json& body,
                                              std::chrono::milliseconds timeout) const {
  const std::string text = jsonio::compact(body);
  return post_compact(std::move(url), text, timeout);
}

std::expected<json, std::string> Client::post_compact(std::string url, std::string_view body,
                                                      std::chrono::milliseconds timeout) const {
  return json_answer(send(Request{std::move(url), std::nullopt, body, timeout}));
}

}  // namespace http
