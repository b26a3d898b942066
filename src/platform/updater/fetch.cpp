#include "platform/updater/fetch.h"

#include <curl/curl.h>

#include <memory>

#include "config/config.h"
#include "platform/files.h"

namespace updater::fetch {
namespace {

using Handle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

struct Transfer {
  CURL* curl = nullptr;
  std::string url;
  std::uint64_t max_bytes = 0;
  std::uint64_t received = 0;
  const Sink* sink = nullptr;
  std::optional<std::string> error;  // why the write callback stopped the transfer
};

std::string status_text(long status, const std::string& url) {
  return "le serveur a répondu " + std::to_string(status) + " pour " + url;
}

std::string too_large(const std::string& url) {
  return "réponse trop grande pour " + url;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  long status = 0;
  curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    transfer.error = status_text(status, transfer.url);
    return 0;
  }
  transfer.received += length;
  if (transfer.received > transfer.max_bytes) {
    transfer.error = too_large(transfer.url);
    return 0;
  }
  curl_off_t announced = -1;
  curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  const auto total =
      announced >= 0 ? std::optional(static_cast<std::uint64_t>(announced)) : std::nullopt;
  // An exception must not unwind through libcurl's C frames.
  try {
    if (auto done = (*transfer.sink)(std::string_view(data, length), total); !done) {
      transfer.error = std::move(done.error());
      return 0;
    }
  } catch (...) {
    transfer.error = "erreur inattendue pendant la réception de " + transfer.url;
    return 0;
  }
  return length;
}

// The system's bundle followed by the extra file, so the extra CA adds to the trust store
// instead of replacing it.
std::expected<std::string, std::string> trust_bundle(CURL* curl,
                                                     const std::filesystem::path& extra) {
  std::string bundle;
  char* system_bundle = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_CAINFO, &system_bundle) == CURLE_OK && system_bundle) {
    if (auto text = files::read_all(system_bundle)) bundle = std::move(*text) + "\n";
  }
  const auto extra_text = files::read_all(extra);
  if (!extra_text) {
    return std::unexpected("certificat " + extra.string() + " illisible : " + extra_text.error());
  }
  return bundle + *extra_text;
}

std::expected<Handle, std::string> open(Transfer& transfer, const Transport& transport,
                                        char* error_buffer) {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!initialised) return std::unexpected("libcurl indisponible");
  Handle handle(curl_easy_init(), &curl_easy_cleanup);
  if (!handle) return std::unexpected("libcurl indisponible");
  CURL* curl = handle.get();
  transfer.curl = curl;
  static const std::string user_agent = config::user_agent_product();
  curl_easy_setopt(curl, CURLOPT_URL, transfer.url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer.max_bytes));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  if (transport.extra_ca_file) {
    auto bundle = trust_bundle(curl, *transport.extra_ca_file);
    if (!bundle) return std::unexpected(bundle.error());
    curl_blob blob{.data = bundle->data(), .len = bundle->size(), .flags = CURL_BLOB_COPY};
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
  }
  return handle;
}

std::expected<long, std::string> perform(Transfer& transfer, char* error_buffer) {
  const CURLcode code = curl_easy_perform(transfer.curl);
  if (transfer.error) return std::unexpected(*transfer.error);
  if (code == CURLE_FILESIZE_EXCEEDED) return std::unexpected(too_large(transfer.url));
  if (code != CURLE_OK) {
    const std::string detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    return std::unexpected("échec de la requête " + transfer.url + " : " + detail);
  }
  long status = 0;
  curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return std::unexpected(status_text(status, transfer.url));
  return status;
}

}  // namespace

std::expected<Response, std::string> get(const std::string& url, const Transport& transport,
                                         std::size_t max_bytes) {
  Response response;
  const Sink sink = [&](std::string_view chunk,
                        std::optional<std::uint64_t>) -> std::expected<void, std::string> {
    response.body += chunk;
    return {};
  };
  Transfer transfer{.url = url, .max_bytes = max_bytes, .sink = &sink, .error = {}};
  char error_buffer[CURL_ERROR_SIZE] = {};
  auto handle = open(transfer, transport, error_buffer);
  if (!handle) return std::unexpected(handle.error());
  curl_easy_setopt(handle->get(), CURLOPT_TIMEOUT, 30L);
  const auto status = perform(transfer, error_buffer);
  if (!status) return std::unexpected(status.error());
  response.status = *status;
  return response;
}

std::expected<void, std::string> download(const std::string& url, const Transport& transport,
                                          std::uint64_t max_bytes, const Sink& sink) {
  Transfer transfer{.url = url, .max_bytes = max_bytes, .sink = &sink, .error = {}};
  char error_buffer[CURL_ERROR_SIZE] = {};
  auto handle = open(transfer, transport, error_buffer);
  if (!handle) return std::unexpected(handle.error());
  curl_easy_setopt(handle->get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle->get(), CURLOPT_LOW_SPEED_TIME, 60L);
  const auto status = perform(transfer, error_buffer);
  if (!status) return std::unexpected(status.error());
  return {};
}

}  // namespace updater::fetch
