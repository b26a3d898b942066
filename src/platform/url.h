#pragma once

// A parser of the WHATWG URL Standard for absolute URLs (there is never a base URL), with the
// ASCII serialisation of an origin. Failures carry the short English texts that the system
// reports as they are ("relative URL without a base", "empty host", "invalid port number", ...).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace url {

struct Url {
  // Lower case, without the final ":".
  std::string scheme;
  // Percent-encoded with the URL Standard's userinfo set; empty when absent.
  std::string username;
  std::string password;
  // Serialised: a domain in lower-case ASCII, an IPv4 address in dotted decimal, an IPv6 address
  // compressed in brackets, or an opaque host. Empty for "file:///x" and "foo://"; none when the
  // URL has no authority ("mailto:x", "foo:/x").
  std::optional<std::string> host;
  // None when absent or equal to the scheme's default port.
  std::optional<std::uint16_t> port;
  // The serialised path: "/" and segments for hierarchical URLs (special schemes always start
  // with "/"), the opaque text otherwise ("blank" in "about:blank").
  std::string path;
  // Without the "?" and "#"; a lone "?" gives an empty query, which differs from none.
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  std::string href() const;
  // "scheme://host[:port]" for http, https, ws, wss and ftp (and for a blob URL wrapping an http
  // or https URL); "null" for every other, opaque, origin.
  std::string origin() const;

  friend bool operator==(const Url&, const Url&) = default;
};

std::expected<Url, std::string> parse(std::string_view input);

// The address that an ASCII host names when the host parser reads it as IPv4, as inet_aton does
// too: "127.1", "0x7f000001", "0177.0.0.1" and "2130706433" all give 0x7F000001. None for a
// domain, and for a host that ends in a number without being an address.
std::optional<std::uint32_t> ipv4_address(std::string_view host);

}  // namespace url
