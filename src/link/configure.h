#pragma once

// The configuration commands that the IDE sends in its answers to heartbeats, and the
// restoring of the most recently authorised folder when a session starts.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/app.h"
#include "platform/json.h"
#include "policy/state.h"

namespace bridge {

// Carries out one configuration command on the calling thread (the link loop's): stop,
// keep or undo a journal, choose or forget a folder, authorise a folder with its
// capabilities and schedule. Success, or the French sentence the loop reports as "error".
// Steps done before a failure stay done. Dialogs are shown while no part of `state` is held.
std::expected<void, std::string> configure(app::App& app, State& state, const json& command);

// Makes the account's most recently authorised folder the chosen folder and the pending
// request; without a readable, non-empty list nothing changes. Makes no grant.
void reprendre_autorisations(app::App& app, State& state);

// The account's preferences file, which holds its schedule: "preferences" under the
// application data directory, named by the user id as the authorisation file is. Not created.
std::expected<std::filesystem::path, std::string> preferences_file(app::App& app,
                                                                   std::string_view user_id);

}  // namespace bridge
