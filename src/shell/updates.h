#pragma once

// The update announcement and the manual update: a silent check some time after start-up that
// names a newer version in the update menu item, and the run started from that item that checks,
// asks, downloads, verifies, installs and restarts, never while a mission is running.
//
// Both entry points block their thread until they are done: the setup hook and the menu-event
// handler each start them on a detached thread with their own copy of `State`.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "platform/app.h"
#include "platform/json.h"
#include "policy/state.h"

namespace shell {

// True while a manual update runs; only `verifier_mise_a_jour` sets and clears it.
extern std::atomic<bool> MISE_A_JOUR_EN_COURS;

// What tests change; the product leaves every member at its default, so that the updater
// component is built from the built-in configuration alone.
struct UpdateSettings {
  // Replaces the built-in configuration's plugin sections ({"updater": {...}}).
  std::optional<json> plugins;
  // A PEM file trusted besides the system's certificate store.
  std::optional<std::filesystem::path> extra_ca_file;
  // How long the announcement waits before its check.
  std::chrono::milliseconds delay = std::chrono::seconds(20);
};

// The "updater" plugin section exists and its "pubkey" is a string that is not blank.
bool cle_mise_a_jour_presente(const config::Contexte& contexte);

// Sets the text of the menu item "update"; without that item nothing happens.
void libelle_mise_a_jour(app::App& app, const std::string& text);

// A modal box with one OK button; returns once the user has closed it.
void message(app::App& app, app::Level level, const std::string& title, const std::string& text);

// Waits `settings.delay`, then runs `annoncer_mise_a_jour`.
void annoncer_apres_delai(app::App& app, State state);
void annoncer_apres_delai(app::App& app, State state, const UpdateSettings& settings);

// Checks once, silently; names a newer version in the menu item unless a manual run is active.
void annoncer_mise_a_jour(app::App& app, const UpdateSettings& settings = {});

// The manual update, from the check to the restart, with its boxes and menu texts.
void verifier_mise_a_jour(app::App& app, State state);
void verifier_mise_a_jour(app::App& app, State state, const UpdateSettings& settings);

}  // namespace shell
