/*
 * Parses text into `json` while a callback watches each parse event. The callback throws out of
 * the parser at the first container nested past `kMaxDepth`. In strict mode it also keeps one key
 * set per open object to catch a repeated key, which is the only difference between `parse` and
 * `parse_lenient`. The writers dump with no indent or a two-space indent and replace invalid UTF-8
 * instead of throwing. The single-value readers and `record_fields` turn a value into a typed
 * result or an error text naming the wrong type, length or field.
 */
#include "platform/json.h"

#include <set>

namespace jsonio {
namespace {

// Thrown from the parser's callback to stop at the first level too deep; never leaves this file.
struct TooDeep {};

// The count is taken from `kMaxDepth`, so the message follows the limit if it changes.
std::string too_deep_text() {
  return "JSON trop imbriqué : plus de " + std::to_string(kMaxDepth) +
         " niveaux de tableaux et d'objets";
}

// Every event is kept, since the callback returns true. Only the first repeated key is remembered,
// and it is reported after the whole text has parsed, so a syntax error later in the text wins
// over it. For {"a":1,"a":2} the result is "duplicate field `a`".
std::expected<json, std::string> parse_with(std::string_view text, bool refuse_repeated_keys) {
  // The parser would skip a UTF-8 byte-order mark, but only white space may come before a value.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected("JSON illisible : marque d'ordre des octets (BOM) avant la valeur");
  }
  // One key set per object now open, innermost last. Arrays push none, so an object inside an
  // array still gets its own set.
  std::vector<std::set<std::string>> open_objects;
  std::string repeated;
  // `depth` counts the containers around the event, so a container opening at `kMaxDepth` is
  // one level too many.
  auto watch = [&](int depth, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::array_start:
        if (depth >= kMaxDepth) throw TooDeep{};
        break;
      case json::parse_event_t::object_start:
        if (depth >= kMaxDepth) throw TooDeep{};
        if (refuse_repeated_keys) open_objects.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (refuse_repeated_keys) open_objects.pop_back();
        break;
      case json::parse_event_t::key:
        if (refuse_repeated_keys && !open_objects.back().insert(parsed.get<std::string>()).second &&
            repeated.empty()) {
          repeated = parsed.get<std::string>();
        }
        break;
      default:
        break;
    }
    return true;
  };
  try {
    json value = json::parse(text.begin(), text.end(), watch);
    if (!repeated.empty()) return std::unexpected("duplicate field `" + repeated + "`");
    return value;
  } catch (const TooDeep&) {
    return std::unexpected(too_deep_text());
  } catch (const json::exception& e) {
    // Syntax errors come back as the library's own message text.
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

std::expected<json, std::string> parse(std::string_view text) {
  return parse_with(text, true);
}

std::expected<json, std::string> parse_lenient(std::string_view text) {
  return parse_with(text, false);
}

std::string compact(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string compact(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::string pretty(const ordered_json& value) {
  return value.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

std::string type_name(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "a boolean";
    case json::value_t::string:
      return "a string";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "an integer";
    case json::value_t::number_float:
      return "a floating point number";
    case json::value_t::array:
      return "an array";
    case json::value_t::object:
      return "an object";
    default:
      return "an unexpected value";
  }
}

std::expected<std::string, std::string> string(const json& value) {
  if (!value.is_string()) {
    return std::unexpected("invalid type: " + type_name(value) + ", expected a string");
  }
  return value.get<std::string>();
}

std::expected<bool, std::string> boolean(const json& value) {
  if (!value.is_boolean()) {
    return std::unexpected("invalid type: " + type_name(value) + ", expected a boolean");
  }
  return value.get<bool>();
}

std::expected<std::vector<const json*>, std::string> record_fields(const json& value,
                                                                   const RecordShape& shape) {
  std::vector<const json*> found(shape.fields.size(), nullptr);
  if (value.is_array()) {
    // With fields {a, b, c} and required 2, [1, 2] fills a and b and leaves c as nullptr, while
    // [1] or [1, 2, 3, 4] is refused.
    if (value.size() < shape.required || value.size() > shape.fields.size()) {
      return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected " +
                             std::to_string(shape.required) + " to " +
                             std::to_string(shape.fields.size()) + " elements");
    }
    for (std::size_t i = 0; i < value.size(); ++i)
      found[i] = &value[i];
    return found;
  }
  if (!value.is_object()) {
    return std::unexpected("invalid type: " + type_name(value) + ", expected an object");
  }
  // Each key is matched against the declared names by a linear scan. Since `json` keeps keys
  // sorted, the unknown key reported is the first in key order, not in document order.
  for (auto member = value.begin(); member != value.end(); ++member) {
    const std::string& key = member.key();
    std::size_t i = 0;
    while (i < shape.fields.size() && shape.fields[i] != key)
      ++i;
    if (i == shape.fields.size()) {
      if (shape.unknown == UnknownKeys::refuse)
        return std::unexpected("unknown field `" + key + "`");
      continue;
    }
    found[i] = &*member;
  }
  // Only the first `required` slots are checked, in declared order, so the missing field named is
  // the first one declared.
  for (std::size_t i = 0; i < shape.required; ++i) {
    if (found[i] == nullptr) {
      return std::unexpected("missing field `" + std::string(shape.fields[i]) + "`");
    }
  }
  return found;
}

}  // namespace jsonio
