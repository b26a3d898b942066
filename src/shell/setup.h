#pragma once

// The setup hook, run once on the main thread when the event loop is ready: the menu, the main
// window with its navigation filter, then the session watcher, the link loop and the delayed
// update announcement, each on a detached thread with its own copy of `State`.

#include <expected>
#include <string>

#include "config/config.h"
#include "platform/gtk/gtk_app.h"
#include "policy/state.h"

namespace shell {

// The main window's destruction is reported to the window-event handler, after which the event
// loop ends. An error when the configuration has no window to build.
std::expected<void, std::string> mise_en_place(gtk_shell::GtkApp& app,
                                               const config::Contexte& contexte, State state);

}  // namespace shell
