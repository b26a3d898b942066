#pragma once

// Where the main web view keeps what it learns: WebKit's storage and cache, and its cookies in a
// SQLite file, all under the application's data directory, so that the IDE sign-in survives a
// restart, the one after an update included. The data directory and these folders are the
// user's alone (0700). Main thread only.

#include <webkit2/webkit2.h>

#include <expected>
#include <filesystem>
#include <string>

namespace gtk_shell {

// The web view's folder under the application's data directory.
std::filesystem::path web_data_dir(const std::filesystem::path& data_dir);
// The cookie file in it.
std::filesystem::path cookie_file(const std::filesystem::path& data_dir);

// A web context whose data is kept in `web_data_dir(data_dir)`, with persistent cookies in
// `cookie_file(data_dir)`; the folders are made private, and created when missing. The caller
// owns the context.
std::expected<WebKitWebContext*, std::string> persistent_web_context(
    const std::filesystem::path& data_dir);

}  // namespace gtk_shell
