#pragma once

// "files.open": a document of the authorised folder opened with the desktop's default
// application (xdg-open), and the window it opens approved for the mission when it can be
// observed, which this build cannot do.

#include <expected>
#include <filesystem>
#include <string>

#include "platform/json.h"
#include "policy/records.h"
#include "policy/state.h"
#include "policy/window_grant.h"

// The steps of opening `path` for `op`: the window inventory, and the launch after the operation
// has been judged again on the live grant, under its lock.
window_grant::Steps ouvrir_document(State state, policy::Operation op, std::filesystem::path path);

// Starts xdg-open, found in PATH, with the path as its only argument and without waiting for it;
// a detached thread reaps it.
std::expected<void, std::string> launch_document(const std::filesystem::path& path);

// Carries out "files.open" under the dispatcher's copy of the grant: {"ok": true, "result": …}.
std::expected<json, std::string> open_document(State& state, const policy::Grant& grant,
                                               const policy::Operation& op);
