#pragma once

// The name a folder is shown by, in the consent question and the terminal question alike.

#include <filesystem>
#include <optional>
#include <string>

namespace policy {

// The last component of `folder` that is neither empty nor "." ("/a/b/" and "/a/b/." give "b"),
// with invalid UTF-8 replaced by U+FFFD; none for the root, "." or a path ending in "..".
std::optional<std::string> folder_name(const std::filesystem::path& folder);

}  // namespace policy
