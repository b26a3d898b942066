#pragma once

// The main window: a GTK window from the configured entry with the menu bar above one WebKit web
// view that shows the IDE page under a fixed user agent. Every navigation and new-window request
// of the view goes through the navigation filter; a new window is never opened, since the
// application has only this one. The page gets no script message handler and no custom scheme,
// so it cannot call into the application. Main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "config/config.h"

namespace shell {

// The view's fixed user agent, ending in the product token: "Mozilla/5.0 (Windows NT 10.0; Win64;
// x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/141.0.0.0 Safari/537.36 Edg/141.0.0.0
// zelto-desktop/0.7.0" for this version.
std::string user_agent();

// True to let the view go to this URI text.
using NavigationFilter = std::function<bool(std::string_view uri)>;

struct MainWindow {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

// Builds and shows the window, and starts loading the entry's address in the view, whose data
// lives in `context`; the view takes its own reference to it.
MainWindow create_main_window(const config::WindowEntry& entry, WebKitWebContext* context,
                              GtkWidget* menu_bar, NavigationFilter filter);

}  // namespace shell
