#include "shell/menu.h"

namespace shell {
namespace {

MenuEntry standard(Standard item) {
  return {.kind = MenuEntry::Kind::standard, .standard = item, .id = {}, .text = {}};
}

MenuEntry separator() {
  return {};
}

}  // namespace

std::vector<Submenu> menu_model() {
  const MenuEntry update{.kind = MenuEntry::Kind::own,
                         .standard = Standard::about,
                         .id = std::string(kUpdateItemId),
                         .text = std::string(kUpdateItemText)};
  return {
      {"zelto Desktop",
       {standard(Standard::about), update, separator(), standard(Standard::hide), separator(),
        standard(Standard::quit)}},
      {"Édition",
       {standard(Standard::undo), standard(Standard::redo), separator(), standard(Standard::cut),
        standard(Standard::copy), standard(Standard::paste), standard(Standard::select_all)}},
      {"Fenêtre",
       {standard(Standard::minimize), standard(Standard::maximize), separator(),
        standard(Standard::close_window)}},
  };
}

}  // namespace shell
