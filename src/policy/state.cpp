#include "policy/state.h"

#include "platform/uuid.h"

namespace {

template <class T>
Part<T> part(T value = T{}) {
  return std::make_shared<Guarded<T>>(std::move(value));
}

}  // namespace

State State::create(std::string base_url, std::shared_ptr<http::Client> client,
                    std::shared_ptr<http::CookieJar> cookies) {
  return State{
      .terminal_pour_mission = part<std::optional<TerminalApproval>>(),
      .grant = part<std::optional<policy::Grant>>(),
      .dossier = part<std::optional<std::filesystem::path>>(),
      .worker = part<std::shared_ptr<Worker>>(),
      .jobs = part<std::vector<std::shared_ptr<job::Job>>>(),
      .client = std::move(client),
      .cookies = std::move(cookies),
      .availability = part<availability::Availability>(),
      .grant_request = part<std::optional<GrantRequest>>(),
      .activite_ms = part<std::uint64_t>(0),
      .session_mission = part<std::optional<std::string>>(),
      .base_url = std::move(base_url),
      .connecte = part(false),
      .connection_id = uuid::new_v4(),
      .bridge_actif = part(false),
      .user_id = part<std::string>(),
      .email = part<std::string>(),
      .compte_historique = part(false),
      .fonds = part<std::map<std::string, std::shared_ptr<terminal::Fond>>>(),
      .commandes_pc = part<std::uint32_t>(0),
  };
}
