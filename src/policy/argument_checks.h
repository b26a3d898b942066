#pragma once

// Checks of the arguments that name something run or reached outside the authorised folder: the
// package of a local MCP server, an SSH deployment target, and an Excel macro run. They only
// decide whether the action may go ahead; the first failure is returned as a French sentence.

#include <expected>
#include <filesystem>
#include <string>

#include "platform/json.h"
#include "policy/records.h"

namespace policy {

// The command line of a local MCP server from "lanceur" ("npx" or "uvx"), "paquet" and a pinned
// "version" (for npx, a complete semantic version): "npx -y <paquet>@<version>" or
// "uvx <paquet>==<version>".
std::expected<std::string, std::string> commande_mcp_local(const json& args);

// A public SSH target: host, port, user, key path, remote folder and optional domain.
std::expected<void, std::string> validate_deploiement(const Deploiement& target);

// A macro run on a distinct .xlsm copy ("output") of a source workbook ("path"), both under the
// folder, with a well-formed "macro", an optional .bas "module" and at most ten plain "arguments".
std::expected<void, std::string> valider_macro(const std::filesystem::path& root, const json& args);

}  // namespace policy
