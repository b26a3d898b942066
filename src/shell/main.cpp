#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "config/config.h"
#include "link/presence.h"
#include "platform/gtk/gtk_app.h"
#include "platform/http.h"
#include "policy/state.h"
#include "shell/events.h"
#include "shell/setup.h"
#include "shell/threads.h"

namespace {

// The IDE's cancel request has its own 5 s limit; this only keeps a stuck exit from hanging.
constexpr auto kClosingCancelBound = std::chrono::seconds(10);

[[noreturn]] void fail(const std::string& what, const std::string& reason) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), reason.c_str());
  // Threads may already be running: leave without destroying what they use.
  std::_Exit(101);
}

struct Setup {
  gtk_shell::GtkApp* app;
  const config::Contexte* contexte;
  State state;
};

gboolean run_setup(gpointer data) {
  auto* setup = static_cast<Setup*>(data);
  auto done = shell::mise_en_place(*setup->app, *setup->contexte, setup->state);
  if (!done) fail(std::string(config::kProductName), done.error());
  return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
  auto jar = http::CookieJar::create();
  if (!jar) fail("HTTP client", jar.error());
  auto client = http::Client::build(*jar);
  if (!client) fail("HTTP client", client.error());

  State state = State::create(std::string(config::ide_url()), *client, *jar);

  shell::start_detached([state] { boucle_presence(state); });
  shell::start_detached([state] { surveiller_grant(state); });

  const config::Contexte contexte = config::contexte_genere();

  g_set_prgname(config::kPackageName.data());
  g_set_application_name(contexte.product_name.c_str());
  // Command-line arguments are not the application's input: GTK does not see them either.
  if (!gtk_init_check(nullptr, nullptr))
    fail(std::string(config::kProductName), "cannot open the display");

  // Detached threads hold the handle until the process ends, so it is never destroyed.
  auto* app = new gtk_shell::GtkApp(contexte.identifier);
  Setup setup{app, &contexte, state};
  g_idle_add(run_setup, &setup);
  gtk_main();

  shell::wait_for_closing_cancels(kClosingCancelBound);
  std::fflush(nullptr);
  // Detached threads are still running: leave without destroying what they use.
  std::_Exit(0);
}
