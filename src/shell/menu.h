#pragma once

// The application menu as data: three submenus of the shell's standard items, separators and the
// one item of the application's own, "update". The GTK menu bar is built from it.

#include <string>
#include <string_view>
#include <vector>

namespace shell {

inline constexpr std::string_view kUpdateItemId = "update";
inline constexpr std::string_view kUpdateItemText = "Mettre à jour…";

// The shell's standard items that have an action on this platform; Hide Others and Show All have
// none, so they are not part of the menu.
enum class Standard {
  about,
  hide,
  quit,
  undo,
  redo,
  cut,
  copy,
  paste,
  select_all,
  minimize,
  maximize,
  close_window,
};

struct MenuEntry {
  enum class Kind { standard, own, separator };
  Kind kind = Kind::separator;
  Standard standard = Standard::about;  // for standard items
  std::string id;                       // for own items
  std::string text;                     // for own items

  friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};

struct Submenu {
  std::string title;
  std::vector<MenuEntry> entries;
};

// "zelto Desktop" (About, "Mettre à jour…", Hide, Quit), "Édition" (the editing items) and
// "Fenêtre" (Minimize, Maximize, Close Window), in this order, separators included.
std::vector<Submenu> menu_model();

}  // namespace shell
