#pragma once

// The rules that judge the arguments of terminal actions without running anything: the shell a
// command asks for, the command and its time-out, a background command's id, and whether a
// command is dangerous enough to be confirmed every time. Pure functions; errors are the French
// sentences that the gate and the dispatcher pass on unchanged.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"

namespace terminal {

// The shell family that runs a command. `Cmd` is never chosen here: it exists so that the
// launcher and the confirmation can name it.
enum class Shell : std::uint8_t { PowerShell = 0, Cmd = 1, Bash = 2 };

// "powershell", "cmd" or "bash": the name shown in the confirmation and in terminal results.
std::string_view display_name(Shell shell);

// A validated terminal command.
struct Commande {
  std::string texte;  // trimmed, 1 to 8000 bytes, no NUL
  Shell shell = Shell::Bash;
  std::uint64_t delai = 300;  // time-out in seconds, 1 to 900

  friend bool operator==(const Commande&, const Commande&) = default;
};

// The shell named by `name` (absent counts as empty), ignoring surrounding white space and case.
std::expected<Shell, std::string> choisir_shell(std::optional<std::string_view> name);

// Reads "command", "shell" and "timeoutSec" from an action's arguments; checks run in that
// order and the first failure wins.
std::expected<Commande, std::string> valider_commande(const json& args);

// The argument "id" exactly as received, when it is a string that parses as a UUID.
std::expected<std::string, std::string> valider_identifiant(const json& args);

// Whether the command, lower-cased with its white space collapsed, contains one of the
// always-confirm patterns.
bool toujours_confirmer(std::string_view command);

}  // namespace terminal
