#include "policy/folder_name.h"

#include <string_view>

#include "platform/text.h"

namespace policy {

std::optional<std::string> folder_name(const std::filesystem::path& folder) {
  std::string_view rest = folder.native();
  while (!rest.empty()) {
    const std::size_t slash = rest.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    if (last == "..") return std::nullopt;
    if (!last.empty() && last != ".") return text::lossy(last);
    if (slash == std::string_view::npos) return std::nullopt;
    rest = rest.substr(0, slash);
  }
  return std::nullopt;
}

}  // namespace policy
