#pragma once

// The GTK menu bar built from the menu model. Main thread only. Standard items carry GTK's own
// labels, in GTK's translation, and act on the application's main window and its web view as
// they are when the item is chosen; items of the application's own are registered with the
// application handle under their id and report their activation to `on_item`.

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gtk/gtk_app.h"
#include "shell/menu.h"

namespace shell {

// GTK's label for a standard item, with its mnemonic underscore when it has one.
std::string standard_label(Standard item);

GtkWidget* build_menu_bar(gtk_shell::GtkApp& app, const std::vector<Submenu>& model,
                          std::function<void(std::string_view id)> on_item);

}  // namespace shell
