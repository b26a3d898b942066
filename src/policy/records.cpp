#include "policy/records.h"

namespace policy {
namespace {

constexpr std::string_view kDossier = "dossier";
constexpr std::string_view kPoste = "poste";

std::expected<Perimetre, std::string> perimetre_named(const std::string& name) {
  if (name == kDossier) return Perimetre::Dossier;
  if (name == kPoste) return Perimetre::Poste;
  return std::unexpected("unknown variant `" + name + "`, expected `dossier` or `poste`");
}

bool flag(const json& args, const char* key) {
  if (!args.is_object()) return false;
  const auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

json perimetre_to_json(Perimetre perimetre) {
  return std::string(perimetre == Perimetre::Poste ? kPoste : kDossier);
}

std::expected<Perimetre, std::string> perimetre_from_json(const json& value) {
  if (value.is_string()) return perimetre_named(value.get<std::string>());
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    return perimetre_named(value.begin().key());
  }
  return std::unexpected("invalid type: " + jsonio::type_name(value) +
                         ", expected `dossier` or `poste`");
}

json Deploiement::to_json() const {
  return json{{"host", host},       {"port", port},           {"user", user},
              {"keyPath", keyPath}, {"remoteDir", remoteDir}, {"domain", domain}};
}

Operation Operation::from_request(std::string mission, const json& request) {
  Operation op{.mission = std::move(mission), .action = "", .args = nullptr};
  if (!request.is_object()) return op;
  if (const auto it = request.find("action"); it != request.end() && it->is_string()) {
    op.action = it->get<std::string>();
  }
  if (const auto it = request.find("args"); it != request.end()) op.args = *it;
  return op;
}

Grant Grant::from_request(const GrantRequest& request, std::string mission,
                          std::filesystem::path racine, std::filesystem::path sauvegardes,
                          availability::Availability availability,
                          std::chrono::steady_clock::time_point deadline) {
  return Grant{
      .mission = std::move(mission),
      .racine = std::move(racine),
      .sauvegardes = std::move(sauvegardes),
      .deploiement = request.deploiement,
      .origins = {},
      .windows = {},
      .availability = std::move(availability),
      .deadline = deadline,
      .files = request.files,
      .documents = request.documents,
      .browser = request.browser,
      .browser_mcp = request.browser_mcp,
      .deploy = request.deploy,
      .terminal = request.terminal,
      .terminal_auto = request.terminal && request.terminal_auto,
      .perimetre = request.perimetre,
  };
}

}  // namespace policy

GrantRequest GrantRequest::from_authorize_args(const json& args) {
  GrantRequest request;
  if (args.is_object()) {
    if (const auto it = args.find("origins"); it != args.end() && it->is_array()) {
      for (const auto& origin : *it) {
        if (origin.is_string()) request.origins.push_back(origin.get<std::string>());
      }
    }
    if (const auto it = args.find("perimetre");
        it != args.end() && it->is_string() && it->get<std::string>() == "poste") {
      request.perimetre = policy::Perimetre::Poste;
    }
  }
  request.files = policy::flag(args, "files");
  request.documents = policy::flag(args, "documents");
  request.browser = policy::flag(args, "browser");
  request.browser_mcp = policy::flag(args, "browserMcp");
  request.terminal = policy::flag(args, "terminal");
  request.terminal_auto = request.terminal && policy::flag(args, "terminalAuto");
  return request;
}
