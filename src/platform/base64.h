#pragma once

// Base64 on libsodium. The URL-safe form without '=' padding names the per-account files; the
// standard padded form carries minisign keys and signatures.

#include <expected>
#include <string>
#include <string_view>

namespace base64 {

std::string encode_url(std::string_view bytes);
std::expected<std::string, std::string> decode_url(std::string_view text);

std::string encode(std::string_view bytes);
std::expected<std::string, std::string> decode(std::string_view text);

}  // namespace base64
