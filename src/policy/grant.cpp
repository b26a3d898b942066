#include "policy/grant.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/url.h"
#include "platform/uuid.h"
#include "policy/argument_checks.h"
#include "policy/sauvegardes.h"
#include "policy/window_grant.h"

namespace {

constexpr std::size_t kMaxOrigins = 20;
constexpr std::size_t kMaxWindows = 10;

constexpr const char* kNotLinked = "Connectez le compagnon avant de confirmer la mission";
constexpr const char* kMissionRunning = "Arrêter la mission avant de changer les permissions";

// The origin's ASCII serialisation, accepted only for an https origin written without
// credentials, path or query, so that the grant names exactly the sites the user saw.
std::expected<std::string, std::string> exact_origin(const std::string& text) {
  auto parsed = url::parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  const url::Url& u = *parsed;
  if (u.scheme != "https" || !u.username.empty() || !u.password.empty() || u.path != "/" ||
      u.query || !u.host) {
    return std::unexpected("Origines HTTPS exactes requises");
  }
  return u.origin();
}

std::expected<std::vector<std::string>, std::string> exact_origins(
    const std::vector<std::string>& origins) {
  std::vector<std::string> out;
  out.reserve(origins.size());
  for (const auto& origin : origins) {
    auto exact = exact_origin(origin);
    if (!exact) return std::unexpected(exact.error());
    out.push_back(std::move(*exact));
  }
  return out;
}

bool grants_something(const GrantRequest& request, const std::map<std::uint32_t, json>& windows) {
  return !windows.empty() || request.files || request.documents || request.browser ||
         request.browser_mcp || request.terminal;
}

}  // namespace

std::string texte_erreur_io(const std::error_code& error) {
  return files::os_error_text(error);
}

std::expected<void, std::string> grant_inner(app::App& app, State& state, GrantRequest request) {
  if (!state.connecte->get()) return std::unexpected(kNotLinked);
  if (state.user_id->with([](const std::string& id) { return id.empty(); })) {
    return std::unexpected(kNotLinked);
  }
  if (state.session_mission->with([](const auto& session) { return session.has_value(); })) {
    return std::unexpected(kMissionRunning);
  }
  if (state.grant->with([](const auto& grant) { return grant.has_value(); })) {
    return std::unexpected(kMissionRunning);
  }
  const std::optional<std::filesystem::path> dossier = state.dossier->get();
  if (!dossier) return std::unexpected("Choisir un dossier");

  if (request.deploy) {
    if (!request.deploiement) return std::unexpected("Cible de déploiement requise");
    if (auto valid = policy::validate_deploiement(*request.deploiement); !valid) {
      return std::unexpected(valid.error());
    }
  }
  const availability::Availability schedule = state.availability->get();

  if (request.origins.size() > kMaxOrigins || request.windows.size() > kMaxWindows) {
    return std::unexpected("Périmètre trop large");
  }
  auto origins = exact_origins(request.origins);
  if (!origins) return std::unexpected(origins.error());

  auto windows = window_grant::approved(std::move(request.windows));
  if (!windows) return std::unexpected(windows.error());
  if (!grants_something(request, *windows)) {
    return std::unexpected("Choisir au moins une capacité");
  }
  // A folder that `meta.json` cannot name is refused here, before anything is made on disk.
  MetaMission probe;
  probe.root = *dossier;
  if (auto encodable = probe.encode(); !encodable) return std::unexpected(encodable.error());

  std::string mission = uuid::new_v4();
  auto root = sauvegardes(app);
  if (!root) return std::unexpected(root.error());
  const std::filesystem::path folder = *root / mission;
  if (auto made = files::create_folders(folder); !made) return std::unexpected(made.error());

  const MetaMission meta{.accountId = state.user_id->get(),
                         .at = MetaMission::now_seconds(),
                         .mission = mission,
                         .perimetre = request.perimetre,
                         .root = *dossier};
  auto encoded = meta.encode();
  if (!encoded) return std::unexpected(encoded.error());
  // Replaced as a whole, so an interrupted write never leaves a mission without its owner.
  if (auto written = files::write_atomic(folder / "meta.json", *encoded); !written) {
    return std::unexpected(written.error());
  }

  state.commandes_pc->set(0);
  state.activite_ms->set(0);

  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::minutes(schedule.idleMinutes);
  policy::Grant grant = policy::Grant::from_request(request, std::move(mission), *dossier, folder,
                                                    schedule, deadline);
  grant.origins = std::move(*origins);
  grant.windows = std::move(*windows);
  // The replaced value, normally none, is destroyed here, after the lock is released.
  auto previous = state.grant->exchange(std::move(grant));
  return {};
}
