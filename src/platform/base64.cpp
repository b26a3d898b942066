#include "platform/base64.h"

#include <sodium.h>

namespace base64 {
namespace {

std::string encode_with(std::string_view bytes, int variant) {
  const std::size_t capacity = sodium_base64_encoded_len(bytes.size(), variant);
  std::string out(capacity, '\0');
  sodium_bin2base64(out.data(), capacity, reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), variant);
  out.resize(capacity - 1);  // drop the terminating NUL
  return out;
}

std::expected<std::string, std::string> decode_with(std::string_view text, int variant) {
  std::string out(text.size() * 3 / 4 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, &end, variant) != 0 ||
      end != text.data() + text.size()) {
    return std::unexpected("invalid Base64 text");
  }
  out.resize(length);
  return out;
}

}  // namespace

std::string encode_url(std::string_view bytes) {
  return encode_with(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::expected<std::string, std::string> decode_url(std::string_view text) {
  return decode_with(text, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::string encode(std::string_view bytes) {
  return encode_with(bytes, sodium_base64_VARIANT_ORIGINAL);
}

std::expected<std::string, std::string> decode(std::string_view text) {
  return decode_with(text, sodium_base64_VARIANT_ORIGINAL);
}

}  // namespace base64
