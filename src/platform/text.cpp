#include "platform/text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace text {
namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

struct Decoded {
  char32_t scalar;  // kInvalid for an invalid subsequence
  std::size_t length;
};

// Decodes the sequence at `pos` following Unicode's well-formed byte table; on failure the
// length is that of the maximal subpart, so one U+FFFD stands for it.
Decoded decode_at(std::string_view s, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t b0 = byte(pos);
  if (b0 < 0x80) return {b0, 1};
  std::size_t need;
  char32_t scalar;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    scalar = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    scalar = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    scalar = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {kInvalid, 1};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (pos + k >= s.size()) return {kInvalid, k};
    const std::uint8_t b = byte(pos + k);
    if (b < lo || b > hi) return {kInvalid, k};
    lo = 0x80;
    hi = 0xBF;
    scalar = (scalar << 6) | (b & 0x3F);
  }
  return {scalar, need + 1};
}

bool is_white_space(char32_t c) {
  return c != kInvalid && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<std::uint8_t>(c) < 0x80; });
}

}  // namespace

bool continuation_byte(char c) {
  return (static_cast<std::uint8_t>(c) & 0xC0) == 0x80;
}

bool valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Decoded d = decode_at(bytes, pos);
    if (d.scalar == kInvalid) return false;
    pos += d.length;
  }
  return true;
}

std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Decoded d = decode_at(bytes, pos);
    if (d.scalar == kInvalid) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(pos, d.length));
    }
    pos += d.length;
  }
  return out;
}

std::string lowercase(std::string_view utf8) {
  if (is_ascii(utf8)) {
    std::string out(utf8);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  const std::string clean = lossy(utf8);
  UErrorCode status = U_ZERO_ERROR;
  int32_t units = 0;
  u_strFromUTF8(nullptr, 0, &units, clean.data(), static_cast<int32_t>(clean.size()), &status);
  std::vector<UChar> wide(static_cast<std::size_t>(units) + 1);
  status = U_ZERO_ERROR;
  u_strFromUTF8(wide.data(), static_cast<int32_t>(wide.size()), &units, clean.data(),
                static_cast<int32_t>(clean.size()), &status);
  if (U_FAILURE(status)) return clean;

  status = U_ZERO_ERROR;
  int32_t lower_units = u_strToLower(nullptr, 0, wide.data(), units, "", &status);
  std::vector<UChar> lower(static_cast<std::size_t>(lower_units) + 1);
  status = U_ZERO_ERROR;
  lower_units = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(), units,
                             "", &status);
  if (U_FAILURE(status)) return clean;

  status = U_ZERO_ERROR;
  int32_t bytes = 0;
  u_strToUTF8(nullptr, 0, &bytes, lower.data(), lower_units, &status);
  std::string out(static_cast<std::size_t>(bytes), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), bytes, &bytes, lower.data(), lower_units, &status);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return clean;
  return out;
}

std::string_view trim(std::string_view utf8) {
  std::size_t begin = 0;
  while (begin < utf8.size()) {
    const Decoded d = decode_at(utf8, begin);
    if (!is_white_space(d.scalar)) break;
    begin += d.length;
  }
  // Only the ends are visited, so a long text costs no more than its edges. Every white-space
  // character is a whole sequence that starts on a byte no other sequence can swallow, so the
  // last one is found by stepping back over at most three continuation bytes.
  std::size_t end = utf8.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && continuation_byte(utf8[start]))
      --start;
    const Decoded d = decode_at(utf8, start);
    if (start + d.length != end || !is_white_space(d.scalar)) break;
    end = start;
  }
  if (begin >= end) return utf8.substr(0, 0);
  return utf8.substr(begin, end - begin);
}

std::size_t scalar_count(std::string_view utf8) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < utf8.size(); ++count)
    pos += decode_at(utf8, pos).length;
  return count;
}

std::string_view first_scalars(std::string_view utf8, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t taken = 0; taken < count && pos < utf8.size(); ++taken) {
    pos += decode_at(utf8, pos).length;
  }
  return utf8.substr(0, pos);
}

}  // namespace text
