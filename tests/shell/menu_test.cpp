#include "shell/menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using shell::MenuEntry;
using shell::Standard;

// One letter per entry: s for a separator, u for the update item, else the standard item.
std::string shape(const shell::Submenu& submenu) {
  std::string out;
  for (const MenuEntry& entry : submenu.entries) {
    if (entry.kind == MenuEntry::Kind::separator) {
      out += 's';
    } else if (entry.kind == MenuEntry::Kind::own) {
      out += 'u';
    } else {
      out += "ahqURxcpAmMw"[static_cast<int>(entry.standard)];
    }
  }
  return out;
}

TEST(MenuModel, ThreeSubmenusInOrderWithTheirItems) {
  const auto model = shell::menu_model();
  ASSERT_EQ(model.size(), 3u);
  EXPECT_EQ(model[0].title, "zelto Desktop");
  EXPECT_EQ(model[1].title, "Édition");
  EXPECT_EQ(model[2].title, "Fenêtre");
  // Hide Others and Show All have no action on this platform and are left out.
  EXPECT_EQ(shape(model[0]), "aushsq");
  EXPECT_EQ(shape(model[1]), "URsxcpA");
  EXPECT_EQ(shape(model[2]), "mMsw");
}

TEST(MenuModel, UpdateItemIsSecondInTheFirstSubmenu) {
  const auto model = shell::menu_model();
  const MenuEntry& update = model[0].entries[1];
  EXPECT_EQ(update.kind, MenuEntry::Kind::own);
  EXPECT_EQ(update.id, "update");
  EXPECT_EQ(update.text, "Mettre à jour\u2026");
}

TEST(MenuModel, UpdateIsTheOnlyItemOfTheApplicationsOwn) {
  int own = 0;
  for (const auto& submenu : shell::menu_model())
    for (const auto& entry : submenu.entries)
      own += entry.kind == MenuEntry::Kind::own;
  EXPECT_EQ(own, 1);
}

}  // namespace
