#include "shell/manual_update.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "link/bridge.h"
#include "shell/updates.h"
#include "shell/updates_support.h"

namespace shell {
namespace {

constexpr std::string_view kTitle = "zelto Desktop — mise à jour";

struct Failed {
  std::string text;
};
struct UpToDate {};
struct Postponed {};
struct Restarted {};
using Outcome = std::variant<Failed, UpToDate, Postponed, Restarted>;

struct Run {
  app::App& app;
  State state;
  const UpdateSettings& settings;
  config::Contexte contexte;
  std::string installed;
  std::optional<std::string> remembered_label;
};

std::string mission_running(const std::string& version) {
  return "La version " + version +
         " est disponible, mais une mission est en cours. L'installation ferme l'application : "
         "arrêtez la mission, puis cliquez de nouveau sur « Mettre à jour… ».";
}

Outcome check_and_install(Run& run) {
  if (!cle_mise_a_jour_presente(run.contexte)) {
    return Failed{
        "Mise à jour intégrée indisponible : cette version n'a pas de clé de vérification. "
        "Téléchargez la dernière version sur " +
        config::download_page() + "."};
  }
  const auto updater = build_updater(run.app, run.contexte, run.settings);
  if (!updater) return Failed{"Mise à jour indisponible : " + updater.error()};
  const auto found = updater->check();
  if (!found) return Failed{"Vérification impossible : " + found.error()};
  if (!*found) return UpToDate{};
  const auto& update = **found;

  run.remembered_label = update_label(update.version);
  libelle_mise_a_jour(run.app, *run.remembered_label);
  if (bridge::mission_en_cours(run.state)) return Failed{mission_running(update.version)};
  const bool yes = run.app.ask_yes_no({
      .level = app::Level::info,
      .title = std::string(kTitle),
      .text = "La version " + update.version + " est disponible (installée : " + run.installed +
              ").\n\nTélécharger et installer maintenant ? L'application se fermera puis "
              "redémarrera.",
  });
  if (!yes) return Postponed{};
  // A mission may have started while the question was open.
  if (bridge::mission_en_cours(run.state)) return Failed{mission_running(update.version)};

  DownloadProgress progress;
  const auto installed = updater->download_and_install(
      update,
      [&](std::size_t length, std::optional<std::uint64_t> total) {
        if (auto text = progress.add(length, total)) libelle_mise_a_jour(run.app, *text);
      },
      [] {});
  if (!installed) {
    return Failed{"Installation impossible : " + without_final_dots(installed.error()) +
                  ". Rien n'a été modifié : la version installée reste " + run.installed + "."};
  }
  // The restart replaces the process; coming back means it failed and the old code still runs.
  const auto restarted = run.app.restart();
  if (restarted) return Restarted{};
  return Failed{"La version " + update.version + " est installée, mais le redémarrage a échoué : " +
                without_final_dots(restarted.error()) + ". Quittez puis relancez l'application."};
}

}  // namespace

std::optional<std::string> DownloadProgress::add(std::size_t length,
                                                 std::optional<std::uint64_t> total) {
  received_ += length;
  if (!total || *total == 0) return std::nullopt;
  // Wide arithmetic so that no length can wrap the product.
  const auto percent =
      received_ >= *total
          ? std::uint64_t{100}
          : static_cast<std::uint64_t>(static_cast<unsigned __int128>(received_) * 100 / *total);
  const auto band = percent / 5;
  if (last_band_ == band) return std::nullopt;
  last_band_ = band;
  return "Téléchargement de la mise à jour… " + std::to_string(percent) + " %";
}

std::string without_final_dots(std::string text) {
  while (text.ends_with('.'))
    text.pop_back();
  return text;
}

void verifier_mise_a_jour(app::App& app, State state) {
  verifier_mise_a_jour(app, std::move(state), UpdateSettings{});
}

void verifier_mise_a_jour(app::App& app, State state, const UpdateSettings& settings) {
  if (MISE_A_JOUR_EN_COURS.exchange(true)) return;
  Run run{.app = app,
          .state = std::move(state),
          .settings = settings,
          .contexte = contexte_for(settings),
          .installed = {},
          .remembered_label = std::nullopt};
  run.installed = installed_version(run.contexte);
  const auto outcome = check_and_install(run);
  // The product's restart does not return; a handle reporting success is ending the process.
  if (std::holds_alternative<Restarted>(outcome)) return;
  MISE_A_JOUR_EN_COURS.store(false);

  if (const auto* failed = std::get_if<Failed>(&outcome)) {
    libelle_mise_a_jour(app, run.remembered_label.value_or(std::string(kDefaultLabel)));
    message(app, app::Level::error, std::string(kTitle), failed->text);
    return;
  }
  if (std::holds_alternative<UpToDate>(outcome)) {
    libelle_mise_a_jour(app, std::string(kDefaultLabel));
    message(app, app::Level::info, "zelto Desktop",
            "zelto Desktop est à jour (version " + run.installed + ").");
  }
}

}  // namespace shell
