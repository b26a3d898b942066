#include "platform/gtk/web_data.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/files.h"

namespace gtk_shell {
namespace {

// Created as 0700, and brought back to it when it exists: sign-in cookies live below.
std::expected<void, std::string> private_folder(const std::filesystem::path& path) {
  if (auto parent = files::create_folders(path.parent_path()); !parent) return parent;
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(files::os_error_text(errno));
  if (::chmod(path.c_str(), 0700) != 0) return std::unexpected(files::os_error_text(errno));
  return {};
}

}  // namespace

std::filesystem::path web_data_dir(const std::filesystem::path& data_dir) {
  return data_dir / "webview";
}

std::filesystem::path cookie_file(const std::filesystem::path& data_dir) {
  return web_data_dir(data_dir) / "cookies.sqlite";
}

std::expected<WebKitWebContext*, std::string> persistent_web_context(
    const std::filesystem::path& data_dir) {
  const auto web = web_data_dir(data_dir);
  for (const auto& folder : {data_dir, web, web / "data", web / "cache"}) {
    if (auto made = private_folder(folder); !made) return std::unexpected(made.error());
  }
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", (web / "data").c_str(),
                                      "base-cache-directory", (web / "cache").c_str(), nullptr);
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(manager), cookie_file(data_dir).c_str(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return context;
}

}  // namespace gtk_shell
