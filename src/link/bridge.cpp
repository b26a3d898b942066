#include "link/bridge.h"

#include "policy/autorisations.h"

namespace bridge {

bool mission_en_cours(State& state) {
  return state.session_mission->get().has_value();
}

std::expected<std::filesystem::path, std::string> dossier_autorisations(app::App& app) {
  auto data = app.data_dir();
  if (!data) return std::unexpected(data.error());
  return *data / "autorisations";
}

std::vector<ResumeAutorisation> remembered_folders(app::App& app, State& state) {
  const std::string user_id = state.user_id->get();
  const auto dossier = dossier_autorisations(app);
  if (!dossier) return {};
  std::vector<ResumeAutorisation> out;
  for (const auto& entry : autorisations::lire(*dossier, user_id))
    out.push_back(ResumeAutorisation::from(entry));
  return out;
}

}  // namespace bridge
