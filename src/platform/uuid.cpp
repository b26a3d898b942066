#include "platform/uuid.h"

#include <uuid/uuid.h>

namespace uuid {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hyphens sit after the 8th, 12th, 16th and 20th hex digit of the hyphenated form.
bool hyphen_at(std::size_t index) {
  return index == 8 || index == 13 || index == 18 || index == 23;
}

std::expected<Bytes, std::string> parse_digits(std::string_view digits, bool hyphens) {
  Bytes out{};
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (hyphens && hyphen_at(i)) {
      if (digits[i] != '-') return std::unexpected("invalid group separator in UUID");
      continue;
    }
    const int v = hex_value(digits[i]);
    if (v < 0) return std::unexpected("invalid character in UUID");
    out[nibble / 2] = static_cast<std::uint8_t>(out[nibble / 2] | (nibble % 2 ? v : v << 4));
    ++nibble;
  }
  return out;
}

}  // namespace

std::string new_v4() {
  uuid_t raw;
  uuid_generate_random(raw);
  Bytes bytes;
  std::copy(std::begin(raw), std::end(raw), bytes.begin());
  return hyphenated(bytes);
}

std::expected<Bytes, std::string> parse(std::string_view text) {
  constexpr std::string_view kUrn = "urn:uuid:";
  if (text.starts_with(kUrn) && text.size() == kUrn.size() + 36) {
    return parse_digits(text.substr(kUrn.size()), true);
  }
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    return parse_digits(text.substr(1, 36), true);
  }
  if (text.size() == 32) return parse_digits(text, false);
  if (text.size() == 36) return parse_digits(text, true);
  return std::unexpected("invalid UUID length " + std::to_string(text.size()));
}

std::string hyphenated(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
  return out;
}

}  // namespace uuid
