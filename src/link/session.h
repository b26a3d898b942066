#pragma once

// The session watcher: it follows the IDE sign-in inside the main window through the auth
// cookie of its web view, checks a new cookie against the IDE, loads the account's settings and
// marks the link connected; a lost or changed cookie, or a session the IDE no longer knows,
// disconnects. Nothing it refuses is reported anywhere.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "link/ide_api.h"
#include "platform/app.h"
#include "policy/state.h"

namespace ide_session {

inline constexpr std::chrono::milliseconds kPassInterval = std::chrono::seconds(2);
inline constexpr std::chrono::milliseconds kRecheckInterval = std::chrono::seconds(30);

// What the watcher keeps between passes; private to its thread.
struct Watcher {
  std::string page_url;                           // the IDE page, whose cookies are read
  std::optional<std::string> session;             // the accepted cookie value
  std::chrono::steady_clock::time_point checked;  // the last session check
  std::chrono::milliseconds recheck = kRecheckInterval;

  // None when the IDE page address does not parse. The check clock starts now.
  static std::optional<Watcher> create(const State& state,
                                       std::chrono::milliseconds recheck = kRecheckInterval);
};

// One pass of the watcher: reads the cookie and accepts, keeps, re-checks or disconnects the
// session. False when the main window is gone, which ends the watcher without disconnecting.
bool watch_once(app::App& app, State& state, Watcher& watcher);

// The watcher's body: a pass every `pass` interval, the first one after a wait; returns once the
// main window is gone, or at once when the IDE page address does not parse.
void surveiller(app::App& app, State state, std::chrono::milliseconds pass = kPassInterval,
                std::chrono::milliseconds recheck = kRecheckInterval);

// Runs `surveiller` on a detached thread that owns `state`. `app` must outlive the thread, as the
// window shell's handle, which lives as long as the process, does.
void start(app::App& app, State state);

// Asks the IDE whether the session of this cookie value is still signed in; a request that
// fails, or a value that cannot be sent, says nothing either way.
ide_api::SessionCheck session_valide(State& state, std::string_view cookie_value);

// Ends the link: clears the pending request and the connection flags first, so that no grant can
// be made meanwhile, then ends the mission here and with the IDE, drops the chosen folder and the
// client's copy of the cookie. The account, its schedule and what is on disk stay.
void disconnect(State& state);

}  // namespace ide_session
