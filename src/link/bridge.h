#pragma once

// Small answers about the IDE mission that several parts of the application ask for.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "link/messages.h"
#include "platform/app.h"
#include "policy/state.h"

namespace bridge {

// Whether an IDE mission session is bound to this computer: it blocks changes of folder or
// settings, grant creation, keeping or undoing a journal and installing an update.
bool mission_en_cours(State& state);

// The folder "autorisations" under the application data directory; not created here.
std::expected<std::filesystem::path, std::string> dossier_autorisations(app::App& app);

// The heartbeat's view of the current account's remembered folders, most recent first; empty when
// the application data directory cannot be resolved.
std::vector<ResumeAutorisation> remembered_folders(app::App& app, State& state);

}  // namespace bridge
