#pragma once

// "files.open": a document of the authorised folder opened with the desktop's default
// application (xdg-open), and the window it opens approved for the mission when it can be
// observed, which this build cannot do.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include "platform/json.h"
#include "platform/process.h"
#include "policy/records.h"
#include "policy/state.h"
#include "policy/window_grant.h"

// The steps of opening `path` for `op`: the window inventory, and the launch after the operation
// has been judged again on the live grant, under its lock; the opener's status is awaited after
// the lock is released.
window_grant::Steps ouvrir_document(State state, policy::Operation op, std::filesystem::path path);

// How long the opener is given to fail; one still running then is taken to have succeeded.
inline constexpr std::chrono::milliseconds kOpenerWait{1500};

// Starts xdg-open, found in PATH, with the path as its only argument.
std::expected<process::Child, std::string> start_opener(const std::filesystem::path& path);

// Waits at most kOpenerWait for the opener's status and reports a failure in French; an opener
// still running is not waited for further, and a detached thread reaps it.
std::expected<void, std::string> await_opener(process::Child opener,
                                              const std::filesystem::path& path);

// Carries out "files.open" under the dispatcher's copy of the grant: {"ok": true, "result": …}.
std::expected<json, std::string> open_document(State& state, const policy::Grant& grant,
                                               const policy::Operation& op);
