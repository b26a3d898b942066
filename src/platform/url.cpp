#include "platform/url.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <limits>
#include <utility>

#include "platform/text.h"

namespace url {
namespace {

constexpr std::string_view kNoBase = "relative URL without a base";
constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kBadPort = "invalid port number";
constexpr std::string_view kBadIpv4 = "invalid IPv4 address";
constexpr std::string_view kBadIpv6 = "invalid IPv6 address";
constexpr std::string_view kBadDomainCharacter = "invalid domain character";
constexpr std::string_view kBadIdn = "invalid international domain name";

constexpr std::size_t npos = std::string_view::npos;

template <class T>
using Result = std::expected<T, std::string>;

std::unexpected<std::string> fail(std::string_view text) {
  return std::unexpected(std::string(text));
}

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_alnum(char c) {
  return is_alpha(c) || is_digit(c);
}
char to_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
bool is_slash(char c, bool special) {
  return c == '/' || (special && c == '\\');
}

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  const char l = to_lower(c);
  if (l >= 'a' && l <= 'f') return l - 'a' + 10;
  return -1;
}

std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    c = to_lower(c);
  return out;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  return true;
}

// Both scans read every byte without an early exit, which lets the compiler vectorise them.
bool is_ascii(std::string_view s) {
  unsigned char high = 0;
  for (const char c : s)
    high |= static_cast<unsigned char>(c);
  return high < 0x80;
}
bool has_tab_or_newline(std::string_view s) {
  unsigned char found = 0;
  for (const char c : s)
    found |= static_cast<unsigned char>((c == '\t') | (c == '\n') | (c == '\r'));
  return found != 0;
}

struct SpecialScheme {
  std::string_view name;
  std::optional<std::uint16_t> default_port;
};

constexpr std::array<SpecialScheme, 6> kSpecialSchemes{{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

const SpecialScheme* find_special(std::string_view scheme) {
  for (const auto& s : kSpecialSchemes)
    if (s.name == scheme) return &s;
  return nullptr;
}

// A set of bytes as a 256-entry table, so that a membership test is one load.
struct ByteSet {
  std::array<bool, 256> members{};

  constexpr ByteSet with(std::string_view bytes) const {
    ByteSet out = *this;
    for (const char c : bytes)
      out.members[static_cast<unsigned char>(c)] = true;
    return out;
  }
  constexpr ByteSet with_range(unsigned char first, unsigned char last) const {
    ByteSet out = *this;
    for (unsigned c = first; c <= last; ++c)
      out.members[c] = true;
    return out;
  }
  constexpr bool contains(char c) const { return members[static_cast<unsigned char>(c)]; }
};

// The percent-encode sets. The path set is the one Node 20 applies, without "^", which later
// editions of the URL Standard added; staying with it keeps our URLs byte for byte equal to
// those of the IDE's runtime.
constexpr ByteSet kC0ControlSet = ByteSet{}.with_range(0x00, 0x1F).with_range(0x7F, 0xFF);
constexpr ByteSet kFragmentSet = kC0ControlSet.with(" \"<>`");
constexpr ByteSet kQuerySet = kC0ControlSet.with(" \"#<>");
constexpr ByteSet kSpecialQuerySet = kQuerySet.with("'");
constexpr ByteSet kPathSet = kQuerySet.with("?`{}");
constexpr ByteSet kUserinfoSet = kPathSet.with("/:;=@[\\]^|");

constexpr ByteSet kForbiddenHost = ByteSet{}.with(std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17));
constexpr ByteSet kForbiddenDomain = kForbiddenHost.with_range(0x00, 0x1F).with("%\x7F");

// Where an authority or a path segment ends, and where an opaque path ends.
constexpr ByteSet kSpecialSegmentEnd = ByteSet{}.with("/\\?#");
constexpr ByteSet kSegmentEnd = ByteSet{}.with("/?#");
constexpr ByteSet kQueryOrFragment = ByteSet{}.with("?#");

std::size_t find_first(std::string_view s, const ByteSet& set) {
  for (std::size_t i = 0; i < s.size(); ++i)
    if (set.contains(s[i])) return i;
  return npos;
}

bool contains_any(std::string_view s, const ByteSet& set) {
  return find_first(s, set) != npos;
}

// The input is valid UTF-8, so encoding byte by byte is the standard's UTF-8 percent-encoding.
void percent_encode(std::string& out, std::string_view bytes, const ByteSet& set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  while (!bytes.empty()) {
    const std::size_t next = find_first(bytes, set);
    out.append(bytes.substr(0, next));
    if (next == npos) return;
    const auto c = static_cast<unsigned char>(bytes[next]);
    const char escaped[] = {'%', kHex[c >> 4], kHex[c & 0xF]};
    out.append(escaped, sizeof escaped);
    bytes.remove_prefix(next + 1);
  }
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
      continue;
    }
    out += s[i];
  }
  return out;
}

// The value of one dotted part in decimal, octal ("0" prefix) or hexadecimal ("0x" prefix).
// Values beyond 32 bits are clamped: they fail every range check all the same.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (const char c : s) {
    const int digit = hex_value(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 33);
  }
  return value;
}

bool ends_in_number(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  const std::string_view last = host.substr(host.rfind('.') + 1);
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return ipv4_number(last).has_value();
}

Result<std::uint32_t> ipv4_value(std::string_view host) {
  // One final dot ends the last number; "a..b." holds an empty number before it.
  if (host.size() > 1 && host.ends_with('.')) host.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  for (std::size_t start = 0;;) {
    if (count == numbers.size()) return fail(kBadIpv4);
    const std::size_t dot = host.find('.', start);
    const auto n = ipv4_number(host.substr(start, dot == npos ? npos : dot - start));
    if (!n) return fail(kBadIpv4);
    numbers[count++] = *n;
    if (dot == npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i)
    if (numbers[i] > 255) return fail(kBadIpv4);
  const std::uint64_t last = numbers[count - 1];
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return fail(kBadIpv4);
  std::uint64_t address = last;
  for (std::size_t i = 0; i + 1 < count; ++i)
    address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

Result<std::string> parse_ipv4(std::string_view host) {
  const auto address = ipv4_value(host);
  if (!address) return std::unexpected(address.error());
  // At most "255.255.255.255", which fits the string's own small buffer.
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    char digits[3];
    const auto octet = static_cast<unsigned>((*address >> shift) & 0xFF);
    out.append(digits, std::to_chars(digits, digits + sizeof digits, octet).ptr);
    if (shift > 0) out += '.';
  }
  return out;
}

std::string serialise_ipv6(const std::array<std::uint16_t, 8>& pieces) {
  // The first longest run of two or more zero pieces becomes "::".
  std::size_t compress = npos, best = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t run = 0;
    while (i + run < 8 && pieces[i + run] == 0)
      ++run;
    if (run > best) {
      best = run;
      compress = i;
    }
    i += run == 0 ? 1 : run;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == compress) {
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = (pieces[i] >> shift) & 0xF;
      if (digit == 0 && !started && shift > 0) continue;
      started = true;
      out += kHex[digit];
    }
    if (i < 7) out += ':';
  }
  return out + "]";
}

Result<std::string> parse_ipv6(std::string_view s) {
  std::array<std::uint16_t, 8> pieces{};
  std::size_t piece = 0, p = 0;
  std::optional<std::size_t> compress;
  const auto at = [&](std::size_t i) { return i < s.size() ? s[i] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail(kBadIpv6);
    p += 2;
    compress = ++piece;
  }
  while (p < s.size()) {
    if (piece == 8) return fail(kBadIpv6);
    if (s[p] == ':') {
      if (compress) return fail(kBadIpv6);
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    while (length < 4 && p < s.size() && hex_value(s[p]) >= 0) {
      value = value * 16 + hex_value(s[p]);
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0 || piece > 6) return fail(kBadIpv6);
      p -= length;
      int numbers_seen = 0;
      while (p < s.size()) {
        if (numbers_seen > 0) {
          if (s[p] != '.' || numbers_seen >= 4) return fail(kBadIpv6);
          ++p;
        }
        if (!is_digit(at(p))) return fail(kBadIpv6);
        std::optional<unsigned> part;
        while (is_digit(at(p))) {
          const unsigned digit = s[p] - '0';
          if (part == 0u) return fail(kBadIpv6);
          part = part.value_or(0) * 10 + digit;
          if (*part > 255) return fail(kBadIpv6);
          ++p;
        }
        pieces[piece] = static_cast<std::uint16_t>(pieces[piece] * 0x100 + *part);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail(kBadIpv6);
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (p == s.size()) return fail(kBadIpv6);
    } else if (p < s.size()) {
      return fail(kBadIpv6);
    }
    pieces[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    for (std::size_t swaps = piece - *compress, last = 7; last != 0 && swaps > 0; --last, --swaps)
      std::swap(pieces[last], pieces[*compress + swaps - 1]);
  } else if (piece != 8) {
    return fail(kBadIpv6);
  }
  return serialise_ipv6(pieces);
}

// Whether the URL Standard lets the domain skip UTS #46: plain ASCII without a label that starts
// with "xn--", in any case, which UTS #46 would only lower-case.
bool is_plain_ascii_domain(std::string_view domain) {
  if (!is_ascii(domain)) return false;
  for (std::size_t start = 0; start < domain.size();) {
    if (equals_ignoring_case(domain.substr(start, 4), "xn--")) return false;
    const std::size_t dot = domain.find('.', start);
    if (dot == npos) break;
    start = dot + 1;
  }
  return true;
}

// The errors that UTS #46 reports only under CheckHyphens or VerifyDnsLength, both of which the
// URL Standard turns off.
constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// ICU's UTS #46 instance is immutable once opened, so one serves every thread.
const UIDNA* uts46() {
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* opened = uidna_openUTS46(
        UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  return instance;
}

Result<std::string> uts46_to_ascii(std::string_view domain) {
  const UIDNA* idna = uts46();
  if (idna == nullptr || domain.size() > std::numeric_limits<std::int32_t>::max() / 4)
    return fail(kBadIdn);
  // Room for most names; for the others ICU reports the length it needs.
  std::string out(domain.size() * 4 + 16, '\0');
  for (;;) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()),
                               out.data(), static_cast<std::int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return fail(kBadIdn);
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
}

// The URL Standard's domain to ASCII with beStrict false: UTS #46 ToASCII, non-transitional, with
// CheckBidi and CheckJoiners on and UseSTD3ASCIIRules, CheckHyphens and VerifyDnsLength off.
Result<std::string> domain_to_ascii(std::string_view domain) {
  auto ascii = is_plain_ascii_domain(domain) ? Result<std::string>(ascii_lowercase(domain))
                                             : uts46_to_ascii(domain);
  if (ascii && ascii->empty()) return fail(kBadIdn);
  return ascii;
}

Result<std::string> parse_opaque_host(std::string_view input) {
  if (contains_any(input, kForbiddenHost)) return fail(kBadDomainCharacter);
  std::string out;
  percent_encode(out, input, kC0ControlSet);
  return out;
}

Result<std::string> parse_host(std::string_view input, bool special) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']') || input.size() < 2) return fail(kBadIpv6);
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) return parse_opaque_host(input);
  // Only percent-decoding can make the host invalid UTF-8: the parser's input never is.
  std::string decoded;
  std::string_view domain = input;
  if (input.find('%') != npos) {
    decoded = text::lossy(percent_decode(input));
    domain = decoded;
  }
  // UTS #46 without its STD3 rules lets every ASCII code point through, so the forbidden ones
  // are looked for afterwards, as the URL Standard does, among those it mapped as well.
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  if (contains_any(*ascii, kForbiddenDomain)) return fail(kBadDomainCharacter);
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

Result<std::optional<std::uint16_t>> parse_port(std::string_view digits, std::string_view scheme) {
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : digits) {
    if (!is_digit(c)) return fail(kBadPort);
    value = value * 10 + (c - '0');
    if (value > 65535) return fail(kBadPort);
  }
  const auto* special = find_special(scheme);
  if (special && special->default_port == value) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Reads "userinfo@host:port" up to the path, query or fragment; returns the rest.
Result<std::string_view> parse_authority(Url& url, std::string_view rest, bool special) {
  const std::size_t end = find_first(rest, special ? kSpecialSegmentEnd : kSegmentEnd);
  std::string_view authority = rest.substr(0, end);
  rest = end == npos ? std::string_view{} : rest.substr(end);

  // The last "@" ends the credentials; earlier ones belong to them and are encoded.
  if (const std::size_t at = authority.rfind('@'); at != npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const std::size_t colon = userinfo.find(':');
    percent_encode(url.username, userinfo.substr(0, colon), kUserinfoSet);
    if (colon != npos) percent_encode(url.password, userinfo.substr(colon + 1), kUserinfoSet);
    authority.remove_prefix(at + 1);
    if (authority.empty()) return fail(kEmptyHost);
  }

  std::size_t colon = npos;
  bool inside_brackets = false;
  for (std::size_t i = 0; i < authority.size() && colon == npos; ++i) {
    if (authority[i] == '[') inside_brackets = true;
    if (authority[i] == ']') inside_brackets = false;
    if (authority[i] == ':' && !inside_brackets) colon = i;
  }
  const std::string_view host_text = authority.substr(0, colon);
  if (host_text.empty() && (special || colon != npos)) return fail(kEmptyHost);
  auto host = parse_host(host_text, special);
  if (!host) return std::unexpected(host.error());
  url.host = std::move(*host);
  if (colon != npos) {
    const auto port = parse_port(authority.substr(colon + 1), url.scheme);
    if (!port) return std::unexpected(port.error());
    url.port = *port;
  }
  return rest;
}

bool is_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_single_dot(std::string_view s) {
  return s == "." || equals_ignoring_case(s, "%2e");
}

bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

// Whether the serialised path is a file URL's drive letter alone ("/C:"), which ".." keeps.
bool is_drive_only(std::string_view path) {
  return path.size() == 3 && is_alpha(path[1]) && path[2] == ':';
}

// The URL Standard's path state: segments up to "?", "#" or the end, with "." and ".." resolved
// as they come, each appended to `path` after a "/". Returns the rest.
std::string_view parse_path(std::string_view rest, bool special, bool file, std::string& path) {
  const ByteSet& ends = special ? kSpecialSegmentEnd : kSegmentEnd;
  while (true) {
    const std::size_t end = find_first(rest, ends);
    const bool more = end != npos && is_slash(rest[end], special);
    // Percent-encoding leaves the dot segments as they are, so the raw text tells them apart.
    const std::string_view segment = rest.substr(0, end);
    if (is_double_dot(segment)) {
      if (!path.empty() && !(file && is_drive_only(path))) path.resize(path.rfind('/'));
      if (!more) path += '/';
    } else if (is_single_dot(segment)) {
      if (!more) path += '/';
    } else {
      const bool first = path.empty();
      path += '/';
      percent_encode(path, segment, kPathSet);
      if (file && first && is_drive_letter(std::string_view(path).substr(1))) path[2] = ':';
    }
    if (!more) return end == npos ? std::string_view{} : rest.substr(end);
    rest.remove_prefix(end + 1);
  }
}

void parse_query_and_fragment(Url& url, std::string_view rest, bool special) {
  if (rest.starts_with('?')) {
    const std::size_t hash = rest.find('#');
    url.query.emplace();
    percent_encode(*url.query, rest.substr(1, hash == npos ? npos : hash - 1),
                   special ? kSpecialQuerySet : kQuerySet);
    rest = hash == npos ? std::string_view{} : rest.substr(hash);
  }
  if (rest.starts_with('#')) {
    url.fragment.emplace();
    percent_encode(*url.fragment, rest.substr(1), kFragmentSet);
  }
}

// A file URL has an empty host unless one is written after "//"; a drive letter written there
// ("file://C:/x") belongs to the path.
Result<std::string_view> parse_file_authority(Url& url, std::string_view rest) {
  url.host = "";
  if (rest.empty() || !is_slash(rest[0], true)) return rest;
  rest.remove_prefix(1);
  if (rest.empty() || !is_slash(rest[0], true)) return rest;
  rest.remove_prefix(1);
  const std::string_view host_text = rest.substr(0, find_first(rest, kSpecialSegmentEnd));
  if (is_drive_letter(host_text)) return rest;
  if (!host_text.empty()) {
    auto host = parse_host(host_text, true);
    if (!host) return std::unexpected(host.error());
    url.host = *host == "localhost" ? "" : std::move(*host);
  }
  rest.remove_prefix(host_text.size());
  if (!rest.empty() && is_slash(rest[0], true)) rest.remove_prefix(1);
  return rest;
}

// Repairs invalid UTF-8, trims C0 controls and spaces at both ends and removes every tab and
// newline. The result views the input itself unless it had to change inside; then `storage`
// holds it.
std::string_view preprocess(std::string_view input, std::string& storage) {
  if (!is_ascii(input) && !text::valid_utf8(input)) {
    storage = text::lossy(input);
    input = storage;
  }
  std::size_t begin = 0, end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20)
    ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20)
    --end;
  input = input.substr(begin, end - begin);
  if (!has_tab_or_newline(input)) return input;
  std::string out;
  out.reserve(input.size());
  for (const char c : input)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  storage = std::move(out);
  return storage;
}

}  // namespace

std::optional<std::uint32_t> ipv4_address(std::string_view host) {
  if (host.empty() || !ends_in_number(host)) return std::nullopt;
  const auto address = ipv4_value(host);
  if (!address) return std::nullopt;
  return *address;
}

Result<Url> parse(std::string_view input) {
  std::string storage;
  std::string_view rest = preprocess(input, storage);

  if (rest.empty() || !is_alpha(rest[0])) return fail(kNoBase);
  std::size_t colon = 1;
  while (colon < rest.size() &&
         (is_alnum(rest[colon]) || rest[colon] == '+' || rest[colon] == '-' || rest[colon] == '.'))
    ++colon;
  if (colon == rest.size() || rest[colon] != ':') return fail(kNoBase);

  Url url;
  url.scheme = ascii_lowercase(rest.substr(0, colon));
  rest.remove_prefix(colon + 1);
  const bool special = find_special(url.scheme) != nullptr;
  const bool file = url.scheme == "file";

  if (file) {
    const auto after = parse_file_authority(url, rest);
    if (!after) return std::unexpected(after.error());
    rest = parse_path(*after, true, true, url.path);
  } else if (special) {
    while (!rest.empty() && is_slash(rest[0], true))
      rest.remove_prefix(1);
    const auto after = parse_authority(url, rest, true);
    if (!after) return std::unexpected(after.error());
    rest = *after;
    if (!rest.empty() && is_slash(rest[0], true)) rest.remove_prefix(1);
    rest = parse_path(rest, true, false, url.path);
  } else if (rest.starts_with("//")) {
    const auto after = parse_authority(url, rest.substr(2), false);
    if (!after) return std::unexpected(after.error());
    rest = *after;
    if (rest.starts_with('/')) rest = parse_path(rest.substr(1), false, false, url.path);
  } else if (rest.starts_with('/')) {
    rest = parse_path(rest.substr(1), false, false, url.path);
  } else {
    const std::size_t end = find_first(rest, kQueryOrFragment);
    percent_encode(url.path, rest.substr(0, end), kC0ControlSet);
    rest = end == npos ? std::string_view{} : rest.substr(end);
  }
  parse_query_and_fragment(url, rest, special);
  return url;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (path.starts_with("//")) {
    // Without "/." the first empty segment would read as an authority.
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string Url::origin() const {
  if (scheme == "blob") {
    const auto inner = parse(path);
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  if (!host || scheme == "file" || !find_special(scheme)) return "null";
  std::string out = scheme + "://" + *host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

}  // namespace url
