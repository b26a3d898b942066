#include "policy/window_grant.h"

#include <algorithm>
#include <thread>

#include "platform/text.h"

namespace window_grant {
namespace {

constexpr int kPolls = 30;

const json* field(const json& record, const char* key) {
  if (!record.is_object()) return nullptr;
  const auto it = record.find(key);
  return it == record.end() ? nullptr : &*it;
}

std::string string_field(const json& record, const char* key) {
  const json* value = field(record, key);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

const json& windows_of(const json& inventory) {
  static const json empty = json::array();
  const json* windows = field(inventory, "windows");
  return windows != nullptr && windows->is_array() ? *windows : empty;
}

json handle_of(const json& record) {
  const json* handle = field(record, "handle");
  return handle != nullptr ? *handle : json();
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

std::string slashes_forward(std::string value) {
  std::ranges::replace(value, '\\', '/');
  return value;
}

// The document path as an Access window title shows it, verbatim prefixes removed.
std::string normalised_path(const std::filesystem::path& path) {
  std::string value = slashes_forward(text::lowercase(text::lossy(path.native())));
  if (value.starts_with("//?/unc/")) return "//" + value.substr(8);
  if (value.starts_with("//?/")) return value.substr(4);
  return value;
}

bool ends_a_name(std::string_view rest) {
  if (rest.empty()) return true;
  if (rest.front() == '(' || rest.front() == ')') return true;
  return text::trim(text::first_scalars(rest, 1)).empty();
}

// Access shows the full path of the database in its title, also in a window it had before.
bool access_window_of(const json& record, const std::filesystem::path& path) {
  const std::string exe = string_field(record, "exe");
  const std::string_view name = std::string_view(exe).substr(exe.find_last_of("\\/") + 1);
  if (name.size() != 12 || !ascii_iequals(name, "msaccess.exe")) return false;
  const std::string title = slashes_forward(text::lowercase(string_field(record, "title")));
  const std::string needle = normalised_path(path);
  for (auto at = title.find(needle); at != std::string::npos; at = title.find(needle, at + 1)) {
    if (ends_a_name(std::string_view(title).substr(at + needle.size()))) return true;
  }
  return false;
}

bool is_access_database(const std::filesystem::path& path) {
  const std::string extension = path.extension().string();
  return extension.size() == 6 && ascii_iequals(extension, ".accdb");
}

}  // namespace

std::expected<json, std::string> take_inventory() {
  return std::unexpected(std::string(INVENTAIRE_INDISPONIBLE));
}

std::expected<std::optional<json>, std::string> open_observed(const std::filesystem::path& path,
                                                              const Steps& steps) {
  const auto avant = steps.inventory();
  if (auto launched = steps.authorize_and_launch(); !launched) {
    return std::unexpected(launched.error());
  }
  if (!avant) return std::nullopt;

  std::vector<json> connus;
  for (const json& record : windows_of(*avant))
    connus.push_back(handle_of(record));
  const std::string souche = text::lowercase(text::lossy(path.stem().native()));
  const bool access = is_access_database(path);

  for (int poll = 0; poll < kPolls; ++poll) {
    std::this_thread::sleep_for(steps.pause);
    const auto now = steps.inventory();
    if (!now) return std::nullopt;
    for (const json& record : windows_of(*now)) {
      const bool known = std::ranges::find(connus, handle_of(record)) != connus.end();
      const json* title = field(record, "title");
      if (!known && title != nullptr && title->is_string() &&
          text::lowercase(title->get<std::string>()).contains(souche)) {
        return record;
      }
      if (access && access_window_of(record, path)) return record;
    }
  }
  return std::nullopt;
}

std::expected<std::map<std::uint32_t, json>, std::string> approved(std::vector<json> windows) {
  if (windows.empty()) return std::map<std::uint32_t, json>{};
  return std::unexpected(std::string(INVENTAIRE_INDISPONIBLE));
}

}  // namespace window_grant
