#include "link/configure.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "execution/journal_finaliser.h"
#include "link/bridge.h"
#include "link/messages.h"
#include "link/presence.h"
#include "platform/files.h"
#include "policy/autorisations.h"
#include "policy/availability.h"
#include "policy/grant.h"
#include "policy/records.h"

namespace bridge {

namespace {

namespace fs = std::filesystem;
using autorisations::Autorisation;
using Action = CommandeConfiguration::Action;

constexpr const char* kMissionInconnue = "Mission inconnue";
constexpr const char* kStopBeforeFolder = "Arrêtez la mission avant de changer de dossier";
constexpr const char* kPickerTitle = "zelto — dossier à autoriser";
constexpr const char* kSelectionCancelled = "Sélection annulée";
constexpr const char* kFolderMissing = "Dossier introuvable";
constexpr const char* kLabelUnknown = "Dossier inconnu";
constexpr const char* kLabelNotFound = "Dossier autorisé introuvable";
constexpr const char* kStopBeforeForget =
    "Arrêtez la mission avant de retirer l\u2019accès à ce dossier";
constexpr const char* kSettingsInvalid = "Réglages Desktop invalides";
constexpr const char* kStopBeforeSettings = "Arrêtez la mission avant de changer ses réglages";
constexpr const char* kChooseFolder = "Choisir un dossier";
constexpr const char* kConsentTitle = "zelto Desktop — autoriser ce dossier ?";
constexpr const char* kRefused = "Refusé sur le PC : aucun accès accordé.";

// Whether the chosen folder is `folder`, read under its own lock.
bool chosen_folder_is(State& state, const fs::path& folder) {
  return state.dossier->with([&](const std::optional<fs::path>& dossier) {
    return dossier && autorisations::same_folder(*dossier, folder);
  });
}

std::expected<void, std::string> keep_or_undo(app::App& app, State& state,
                                              const CommandeConfiguration& command, bool keep) {
  const auto mission = command.mission();
  if (!mission) return std::unexpected(kMissionInconnue);
  auto done = journal_finaliser_inner(app, state, *mission, keep);
  if (!done) return std::unexpected(done.error());
  return {};
}

std::expected<void, std::string> choose_folder(app::App& app, State& state,
                                               const CommandeConfiguration& command) {
  if (mission_en_cours(state)) return std::unexpected(kStopBeforeFolder);
  fs::path candidate;
  if (command.desktop()) {
    auto desktop = app.desktop_dir();
    if (!desktop) return std::unexpected(desktop.error());
    candidate = std::move(*desktop);
  } else {
    auto picked = app.pick_folder(kPickerTitle);
    if (!picked) return std::unexpected(kSelectionCancelled);
    candidate = std::move(*picked);
  }

  std::error_code error;
  const fs::path canonical = fs::canonical(candidate, error);
  if (error) return std::unexpected(files::os_error_text(error));
  if (!fs::is_directory(canonical, error)) return std::unexpected(kFolderMissing);

  // Choosing the same folder again keeps the pending request and the running grant.
  if (!chosen_folder_is(state, canonical)) {
    state.grant_request->set(std::nullopt);
    stop(state);
  }
  state.dossier->set(canonical);
  return {};
}

std::expected<void, std::string> forget_folder(app::App& app, State& state,
                                               const CommandeConfiguration& command) {
  const auto label = command.label();
  if (!label) return std::unexpected(kLabelUnknown);
  const std::string user_id = state.user_id->get();
  const auto dossier = dossier_autorisations(app);
  if (!dossier) return std::unexpected(dossier.error());

  auto liste = autorisations::lire(*dossier, user_id);
  const auto found =
      std::ranges::find_if(liste, [&](const Autorisation& entry) { return entry.label == *label; });
  if (found == liste.end()) return std::unexpected(kLabelNotFound);
  const fs::path removed = found->racine;
  liste.erase(found);

  if (chosen_folder_is(state, removed) && mission_en_cours(state)) {
    return std::unexpected(kStopBeforeForget);
  }
  if (auto written = autorisations::ecrire(*dossier, user_id, liste); !written) {
    return std::unexpected(written.error());
  }
  if (chosen_folder_is(state, removed)) {
    state.grant_request->set(std::nullopt);
    stop(state);
    state.dossier->set(std::nullopt);
  }
  return {};
}

// Asks the user before a folder is authorised beyond what the list already covers; on Yes the
// approval is merged into the list and written.
std::expected<void, std::string> ask_consent(app::App& app, State& state, const fs::path& dossier,
                                             const std::string& user_id,
                                             std::vector<Autorisation>& liste,
                                             const fs::path& folder, const GrantRequest& request) {
  const auto demande = autorisations::Demande::from_request(request);
  const std::string email = state.email->get();
  const app::MessageBox box{
      .level = app::Level::warning,
      .title = kConsentTitle,
      .text = autorisations::texte_confirmation(email, folder, demande, request.origins),
  };
  if (!app.ask_yes_no(box)) return std::unexpected(kRefused);

  autorisations::fusionner(liste, Autorisation{
                                      .racine = folder,
                                      .label = autorisations::libelle(folder),
                                      .files = request.files,
                                      .documents = request.documents,
                                      .browser = request.browser,
                                      .browser_mcp = request.browser_mcp,
                                      .origins = request.origins,
                                      .terminal = request.terminal,
                                      .terminal_auto = request.terminal_auto,
                                      .perimetre = request.perimetre,
                                  });
  return autorisations::ecrire(dossier, user_id, liste);
}

// Puts the entry of `folder` at the head of the list: the most recently authorised comes first.
void move_to_front(std::vector<Autorisation>& liste, const fs::path& folder) {
  const auto found = std::ranges::find_if(liste, [&](const Autorisation& entry) {
    return autorisations::same_folder(entry.racine, folder);
  });
  if (found != liste.end()) std::rotate(liste.begin(), found, found + 1);
}

// The schedule goes through a temporary file and a rename, as every file of the system does, so
// an interrupted write cannot leave the account with a truncated schedule.
std::expected<void, std::string> save_preferences(app::App& app, const std::string& user_id,
                                                  const availability::Availability& schedule) {
  auto file = preferences_file(app, user_id);
  if (!file) return std::unexpected(file.error());
  if (auto made = files::create_folders(file->parent_path()); !made) return made;
  return files::write_atomic(*file, jsonio::compact(schedule.serialize()));
}

std::expected<void, std::string> authorize(app::App& app, State& state,
                                           const CommandeConfiguration& command) {
  auto schedule = availability::Availability::deserialize(command.availability());
  if (!schedule) return std::unexpected(kSettingsInvalid);
  if (auto valid = schedule->validate(); !valid) return std::unexpected(valid.error());
  const GrantRequest request = command.demande();
  if (mission_en_cours(state)) return std::unexpected(kStopBeforeSettings);
  const std::optional<fs::path> folder = state.dossier->get();
  if (!folder) return std::unexpected(kChooseFolder);

  const std::string user_id = state.user_id->get();
  const auto dossier = dossier_autorisations(app);
  if (!dossier) return std::unexpected(dossier.error());
  auto liste = autorisations::lire(*dossier, user_id);

  const auto demande = autorisations::Demande::from_request(request);
  if (!autorisations::couvre(liste, *folder, demande, request.origins)) {
    auto approved = ask_consent(app, state, *dossier, user_id, liste, *folder, request);
    if (!approved) return approved;
  } else {
    move_to_front(liste, *folder);
    // Only the order changes: the request is covered whether or not it is saved.
    static_cast<void>(autorisations::ecrire(*dossier, user_id, liste));
  }

  state.availability->set(*schedule);
  if (auto saved = save_preferences(app, user_id, *schedule); !saved) return saved;
  state.activite_ms->set(0);
  // The new capabilities and schedule take effect only through a new grant.
  stop(state);
  state.grant_request->set(request);
  if (!schedule->now_allowed()) return {};
  return grant_inner(app, state, request);
}

}  // namespace

std::expected<void, std::string> configure(app::App& app, State& state, const json& command) {
  const auto commande = CommandeConfiguration::read(command);
  if (!commande.action) return std::unexpected(std::string(kCommandeInconnue));
  switch (*commande.action) {
    case Action::stop:
      cancel(state);
      return {};
    case Action::keep:
      return keep_or_undo(app, state, commande, true);
    case Action::undo:
      return keep_or_undo(app, state, commande, false);
    case Action::folder:
      return choose_folder(app, state, commande);
    case Action::oublier:
      return forget_folder(app, state, commande);
    case Action::authorize:
      return authorize(app, state, commande);
  }
  return std::unexpected(std::string(kCommandeInconnue));
}

void reprendre_autorisations(app::App& app, State& state) {
  const std::string user_id = state.user_id->get();
  const auto dossier = dossier_autorisations(app);
  if (!dossier) return;
  const auto liste = autorisations::lire(*dossier, user_id);
  if (liste.empty()) return;

  const Autorisation& latest = liste.front();
  state.dossier->set(latest.racine);
  state.grant_request->set(GrantRequest{
      .deploiement = std::nullopt,
      .origins = latest.origins,
      .windows = {},
      .files = latest.files,
      .documents = latest.documents,
      .browser = latest.browser,
      .browser_mcp = latest.browser_mcp,
      .deploy = false,
      .terminal = latest.terminal,
      .terminal_auto = latest.terminal_auto,
      .perimetre = latest.perimetre,
  });
}

std::expected<fs::path, std::string> preferences_file(app::App& app, std::string_view user_id) {
  auto data = app.data_dir();
  if (!data) return std::unexpected(data.error());
  return autorisations::chemin(*data / "preferences", user_id);
}

}  // namespace bridge
