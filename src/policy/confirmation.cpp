// The questions the user answers on this computer before a risky action runs.

#include <algorithm>
#include <array>
#include <sstream>

#include "platform/text.h"
#include "policy/argument_checks.h"
#include "policy/folder_name.h"
#include "policy/records.h"
#include "policy/screening.h"
#include "policy/terminal_rules.h"

namespace policy {
namespace {

constexpr std::size_t kShownCommandChars = 1500;
constexpr std::size_t kModulePreviewLines = 40;
constexpr std::size_t kModulePreviewChars = 2500;

constexpr std::array<std::string_view, 15> kRiskyClickWords = {
    "envoy",     "send",      "partag", "share",  "publi",     "upload",
    "téléverse", "televerse", "transf", "submit", "soumettre", "valider la commande",
    "payer",     "supprim",   "delete"};

// The argument's string value, or the empty text.
std::string text_arg(const json& args, const char* key) {
  if (!args.is_object()) return {};
  const auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The clicked element as shown, when the click may send, share, pay or delete something.
std::optional<std::string> risky_click(const json& args) {
  const std::string target =
      text::lowercase(text_arg(args, "name") + " " + text_arg(args, "element"));
  const bool risky =
      std::any_of(kRiskyClickWords.begin(), kRiskyClickWords.end(),
                  [&](std::string_view word) { return target.find(word) != std::string::npos; });
  if (!risky) return std::nullopt;
  return std::string(text::trim(target));
}

std::string click_text(const std::string& element, std::string_view where) {
  return "L'agent veut cliquer sur « " + element + " »" + std::string(where) +
         ".\n\nCette action peut envoyer, partager, payer ou supprimer quelque chose. L'autoriser "
         "?";
}

std::string_view strip_dots_and_slashes(std::string_view value) {
  const auto first = value.find_first_not_of("./");
  if (first == std::string_view::npos) return {};
  return value.substr(first, value.find_last_not_of("./") - first + 1);
}

// Where the command will run, as the question names it.
std::string terminal_place(const Grant& grant, const std::string& cwd) {
  if (grant.perimetre == Perimetre::Poste) {
    const std::string_view trimmed = text::trim(cwd);
    if (trimmed.empty() || trimmed == ".") return text::lossy(grant.racine.native());
    return cwd;
  }
  const std::string name = folder_name(grant.racine).value_or("");
  if (strip_dots_and_slashes(cwd).empty()) return name;
  std::string_view rest = cwd;
  while (rest.starts_with("./"))
    rest.remove_prefix(2);
  return name + "/" + std::string(rest);
}

std::optional<std::string> terminal_question(const Grant& grant, const Operation& op) {
  const std::string raw = text_arg(op.args, "command");
  const std::string shown(text::trim(raw));
  const bool always = terminal::toujours_confirmer(shown);
  const std::optional<std::string> label = mentionne_hors_perimetre(raw);
  if (grant.terminal_auto && !always && !label) return std::nullopt;

  const std::string verb = op.action == "terminal.start" ? "lancer en arrière-plan" : "exécuter";
  const auto shell_arg = op.args.is_object() ? op.args.find("shell") : op.args.end();
  std::optional<std::string_view> shell_name;
  if (op.args.is_object() && shell_arg != op.args.end() && shell_arg->is_string()) {
    shell_name = shell_arg->get_ref<const std::string&>();
  }
  const auto shell = terminal::choisir_shell(shell_name).value_or(terminal::Shell::PowerShell);

  std::string displayed(text::first_scalars(shown, kShownCommandChars));
  const std::string cut =
      displayed.size() < shown.size() ? "\n[… commande tronquée à l'affichage]" : "";
  const std::string warning =
      always ? "\n\n⚠ Cette commande peut effacer des données, modifier le système ou réécrire "
               "un historique Git."
             : "";
  std::string question = "L'agent veut " + verb + " sur ce PC (" +
                         std::string(terminal::display_name(shell)) + "), dans « " +
                         terminal_place(grant, text_arg(op.args, "cwd")) + " » :\n\n" + displayed +
                         cut + warning +
                         "\n\nLa commande a vos droits sur ce PC. Elle n'est pas couverte par « "
                         "Tout annuler ».\n\nExécuter ?";
  if (grant.perimetre == Perimetre::Poste) {
    question +=
        "\n\nPérimètre : TOUT le PC (disques locaux, votre profil). Zones système, profils des "
        "autres comptes et dossiers d'identifiants exclus.";
  }
  if (label) {
    question += "\n\n⚠ Cette commande désigne " + *label +
                " : elle reste confirmée même en mode « sans confirmation ».";
  }
  return question;
}

std::string macro_module_part(const json& args) {
  const auto it = args.find("module");
  if (it == args.end() || !it->is_string()) {
    return "Aucun module importé : macro déjà présente dans le classeur.";
  }
  std::vector<std::string> lines;
  std::istringstream in(it->get<std::string>());
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  std::string preview;
  for (std::size_t i = 0; i < std::min(lines.size(), kModulePreviewLines); ++i) {
    if (i > 0) preview += "\n";
    preview += lines[i];
  }
  bool cut = false;
  if (text::scalar_count(preview) > kModulePreviewChars) {
    preview = std::string(text::first_scalars(preview, kModulePreviewChars));
    cut = true;
  }
  std::string note;
  if (lines.size() > kModulePreviewLines || cut) {
    note = "\n… (" + std::to_string(lines.size()) +
           " lignes au total ; le code complet est dans le chat zelto)";
  }
  return "Module importé dans la COPIE seulement :\n\n" + preview + note;
}

std::string macro_question(const json& args) {
  const auto arguments = args.find("arguments");
  const std::string arguments_part =
      arguments != args.end() ? jsonio::compact(*arguments) : std::string("aucun");
  return "L'agent veut EXÉCUTER la macro VBA « " + text_arg(args, "macro") +
         " » (arguments : " + arguments_part + ").\n\nSource : " + text_arg(args, "path") +
         " (jamais ouverte ni modifiée)\nCopie créée : " + text_arg(args, "output") + "\n\n" +
         macro_module_part(args) +
         "\n\nLa macro tourne dans LibreOffice avec vos droits sur ce PC, événements désactivés, "
         "3 minutes au plus. En cas d'erreur ou de délai dépassé, la copie est "
         "retirée.\n\nL'exécuter ?";
}

}  // namespace

std::optional<std::string> Grant::confirmation(const Operation& op) const {
  const json& args = op.args;
  const std::string& action = op.action;
  if (action == "ui.invoke" || action == "browser.click") {
    if (auto element = risky_click(args)) return click_text(*element, "");
    return std::nullopt;
  }
  if (action == "browser.mcp") {
    if (text_arg(args, "op") != "click") return std::nullopt;
    if (auto element = risky_click(args)) return click_text(*element, " dans Chromium");
    return std::nullopt;
  }
  if (action == "files.open") {
    return "L'agent veut ouvrir « " + text_arg(args, "path") +
           " » dans son application (Word, Excel…) pour y travailler.\n\nLa fenêtre ouverte sera "
           "autorisée pour cette mission seulement.";
  }
  if (action == "files.delete") {
    return "L'agent veut supprimer « " + text_arg(args, "path") +
           " ».\n\nUne copie est gardée : vous pourrez tout annuler à la fin de la mission.";
  }
  if (action == "deploy.run") {
    if (!deploiement) return std::nullopt;
    return "L'agent veut déployer sur " + deploiement->user + "@" + deploiement->host + ":" +
           std::to_string(deploiement->port) + " dans « " + deploiement->remoteDir +
           " ».\n\nCommandes : scp, ssh, tar, docker compose. Aucune commande libre. La clé SSH "
           "reste sur ce PC et n'est jamais envoyée au cloud.\n\nAutoriser ce déploiement ?";
  }
  if (action == "mcp.local.start") {
    auto command = commande_mcp_local(args);
    if (!command) return std::nullopt;
    return "L'agent veut lancer un serveur MCP local sur ce PC :\n\n" + *command +
           "\n\nCe paquet est téléchargé puis exécuté avec vos droits, jusqu'à la fin de la "
           "mission. Ne l'autorisez que si vous lui faites confiance.\n\nL'autoriser ?";
  }
  if (action == "terminal.run" || action == "terminal.start") return terminal_question(*this, op);
  if (action == "document.excel_macro") return macro_question(args);
  return std::nullopt;
}

}  // namespace policy
