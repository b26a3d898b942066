#include "policy/terminal_rules.h"

#include <algorithm>
#include <array>

#include "platform/text.h"
#include "platform/uuid.h"

namespace terminal {
namespace {

constexpr std::size_t kMaxCommandBytes = 8000;
constexpr std::uint64_t kDefaultTimeout = 300;
constexpr std::uint64_t kMaxTimeout = 900;

// Several patterns end with a space so that they match only when another word follows.
constexpr std::array<std::string_view, 77> kAlwaysConfirm = {
    "format ",
    "format.com",
    "diskpart",
    "clear-disk",
    "initialize-disk",
    "remove-partition",
    "bcdedit",
    "cipher /w",
    "vssadmin",
    "wbadmin",
    "shutdown",
    "restart-computer",
    "stop-computer",
    "reg delete",
    "reg add hklm",
    "remove-itemproperty",
    "set-executionpolicy",
    "takeown",
    "icacls ",
    "netsh ",
    "set-mppreference",
    "add-mppreference",
    "rm -rf /",
    "rm -rf ~",
    "rm -rf *",
    "rm -fr /",
    "del /s",
    "del /q /s",
    "rd /s",
    "rmdir /s",
    "remove-item -recurse",
    "remove-item -r ",
    "ri -recurse",
    "git push -f",
    "git push --force",
    "git reset --hard",
    "git clean -f",
    "git clean -d",
    "docker system prune",
    "docker volume rm",
    "docker volume prune",
    "drop database",
    "drop table",
    "| iex",
    "|iex",
    "invoke-expression",
    "| sh",
    "|sh",
    "| bash",
    "|bash",
    "mkfs",
    "dd if=",
    "| zsh",
    "|zsh",
    "sudo ",
    "doas ",
    "su -",
    "diskutil ",
    "csrutil",
    "nvram ",
    "bless ",
    "pmset ",
    "systemsetup",
    "launchctl",
    "spctl",
    "tccutil",
    "fdesetup",
    "dscl ",
    "chmod -r",
    "chown -r",
    "rm -rf $home",
    "rm -rf \"$home",
    "rm -r ~",
    "rm -fr ~",
    "with administrator privileges",
    "softwareupdate",
    "killall finder",
};

// Lower-cased, with every run of white space (tabs and line breaks included) turned into one
// space and none left at either end, so spacing and case cannot dodge a pattern.
std::string normalise(std::string_view command) {
  const std::string lower = text::lowercase(command);
  std::string out;
  out.reserve(lower.size());
  bool gap = false;
  for (std::string_view rest = lower; !rest.empty();) {
    const std::string_view scalar = text::first_scalars(rest, 1);
    rest.remove_prefix(scalar.size());
    if (text::trim(scalar).empty()) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out += ' ';
    gap = false;
    out += scalar;
  }
  return out;
}

std::expected<std::uint64_t, std::string> timeout_from(const json& args) {
  const auto it = args.find("timeoutSec");
  if (it == args.end() || it->is_null()) return kDefaultTimeout;
  const auto seconds = jsonio::integer<std::uint64_t>(*it);
  if (!seconds || *seconds < 1 || *seconds > kMaxTimeout) {
    return std::unexpected("timeoutSec entre 1 et 900");
  }
  return *seconds;
}

}  // namespace

std::string_view display_name(Shell shell) {
  switch (shell) {
    case Shell::PowerShell:
      return "powershell";
    case Shell::Cmd:
      return "cmd";
    case Shell::Bash:
      return "bash";
  }
  return "bash";
}

std::expected<Shell, std::string> choisir_shell(std::optional<std::string_view> name) {
  const std::string key = text::lowercase(text::trim(name.value_or("")));
  if (key.empty() || key == "sh" || key == "zsh" || key == "bash") return Shell::Bash;
  if (key == "ps" || key == "pwsh" || key == "powershell") return Shell::PowerShell;
  if (key == "cmd" || key == "cmd.exe") {
    return std::unexpected("cmd.exe n’existe pas sur Linux : utilisez zsh/bash ou pwsh");
  }
  return std::unexpected("Shell inconnu : zsh/bash (par défaut) ou pwsh");
}

std::expected<Commande, std::string> valider_commande(const json& args) {
  const auto command = args.find("command");
  std::string_view raw;
  if (command != args.end() && command->is_string()) raw = command->get_ref<const std::string&>();
  const std::string_view texte = text::trim(raw);
  if (texte.empty()) return std::unexpected("command requise");
  if (texte.size() > kMaxCommandBytes || texte.find('\0') != std::string_view::npos) {
    return std::unexpected("Commande trop longue (≤ 8000 caractères) ou invalide");
  }

  const auto name = args.find("shell");
  std::optional<std::string_view> shell_name;
  if (name != args.end() && name->is_string()) shell_name = name->get_ref<const std::string&>();
  const auto shell = choisir_shell(shell_name);
  if (!shell) return std::unexpected(shell.error());

  const auto delai = timeout_from(args);
  if (!delai) return std::unexpected(delai.error());

  return Commande{.texte = std::string(texte), .shell = *shell, .delai = *delai};
}

std::expected<std::string, std::string> valider_identifiant(const json& args) {
  const auto id = args.find("id");
  if (id == args.end() || !id->is_string() || !uuid::parse(id->get_ref<const std::string&>())) {
    return std::unexpected("id de commande d'arrière-plan requis");
  }
  return id->get<std::string>();
}

bool toujours_confirmer(std::string_view command) {
  const std::string normalised = normalise(command);
  return std::ranges::any_of(kAlwaysConfirm, [&](std::string_view pattern) {
    return normalised.find(pattern) != std::string::npos;
  });
}

}  // namespace terminal
