#pragma once

// Where on this computer a mission never works: the protected zones, judged on normalised path
// texts, and the small helpers that normalise such texts and find the user's home folder. The
// macOS and Windows tables are evaluated as written on every platform; the environment (`HOME`,
// `XDG_DATA_HOME`) is read afresh at each call.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace policy {

// Trims white space at both ends, lower-cases (full Unicode) and removes every trailing '/':
// "/" becomes the empty text.
std::string chemin_unix(std::string_view text);

struct UnixUser {
  std::string home;  // chemin_unix of HOME; empty when HOME is unset or not valid UTF-8
  std::string name;  // the home folder after its last '/' (all of it without '/'), or empty
};

// The user's home folder and account name, from HOME as it is now.
UnixUser moi_unix();

// The same with the symbolic links of HOME resolved as far as the folder exists: what canonical
// paths are compared with.
UnixUser resolved_user();

// Whether the normalised path `p` is `prefix` itself or lies below it.
bool sous_unix(std::string_view prefix, std::string_view p);

// Whether the normalised path lies in one of the temporary folders that are never protected nor
// flagged: "/private/tmp", "/tmp", "/private/var/folders", "/var/folders".
bool in_temporary_folder(std::string_view p);

// The label of the protected zone that holds `path` (taken as text, invalid UTF-8 replaced), or
// none. The home folder is compared resolved, since `path` is canonical. Besides the macOS
// location of the application's data, the data folder of this build ($XDG_DATA_HOME or
// ~/.local/share, then the application identifier) is protected too, and the tables also name
// the Linux places of secrets and system folders. "/root" is not another account's when it is
// the user's own home.
std::optional<std::string> zone_protegee(const std::filesystem::path& path);

}  // namespace policy
