#pragma once

// The application's icon, shipped as PNG files in the resource directory's "resources/icons" at
// the sizes below. Main thread only.

#include <gtk/gtk.h>

#include <array>
#include <expected>
#include <filesystem>
#include <string>

namespace gtk_shell {

struct IconFile {
  const char* name;
  int size;
};

inline constexpr std::array<IconFile, 4> kIconFiles{{
    {"32x32.png", 32},
    {"128x128.png", 128},
    {"128x128@2x.png", 256},
    {"icon.png", 512},
}};

// The size the About box shows.
inline constexpr int kAboutLogoSize = 128;

std::filesystem::path icons_dir(const std::filesystem::path& resource_dir);

// Makes the icon files the default icon of every window, the About box included. A file that is
// missing or does not have its size is an error, and then nothing changes.
std::expected<void, std::string> use_app_icon(const std::filesystem::path& resource_dir);

// The default icon at the About box's size; null before `use_app_icon` succeeded.
GdkPixbuf* about_logo();

}  // namespace gtk_shell
