#pragma once

// Presence reports, ending the mission locally or together with the IDE, and the two
// background threads that drive them. Each part of `State` is locked alone and released before
// the next one and before any request, so these may run on several threads at once.

#include <chrono>

#include "policy/records.h"
#include "policy/state.h"

inline constexpr std::chrono::seconds kPresenceInterval{15};
inline constexpr std::chrono::seconds kWatchdogInterval{1};

// Tells the IDE that this desktop is here, whether a mission is live and which folder is
// chosen; nothing while no session is validated. The answer and any failure are ignored.
void presence(State& state);

// Ends the mission on this computer only: the grant, the whole-computer count and the terminal
// approval are dropped, and every process group of the mission is killed. The pending request,
// the chosen folder, the bound IDE session, the worker record and the active time stay.
void stop(State& state);

// `stop`, then unbinds the IDE session and, when one was bound, tells the IDE once.
void cancel(State& state);

// Whether a held grant must end now: its deadline is reached, or its own schedule copy no longer
// allows a mission.
bool grant_must_end(const policy::Grant& grant, std::chrono::steady_clock::time_point now);

// One pass of the grant watchdog: cancels when the held grant must end. True when it cancelled.
bool watch_grant_once(State& state);

// Thread bodies; they never return. The first presence report goes out one interval after start.
[[noreturn]] void boucle_presence(State state);
[[noreturn]] void surveiller_grant(State state);
