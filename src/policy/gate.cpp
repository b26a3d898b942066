#include "policy/gate.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <span>

#include "platform/text.h"
#include "policy/argument_checks.h"
#include "policy/paths.h"
#include "policy/terminal_rules.h"

namespace policy {
namespace {

using Check = std::expected<void, std::string> (*)(const Grant&, const json& args);

constexpr std::size_t kMaxArgumentBytes = 500000;

constexpr std::string_view kTerminalRefused =
    "Terminal non autorisé pour ce dossier : cochez « Terminal » dans zelto Desktop (Mon compte "
    "ou carte du chat), puis confirmez sur le PC";
constexpr std::string_view kCapabilityRefused = "Capacité non autorisée pour cette mission";

enum class Capability { files, open, window, browser, browser_mcp, terminal, documents, deploy };

// The string value of `key`, or none when it is absent or not a string.
std::optional<std::string> text_arg(const json& args, const char* key) {
  const auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string path_arg(const json& args) {
  return text_arg(args, "path").value_or(".");
}

std::expected<void, std::string> under_folder(const Grant& grant, std::string_view value) {
  auto resolved = validate_path(grant.racine, value);
  if (!resolved) return std::unexpected(resolved.error());
  return {};
}

// A value that names the authorised folder itself once its dots and slashes are stripped.
bool names_the_folder(std::string_view value) {
  return value.find_first_not_of("./") == std::string_view::npos;
}

std::expected<void, std::string> check_path(const Grant& grant, const json& args) {
  return under_folder(grant, path_arg(args));
}

std::expected<void, std::string> check_source_and_destination(const Grant& grant,
                                                              const json& args) {
  for (const char* key : {"from", "to"}) {
    const auto value = text_arg(args, key);
    if (!value) return std::unexpected("from et to requis");
    if (names_the_folder(*value)) {
      return std::unexpected("Le dossier autorisé lui-même ne se déplace pas");
    }
    if (auto ok = under_folder(grant, *value); !ok) return ok;
  }
  return {};
}

std::expected<void, std::string> check_delete(const Grant& grant, const json& args) {
  const std::string value = path_arg(args);
  if (names_the_folder(value)) {
    return std::unexpected("Le dossier autorisé lui-même ne se supprime pas");
  }
  return under_folder(grant, value);
}

std::expected<void, std::string> check_open(const Grant& grant, const json& args) {
  return under_folder(grant, text_arg(args, "path").value_or(""));
}

std::expected<void, std::string> check_terminal_command(const Grant& grant, const json& args) {
  if (auto command = terminal::valider_commande(args); !command) {
    return std::unexpected(command.error());
  }
  const std::string cwd = text_arg(args, "cwd").value_or(".");
  auto dir = resoudre_dossier(grant.racine, cwd, grant.perimetre == Perimetre::Poste);
  if (!dir) return std::unexpected(dir.error());
  return {};
}

std::expected<void, std::string> check_identifier(const Grant&, const json& args) {
  auto id = terminal::valider_identifiant(args);
  if (!id) return std::unexpected(id.error());
  return {};
}

std::expected<void, std::string> check_local_server(const Grant&, const json& args) {
  auto command = commande_mcp_local(args);
  if (!command) return std::unexpected(command.error());
  return {};
}

bool ends_with_lower(const std::string& value, std::string_view suffix) {
  return text::lowercase(value).ends_with(suffix);
}

std::expected<void, std::string> check_workbook_pair(const Grant& grant, const json& args) {
  for (const char* key : {"path", "output"}) {
    const auto value = text_arg(args, key);
    if (!value) return std::unexpected("Source et copie requises");
    if (!ends_with_lower(*value, ".xlsx")) return std::unexpected("Fichier XLSX requis");
    if (auto ok = under_folder(grant, *value); !ok) return ok;
  }
  if (args["path"] == args["output"]) return std::unexpected("Une copie distincte est requise");
  return {};
}

std::expected<void, std::string> check_macro(const Grant& grant, const json& args) {
  return valider_macro(grant.racine, args);
}

std::expected<void, std::string> check_access_file(const Grant& grant, const json& args) {
  const auto value = text_arg(args, "path");
  if (!value) return std::unexpected("Base Access requise");
  if (!ends_with_lower(*value, ".accdb") && !ends_with_lower(*value, ".mdb")) {
    return std::unexpected("Fichier .accdb ou .mdb requis");
  }
  return under_folder(grant, *value);
}

constexpr std::array<std::string_view, 3> kPathToFrom = {"path", "from", "to"};
constexpr std::array<std::string_view, 2> kPathTo = {"path", "to"};
constexpr std::array<std::string_view, 2> kPathOutput = {"path", "output"};

struct ActionRule {
  std::string_view action;
  Capability capability;
  std::span<const std::string_view> screened;
  Check check;
};

// One row per action the IDE may ask for; an action missing here is refused.
constexpr ActionRule kActions[] = {
    {"files.list", Capability::files, {}, check_path},
    {"files.read", Capability::files, {}, check_path},
    {"files.copy", Capability::files, kPathTo, check_source_and_destination},
    {"files.move", Capability::files, kPathToFrom, check_source_and_destination},
    {"files.write", Capability::files, kPathToFrom, check_path},
    {"files.mkdir", Capability::files, kPathToFrom, check_path},
    {"files.delete", Capability::files, kPathToFrom, check_delete},
    {"files.open", Capability::open, {}, check_open},
    {"ui.invoke", Capability::window, {}, nullptr},
    {"ui.select", Capability::window, {}, nullptr},
    {"ui.snapshot", Capability::window, {}, nullptr},
    {"ui.set_text", Capability::window, {}, nullptr},
    {"browser.mcp", Capability::browser_mcp, {}, nullptr},
    {"browser.type", Capability::browser, {}, nullptr},
    {"browser.click", Capability::browser, {}, nullptr},
    {"browser.navigate", Capability::browser, {}, nullptr},
    {"browser.snapshot", Capability::browser, {}, nullptr},
    {"terminal.run", Capability::terminal, {}, check_terminal_command},
    {"terminal.start", Capability::terminal, {}, check_terminal_command},
    {"terminal.read", Capability::terminal, {}, check_identifier},
    {"terminal.stop", Capability::terminal, {}, check_identifier},
    {"mcp.local.call", Capability::terminal, {}, nullptr},
    {"mcp.local.list", Capability::terminal, {}, nullptr},
    {"mcp.local.stop", Capability::terminal, {}, nullptr},
    {"mcp.local.start", Capability::terminal, {}, check_local_server},
    {"document.word", Capability::documents, kPathToFrom, check_path},
    {"document.excel", Capability::documents, kPathToFrom, check_path},
    {"document.powerpoint", Capability::documents, kPathToFrom, check_path},
    {"document.inspect", Capability::documents, {}, check_path},
    {"document.excel_range", Capability::documents, {}, check_path},
    {"document.excel_analyze", Capability::documents, {}, check_path},
    {"document.excel_tcd", Capability::documents, kPathOutput, check_workbook_pair},
    {"document.excel_patch", Capability::documents, kPathOutput, check_workbook_pair},
    {"document.excel_graphique", Capability::documents, kPathOutput, check_workbook_pair},
    {"document.excel_recalculer", Capability::documents, kPathOutput, check_workbook_pair},
    {"document.excel_macro", Capability::documents, kPathOutput, check_macro},
    {"document.access_schema", Capability::documents, {}, check_access_file},
    {"document.access_requete", Capability::documents, {}, check_access_file},
    {"deploy.run", Capability::deploy, {}, nullptr},
};

const ActionRule* find_rule(std::string_view action) {
  const auto* it = std::find_if(std::begin(kActions), std::end(kActions),
                                [&](const ActionRule& rule) { return rule.action == action; });
  return it == std::end(kActions) ? nullptr : it;
}

bool window_approved(const Grant& grant, const json& args) {
  const auto it = args.find("pid");
  if (it == args.end()) return false;
  const auto pid = jsonio::integer<std::uint32_t>(*it);
  return pid && grant.windows.contains(*pid);
}

bool capability_open(const Grant& grant, Capability capability, const json& args) {
  switch (capability) {
    case Capability::files:
      return grant.files;
    case Capability::open: {
      const auto path = text_arg(args, "path");
      return (grant.files || grant.documents) && path && ouvrable(*path);
    }
    case Capability::window:
      return window_approved(grant, args);
    case Capability::browser:
      return grant.browser;
    case Capability::browser_mcp:
      return grant.browser_mcp;
    case Capability::terminal:
      return grant.terminal;
    case Capability::documents:
      return grant.documents;
    case Capability::deploy:
      return grant.deploy;
  }
  return false;
}

std::expected<void, std::string> check_deployment(const Grant& grant) {
  if (!grant.deploy) return std::unexpected("Capacité déploiement non accordée");
  if (!grant.deploiement) return std::unexpected("Cible de déploiement absente");
  return validate_deploiement(*grant.deploiement);
}

std::string refusal(std::string_view action) {
  if (action.starts_with("terminal.") || action.starts_with("mcp.local.")) {
    return std::string(kTerminalRefused);
  }
  return std::string(kCapabilityRefused);
}

bool names_protected_file(const json& args, std::span<const std::string_view> keys) {
  for (const auto key : keys) {
    const auto value = text_arg(args, std::string(key).c_str());
    if (!value) continue;
    std::string_view rest = *value;
    for (;;) {
      const auto slash = rest.find('/');
      const std::string piece = text::lowercase(rest.substr(0, slash));
      if (piece == "thumbs.db" || piece == "desktop.ini") return true;
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
  }
  return false;
}

}  // namespace

std::expected<void, std::string> Grant::authorize(const Operation& op) const {
  if (op.mission != mission || std::chrono::steady_clock::now() >= deadline ||
      !availability.now_allowed()) {
    return std::unexpected("Mission désactivée ou expirée");
  }
  if (!op.args.is_object()) return std::unexpected("Arguments objet requis");
  if (jsonio::compact(op.args).size() > kMaxArgumentBytes) {
    return std::unexpected("Arguments trop volumineux");
  }

  const ActionRule* rule = find_rule(op.action);
  if (rule != nullptr && rule->capability == Capability::deploy) {
    if (auto ok = check_deployment(*this); !ok) return ok;
  }
  if (rule == nullptr || !capability_open(*this, rule->capability, op.args)) {
    return std::unexpected(refusal(op.action));
  }
  if (names_protected_file(op.args, rule->screened)) {
    return std::unexpected("Fichier système protégé");
  }
  if (rule->check != nullptr) return rule->check(*this, op.args);
  return {};
}

bool Grant::peut_autoriser_terminal_mission(const Operation& op) const {
  if (!authorize(op)) return false;
  if (op.action != "terminal.run" && op.action != "terminal.start") return false;
  return !terminal::toujours_confirmer(text_arg(op.args, "command").value_or(""));
}

std::expected<void, std::string> authorize_current(const std::optional<Grant>& grant,
                                                   const Operation& op) {
  if (!grant) return std::unexpected("Mission arrêtée");
  return grant->authorize(op);
}

bool operation_office(std::string_view action) {
  constexpr std::string_view kOffice[] = {"document.excel_tcd", "document.access_schema",
                                          "document.access_requete", "document.excel_graphique",
                                          "document.excel_recalculer"};
  return std::find(std::begin(kOffice), std::end(kOffice), action) != std::end(kOffice);
}

bool operation_longue(std::string_view action) {
  constexpr std::string_view kLong[] = {"deploy.run", "browser.mcp", "mcp.local.call",
                                        "mcp.local.start"};
  return std::find(std::begin(kLong), std::end(kLong), action) != std::end(kLong);
}

}  // namespace policy
