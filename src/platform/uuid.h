#pragma once

// UUIDs: random version 4 generation (libuuid) and parsing of the usual text forms.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace uuid {

using Bytes = std::array<std::uint8_t, 16>;

// A fresh random UUID v4 in hyphenated lower-case form (36 characters).
std::string new_v4();

// Accepts the hyphenated form, the simple form (32 hex digits), the braced form "{…}" and the
// URN form "urn:uuid:…"; hex digits in either case.
std::expected<Bytes, std::string> parse(std::string_view text);

// Hyphenated lower-case form.
std::string hyphenated(const Bytes& bytes);

}  // namespace uuid
