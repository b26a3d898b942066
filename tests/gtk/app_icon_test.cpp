// The application's icon files as the window shell loads them, and the web view's private data
// folders, against a real display.

#include "platform/gtk/app_icon.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "platform/gtk/web_data.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::vector<int> default_icon_sizes() {
  std::vector<int> sizes;
  GList* pixbufs = gtk_window_get_default_icon_list();
  for (GList* item = pixbufs; item != nullptr; item = item->next)
    sizes.push_back(gdk_pixbuf_get_width(static_cast<GdkPixbuf*>(item->data)));
  g_list_free(pixbufs);
  return sizes;
}

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(AppIcon, TheShippedFilesBecomeEveryWindowsIconAndTheAboutLogo) {
  const auto used = gtk_shell::use_app_icon(ZELTO_SOURCE_DIR);
  ASSERT_TRUE(used) << used.error();
  EXPECT_EQ(default_icon_sizes(), (std::vector<int>{32, 128, 256, 512}));
  GdkPixbuf* logo = gtk_shell::about_logo();
  ASSERT_NE(logo, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(logo), 128);
  EXPECT_EQ(gdk_pixbuf_get_height(logo), 128);
}

TEST(AppIcon, AMissingOrWronglySizedFileChangesNothing) {
  const std::vector<int> before = default_icon_sizes();
  TempDir resources;
  const fs::path icons = gtk_shell::icons_dir(resources.path());
  fs::create_directories(icons);
  for (const auto& file : gtk_shell::kIconFiles)
    fs::copy_file(gtk_shell::icons_dir(ZELTO_SOURCE_DIR) / file.name, icons / file.name);

  fs::remove(icons / "icon.png");
  EXPECT_FALSE(gtk_shell::use_app_icon(resources.path()));
  fs::copy_file(icons / "128x128.png", icons / "icon.png");
  const auto wrong = gtk_shell::use_app_icon(resources.path());
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().find("not 512 pixels square"), std::string::npos) << wrong.error();
  EXPECT_EQ(default_icon_sizes(), before);
}

TEST(WebData, TheDataDirectoryAndTheWebViewFoldersAreTheUsersAlone) {
  TempDir home;
  const fs::path data = home / "share" / "dev.example.desktop";
  fs::create_directories(data);
  ::chmod(data.c_str(), 0755);

  const auto context = gtk_shell::persistent_web_context(data);
  ASSERT_TRUE(context) << context.error();
  g_object_unref(*context);

  for (const fs::path& folder :
       {data, data / "webview", data / "webview" / "data", data / "webview" / "cache"}) {
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  }
  EXPECT_EQ(gtk_shell::cookie_file(data), data / "webview" / "cookies.sqlite");
}

TEST(WebData, AFileWhereTheDataDirectoryGoesIsAnError) {
  TempDir home;
  const fs::path data = home / "dev.example.desktop";
  std::FILE* file = std::fopen(data.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  EXPECT_FALSE(gtk_shell::persistent_web_context(data));
}

}  // namespace
