#pragma once

// The updater's own HTTPS client on a libcurl easy handle per request: certificates and host
// names always verified, HTTPS only (redirects too, at most 5), time-outs set, no cookies.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace updater::fetch {

struct Transport {
  // A PEM file trusted besides the system's certificate store; only tests set it.
  std::optional<std::filesystem::path> extra_ca_file;
};

struct Response {
  long status = 0;  // always 2xx: any other status is an error
  std::string body;
};

// A small document of at most `max_bytes`, within a total time-out of 30 s.
std::expected<Response, std::string> get(const std::string& url, const Transport& transport,
                                         std::size_t max_bytes);

// Called once per received chunk of the body, with the length the server announced if it did.
// An error it returns stops the transfer and becomes the transfer's error.
using Sink = std::function<std::expected<void, std::string>(std::string_view chunk,
                                                            std::optional<std::uint64_t> total)>;

// A large body, handed chunk by chunk to `sink`; no total time-out, but a transfer that stalls
// for 60 s is abandoned.
std::expected<void, std::string> download(const std::string& url, const Transport& transport,
                                          std::uint64_t max_bytes, const Sink& sink);

}  // namespace updater::fetch
