#include "shell/events.h"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "link/presence.h"
#include "shell/menu.h"
#include "shell/threads.h"
#include "shell/updates.h"

namespace shell {
namespace {

// How many closing cancels are still running.
struct ClosingCancels {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
};

ClosingCancels& closing_cancels() {
  // Never destroyed: the process may exit while a cancel thread still holds it.
  static auto* cancels = new ClosingCancels;
  return *cancels;
}

}  // namespace

void sur_evenement_menu(app::App& app, const State& state, std::string_view id) {
  if (id != kUpdateItemId) return;
  start_detached([&app, state]() mutable { verifier_mise_a_jour(app, std::move(state)); });
}

void sur_evenement_fenetre(const State& state, bridge::LinkStop link, WindowEvent event) {
  if (event != WindowEvent::destroyed) return;
  link.stop();
  State mine = state;
  State clone = state;
  mine.grant_request->set(std::nullopt);
  stop(mine);
  {
    std::lock_guard lock(closing_cancels().mutex);
    ++closing_cancels().running;
  }
  start_detached([clone = std::move(clone)]() mutable {
    annuler_a_la_fermeture(std::move(clone));
    auto& cancels = closing_cancels();
    std::lock_guard lock(cancels.mutex);
    --cancels.running;
    cancels.changed.notify_all();
  });
}

void annuler_a_la_fermeture(State state) {
  cancel(state);
}

bool wait_for_closing_cancels(std::chrono::milliseconds bound) {
  auto& cancels = closing_cancels();
  std::unique_lock lock(cancels.mutex);
  return cancels.changed.wait_for(lock, bound, [&] { return cancels.running <= 0; });
}

}  // namespace shell
