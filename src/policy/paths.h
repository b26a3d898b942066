#pragma once

// Which paths an action may touch: relative paths under the authorised folder, the working
// directory of a terminal command, and the document types that "files.open" opens. Errors are the
// French sentences the IDE receives; the first failing rule wins. Protected zones: zones.h.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace policy {

// The canonical folder root joined with the components of `rel` (1 to 512 bytes, '/'-separated,
// relative). Refuses components that could leave the folder or name something unsafe, and any
// component that already exists as a symbolic link; a path that does not exist yet passes. A root
// that cannot be made canonical gives the operating system's text.
std::expected<std::filesystem::path, std::string> validate_path(const std::filesystem::path& root,
                                                                std::string_view rel);

// The working directory of a terminal command. Folder scope (`poste` false): validate_path of
// `chemin` as received. Whole-computer scope: an existing local directory, absolute or relative to
// `root`, outside the protected zones; the result is canonical.
std::expected<std::filesystem::path, std::string> resoudre_dossier(
    const std::filesystem::path& root, std::string_view chemin, bool poste);

// Whether the text ends in one of the document extensions that "files.open" may open (compared
// in lower case, after the text's last '.').
bool ouvrable(std::string_view path);

}  // namespace policy
