#pragma once

// JSON reading and writing on nlohmann-json.
// `json` keeps object keys sorted and serves every dynamic message; `ordered_json` keeps the
// declared order and serves the files written from typed records. Readers are strict: typed
// records refuse what a loose reading would silently accept.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

namespace jsonio {

// How deep arrays and objects may nest in a document read from outside. Copying, writing and
// walking a value recurse once per level, so a deeper document is refused while it is parsed,
// before any tree exists; no message or file of the system comes near this depth.
inline constexpr int kMaxDepth = 256;

// One JSON document: white space may surround the value, nothing else may follow it, and a
// byte-order mark is not white space.
// A key repeated inside one object refuses the whole document, and so does nesting deeper than
// `kMaxDepth`.
std::expected<json, std::string> parse(std::string_view text);

// The same reading for messages handled as dynamic maps, where a repeated key keeps its last
// value.
std::expected<json, std::string> parse_lenient(std::string_view text);

// No white space at all. Invalid UTF-8 inside strings is written as U+FFFD, so writing never
// fails; a caller that must refuse such text checks it first (text::valid_utf8).
std::string compact(const json& value);
std::string compact(const ordered_json& value);

// Two-space indent, ": " after keys, "[]" and "{}" for empty containers, no final line break.
std::string pretty(const ordered_json& value);

// A short description of a value's type for refusals ("a string", "a floating point number"...).
std::string type_name(const json& value);

// An integer of type T: a JSON integer (no fraction, no exponent) within T's range.
template <std::integral T>
requires(!std::same_as<T, bool>) std::expected<T, std::string> integer(const json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (std::in_range<T>(n)) return static_cast<T>(n);
    return std::unexpected("integer " + std::to_string(n) + " out of range");
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (std::in_range<T>(n)) return static_cast<T>(n);
    return std::unexpected("integer " + std::to_string(n) + " out of range");
  }
  return std::unexpected("invalid type: " + type_name(value) + ", expected an integer");
}

std::expected<std::string, std::string> string(const json& value);
std::expected<bool, std::string> boolean(const json& value);

// How a typed record is laid out: its fields in declared order, how many of the first ones are
// required, and whether keys of any other name refuse the record or are skipped.
enum class UnknownKeys { refuse, ignore };
struct RecordShape {
  std::span<const std::string_view> fields;
  std::size_t required;
  UnknownKeys unknown;
};

// Reads a record given either as an object of named fields or as an array of its values in
// declared order (optional trailing values may be left out). The result holds one pointer per
// declared field, into `value`, or nullptr for an optional field that is absent.
std::expected<std::vector<const json*>, std::string> record_fields(const json& value,
                                                                   const RecordShape& shape);

}  // namespace jsonio
