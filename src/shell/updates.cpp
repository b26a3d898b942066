#include "shell/updates.h"

#include <thread>

#include "platform/text.h"
#include "shell/updates_support.h"

namespace shell {

std::atomic<bool> MISE_A_JOUR_EN_COURS{false};

bool cle_mise_a_jour_presente(const config::Contexte& contexte) {
  if (!contexte.plugins.is_object()) return false;
  const auto section = contexte.plugins.find("updater");
  if (section == contexte.plugins.end() || !section->is_object()) return false;
  const auto pubkey = section->find("pubkey");
  if (pubkey == section->end() || !pubkey->is_string()) return false;
  return !text::trim(pubkey->get_ref<const std::string&>()).empty();
}

void libelle_mise_a_jour(app::App& app, const std::string& text) {
  app.set_menu_label(std::string(kUpdateItem), text);
}

void message(app::App& app, app::Level level, const std::string& title, const std::string& text) {
  app.message({.level = level, .title = title, .text = text});
}

void annoncer_apres_delai(app::App& app, State state) {
  annoncer_apres_delai(app, std::move(state), UpdateSettings{});
}

void annoncer_apres_delai(app::App& app, State, const UpdateSettings& settings) {
  std::this_thread::sleep_for(settings.delay);
  annoncer_mise_a_jour(app, settings);
}

void annoncer_mise_a_jour(app::App& app, const UpdateSettings& settings) {
  const auto contexte = contexte_for(settings);
  if (!cle_mise_a_jour_presente(contexte)) return;
  const auto updater = build_updater(app, contexte, settings);
  if (!updater) return;
  const auto update = updater->check();
  if (!update || !*update) return;
  if (MISE_A_JOUR_EN_COURS.load()) return;
  libelle_mise_a_jour(app, update_label((*update)->version));
}

config::Contexte contexte_for(const UpdateSettings& settings) {
  auto contexte = config::contexte_genere();
  if (settings.plugins) contexte.plugins = *settings.plugins;
  return contexte;
}

std::string installed_version(const config::Contexte& contexte) {
  const auto& version = contexte.package.version;
  auto text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
              std::to_string(version.patch);
  if (!version.pre.empty()) text += "-" + version.pre;
  if (!version.build.empty()) text += "+" + version.build;
  return text;
}

std::expected<updater::Updater, std::string> build_updater(app::App& app,
                                                           const config::Contexte& contexte,
                                                           const UpdateSettings& settings) {
  auto executable = app.executable_path();
  if (!executable) return std::unexpected(executable.error());
  updater::Options options;
  options.installed_version = installed_version(contexte);
  options.executable = std::move(*executable);
  options.transport.extra_ca_file = settings.extra_ca_file;
  const auto section = contexte.plugins.find("updater");
  if (section == contexte.plugins.end()) return updater::Updater::build(json(), std::move(options));
  return updater::Updater::build(*section, std::move(options));
}

std::string update_label(const std::string& version) {
  return "Mettre à jour vers " + version + "…";
}

}  // namespace shell
