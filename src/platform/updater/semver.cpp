#include "platform/updater/semver.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace updater::semver {
namespace {

constexpr std::size_t kMaxCharacters = 256;

// UTF-8 code points: every byte but continuation bytes starts one.
std::size_t characters(std::string_view text) {
  return static_cast<std::size_t>(std::ranges::count_if(
      text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

std::expected<std::uint64_t, std::string> number(std::string_view text) {
  if (!all_digits(text) || (text.size() > 1 && text.front() == '0')) {
    return std::unexpected("nombre incorrect");
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) {
    return std::unexpected("nombre trop grand");
  }
  return value;
}

bool valid_pre_release(std::string_view text) {
  return std::ranges::all_of(split_dots(text), [](std::string_view id) {
    return identifier_chars(id) && !(all_digits(id) && id.size() > 1 && id.front() == '0');
  });
}

bool valid_build(std::string_view text) {
  return std::ranges::all_of(split_dots(text), identifier_chars);
}

// Numeric identifiers may exceed any integer type, so they are compared by length, then digits.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool a_numeric = all_digits(a);
  const bool b_numeric = all_digits(b);
  if (a_numeric && b_numeric) {
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (a_numeric) return std::strong_ordering::less;
  if (b_numeric) return std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::expected<config::SemVer, std::string> parse(std::string_view text) {
  // Checked first, so that an oversized text is never copied into an error message or a label.
  if (characters(text) > kMaxCharacters) {
    return std::unexpected("version trop longue : plus de " + std::to_string(kMaxCharacters) +
                           " caractères");
  }
  const auto refuse = [&] {
    return std::unexpected("« " + std::string(text) + " » n'est pas une version sémantique");
  };
  std::string_view rest = text;
  config::SemVer version;
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    version.build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    if (!valid_build(version.build)) return refuse();
  }
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    version.pre = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    if (!valid_pre_release(version.pre)) return refuse();
  }
  const auto core = split_dots(rest);
  if (core.size() != 3) return refuse();
  const auto major = number(core[0]);
  const auto minor = number(core[1]);
  const auto patch = number(core[2]);
  if (!major || !minor || !patch) return refuse();
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::strong_ordering compare(const config::SemVer& a, const config::SemVer& b) {
  if (const auto order = a.major <=> b.major; order != 0) return order;
  if (const auto order = a.minor <=> b.minor; order != 0) return order;
  if (const auto order = a.patch <=> b.patch; order != 0) return order;
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
  const auto left = split_dots(a.pre);
  const auto right = split_dots(b.pre);
  for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
    if (const auto order = compare_identifier(left[i], right[i]); order != 0) return order;
  }
  return left.size() <=> right.size();
}

}  // namespace updater::semver
