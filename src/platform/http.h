#pragma once

// The one blocking HTTPS client of the IDE link, on libcurl with OpenSSL, and the cookie jar its
// requests share.
//
// Every request has a total timeout (connection to the last byte of the answer), follows no
// redirect, is never retried and always verifies the server's certificate and host name on each
// new connection. A client keeps the connections of its finished requests open (keep-alive), so
// that a thread polling the IDE costs no new TLS handshake and no fresh reading of the CA bundle;
// a connection that failed or that the server closed is dropped. Both classes are safe to use
// from many threads at once without a lock of the caller's.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"

namespace http {

inline constexpr std::chrono::milliseconds kDefaultTimeout = std::chrono::seconds(120);

// The largest answer body taken, far above any real answer of the IDE: a longer one, announced
// or not, stops the transfer at once instead of filling memory until the time-out.
inline constexpr std::size_t kMaxAnswerBytes = 4 * 1024 * 1024;
inline constexpr std::string_view kAnswerTooLarge =
    "Réponse de l'IDE trop volumineuse (plus de 4 Mio)";

// False when the value holds a byte that cannot travel in a header: below 32 other than tab, or
// 127. Such a value is never sent.
bool cookie_header_value_ok(std::string_view value);

// One cookie as the jar holds it.
struct Cookie {
  std::string name;
  std::string value;
  std::string path;
  bool secure = false;
  bool http_only = false;
};

// A cookie store shared by every request of the clients built on it. Requests without an explicit
// Cookie header send the cookies it holds for their URL, and every answer's Set-Cookie lands in it.
class CookieJar {
 public:
  static std::expected<std::shared_ptr<CookieJar>, std::string> create();

  ~CookieJar();
  CookieJar(const CookieJar&) = delete;
  CookieJar& operator=(const CookieJar&) = delete;

  // Stores `set_cookie`, a Set-Cookie header value such as
  // "vellora_auth=v; Path=/; Secure; HttpOnly", as an answer from `url` would: without a Domain
  // attribute the cookie belongs to the URL's host alone. A Max-Age of 0 (or an Expires in the
  // past) removes the cookie of the same name, host and path. A cookie holding a control byte or
  // a tab is refused.
  std::expected<void, std::string> store(std::string_view url, std::string_view set_cookie);

  // The cookies that are unexpired and would be sent to `url`, by host, path and scheme.
  std::expected<std::vector<Cookie>, std::string> cookies_for(std::string_view url) const;

 private:
  struct Shared;  // the libcurl share handle and its locks
  explicit CookieJar(std::unique_ptr<Shared> shared);
  std::unique_ptr<Shared> shared_;
  friend class Client;
};

// An answer of any status, as received.
struct Response {
  long status = 0;
  std::string body;
};

struct Request {
  std::string url;
  // The whole value of a Cookie header. When given, it is the only cookie sent: the jar's cookies
  // for the URL are left out (what the answer sets is still kept in the jar).
  std::optional<std::string> cookie = std::nullopt;
  // When given, the request is a POST of this text with the content type of JSON; else a GET.
  // The text is the caller's, read until `send` returns.
  std::optional<std::string_view> json_body = std::nullopt;
  std::chrono::milliseconds timeout = kDefaultTimeout;
};

class Client {
 public:
  // The system's CA bundle only, the file the web view trusts too. `extra_ca_file`, a PEM file,
  // adds certificates on top of it; it exists for tests that talk to a local server with its own
  // CA.
  static std::expected<std::shared_ptr<Client>, std::string> build(
      std::shared_ptr<CookieJar> jar, std::optional<std::filesystem::path> extra_ca_file = {});

  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The answer of any status, or libcurl's error text for a transport failure or a timeout, or
  // `kAnswerTooLarge`. A cookie value that cannot travel in a header is refused before anything
  // is sent.
  std::expected<Response, std::string> send(const Request& request) const;

  // These succeed only with a status of 200 to 299 and a body that parses as JSON; otherwise the
  // error is libcurl's text, "HTTP status 302" and the like, or "answer is not JSON: " and why.
  std::expected<json, std::string> get(std::string url,
                                       std::optional<std::string> cookie = std::nullopt,
                                       std::chrono::milliseconds timeout = kDefaultTimeout) const;
  // The body goes out compact with its keys sorted, nested objects included.
  std::expected<json, std::string> post(std::string url, const json& body,
                                        std::chrono::milliseconds timeout = kDefaultTimeout) const;
  // The same with a body already written as compact JSON.
  std::expected<json, std::string> post_compact(
      std::string url, std::string_view body,
      std::chrono::milliseconds timeout = kDefaultTimeout) const;

 private:
  struct Handles;  // the idle libcurl handles, each with its open connection

  Client(std::shared_ptr<CookieJar> jar, std::optional<std::string> ca_bundle);
  std::shared_ptr<CookieJar> jar_;
  std::optional<std::string> ca_bundle_;  // PEM text replacing the default CA file, when set
  // Declared after the jar: the handles on its share are let go before the share itself.
  std::unique_ptr<Handles> handles_;
};

}  // namespace http
