#pragma once

// What an unpacked package may leave in place before it is swapped in: directories, regular files
// and symbolic links that stay inside the application folder, none of them set-user-ID or
// set-group-ID.

#include <expected>
#include <filesystem>
#include <string>

namespace updater::install {

// Walks `folder` without following links. Refuses device files, FIFOs, sockets and symbolic links
// whose target, resolved through the folder's own links, leaves the folder; clears the
// set-user-ID and set-group-ID bits of `folder` and of everything in it.
std::expected<void, std::string> confine(const std::filesystem::path& folder);

}  // namespace updater::install
