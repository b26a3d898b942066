#include "link/bridge.h"

namespace bridge {

bool mission_en_cours(State& state) { return state.session_mission->get().has_value(); }

std::expected<std::filesystem::path, std::string> dossier_autorisations(app::App& app) {
  auto data = app.data_dir();
  if (!data) return std::unexpected(data.error());
  return *data / "autorisations";
}

}  // namespace bridge
