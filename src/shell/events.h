#pragma once

// The two event handlers of the window shell. Both run on the main thread and return at once:
// the manual update and the IDE's cancel run on threads of their own.

#include <chrono>
#include <string_view>

#include "link/link_stop.h"
#include "platform/app.h"
#include "policy/state.h"

namespace shell {

enum class WindowEvent { destroyed, other };

// The item "update" starts the manual update on a detached thread; other ids do nothing.
void sur_evenement_menu(app::App& app, const State& state, std::string_view id);

// On "destroyed": the link loop is stopped first, so that it takes nothing more from the IDE while
// the process waits for the cancel; then the pending grant request is cleared, the mission is
// stopped here before the handler returns, and a detached thread runs `annuler_a_la_fermeture`.
// Other events do nothing.
void sur_evenement_fenetre(const State& state, bridge::LinkStop link, WindowEvent event);

// Tells the IDE of the ended mission when a session is bound.
void annuler_a_la_fermeture(State state);

// Waits until every `annuler_a_la_fermeture` started so far has returned, at most `bound`; true
// when none is left. The process calls it before it exits, so that the IDE hears of the cancel.
bool wait_for_closing_cancels(std::chrono::milliseconds bound);

}  // namespace shell
