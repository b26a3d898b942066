#pragma once

// What the announcement and the manual update share besides the contract of updates.h.

#include <expected>
#include <string>
#include <string_view>

#include "config/config.h"
#include "platform/app.h"
#include "platform/updater/updater.h"
#include "shell/updates.h"

namespace shell {

// The built-in configuration, with the test's plugin sections when it gives some.
config::Contexte contexte_for(const UpdateSettings& settings);

// The package version in its dotted form: "0.7.0", "1.2.0-rc.1+build.5".
std::string installed_version(const config::Contexte& contexte);

// The updater component, built from the "updater" section alone; it replaces the folder of the
// executable the application handle names.
std::expected<updater::Updater, std::string> build_updater(app::App& app,
                                                           const config::Contexte& contexte,
                                                           const UpdateSettings& settings);

// "Mettre à jour vers {version}…"
std::string update_label(const std::string& version);

inline constexpr std::string_view kUpdateItem = "update";
inline constexpr std::string_view kDefaultLabel = "Mettre à jour…";

}  // namespace shell
