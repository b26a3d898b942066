#include "shell/setup.h"

#include <utility>

#include "link/loop.h"
#include "link/session.h"
#include "platform/gtk/app_icon.h"
#include "platform/gtk/web_data.h"
#include "shell/events.h"
#include "shell/main_window.h"
#include "shell/menu.h"
#include "shell/menu_bar.h"
#include "shell/navigation.h"
#include "shell/threads.h"
#include "shell/updates.h"

namespace shell {
namespace {

// What the window's destruction ends.
struct Closing {
  State state;
  bridge::LinkStop link;
};

void on_main_window_destroyed(GtkWidget*, gpointer data) {
  const auto* closing = static_cast<Closing*>(data);
  sur_evenement_fenetre(closing->state, closing->link, WindowEvent::destroyed);
  gtk_main_quit();
}

void free_closing(gpointer data, GClosure*) {
  delete static_cast<Closing*>(data);
}

}  // namespace

std::expected<void, std::string> mise_en_place(gtk_shell::GtkApp& app,
                                               const config::Contexte& contexte, State state) {
  if (contexte.windows.empty()) return std::unexpected("aucune fenêtre dans la configuration");

  GtkWidget* menu_bar = build_menu_bar(app, menu_model(), [&app, state](std::string_view id) {
    sur_evenement_menu(app, state, id);
  });

  // Without its icon files the windows keep the shell's default icon.
  if (const auto resources = app.resource_dir()) {
    static_cast<void>(gtk_shell::use_app_icon(*resources));
  }
  const auto data_dir = app.data_dir();
  if (!data_dir) return std::unexpected(data_dir.error());
  const auto web_context = gtk_shell::persistent_web_context(*data_dir);
  if (!web_context) return std::unexpected(web_context.error());
  const MainWindow main =
      create_main_window(contexte.windows.front(), *web_context, menu_bar,
                         [](std::string_view uri) { return filtrer_navigation(uri); });
  g_object_unref(*web_context);
  app.set_main_window(main.window, main.view);
  const bridge::LinkStop link;
  g_signal_connect_data(main.window, "destroy", G_CALLBACK(on_main_window_destroyed),
                        new Closing{state, link}, free_closing, GConnectFlags(0));

  ide_session::start(app, state);
  bridge::start(app, state, link);
  start_detached([&app, state]() mutable { annoncer_apres_delai(app, std::move(state)); });
  return {};
}

}  // namespace shell
