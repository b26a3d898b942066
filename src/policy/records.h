#pragma once

// The records that carry a mission through the policy: the pending request the user approved,
// the live grant made from it, one action the IDE asks for, and the value types inside them.
// Plain values: copies are deep.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"
#include "policy/availability.h"

namespace policy {

// Where terminal commands may work: inside the authorised folder, or anywhere on this computer
// outside the protected zones. File, document and browser actions always stay in the folder.
enum class Perimetre : std::uint8_t { Dossier = 0, Poste = 1 };

json perimetre_to_json(Perimetre perimetre);  // "dossier" or "poste"
// Reads "dossier" or "poste", or the one-key form {"dossier": null}; used only for the stored
// authorisation file.
std::expected<Perimetre, std::string> perimetre_from_json(const json& value);

// An SSH deployment target. Only ever written to JSON, never read.
struct Deploiement {
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  std::string keyPath;
  std::string remoteDir;
  std::string domain;

  json to_json() const;
  friend bool operator==(const Deploiement&, const Deploiement&) = default;
};

// One mission action requested by the IDE.
struct Operation {
  std::string mission;
  std::string action;  // empty when the request carries no string "action"
  json args;           // null when the request carries none

  // From one IDE request {"requestId", "action", "args"} accepted under the grant `mission`.
  static Operation from_request(std::string mission, const json& request);
};

}  // namespace policy

// The pending authorisation request: what the user approved for the chosen folder. It stays
// pending after a grant is made from it.
struct GrantRequest {
  std::optional<policy::Deploiement> deploiement;
  std::vector<std::string> origins;
  std::vector<json> windows;
  bool files = false;
  bool documents = false;
  bool browser = false;
  bool browser_mcp = false;
  bool deploy = false;
  bool terminal = false;
  bool terminal_auto = false;
  policy::Perimetre perimetre = policy::Perimetre::Dossier;

  // From the arguments of the IDE's "authorize" command: a flag is set only by the JSON boolean
  // true, "terminalAuto" counts only with "terminal", "poste" must match exactly, and only the
  // string elements of "origins" are kept.
  static GrantRequest from_authorize_args(const json& args);

  friend bool operator==(const GrantRequest&, const GrantRequest&) = default;
};

namespace policy {

// The live mission authorisation. Only `deadline` and `windows` change while it lives.
struct Grant {
  std::string mission;
  std::filesystem::path racine;
  std::filesystem::path sauvegardes;
  std::optional<Deploiement> deploiement;
  std::vector<std::string> origins;
  std::map<std::uint32_t, json> windows;
  availability::Availability availability;
  std::chrono::steady_clock::time_point deadline;
  bool files = false;
  bool documents = false;
  bool browser = false;
  bool browser_mcp = false;
  bool deploy = false;
  bool terminal = false;
  bool terminal_auto = false;
  Perimetre perimetre = Perimetre::Dossier;

  // Whether this grant lets the operation go ahead: liveness, arguments, capability, then the
  // action's own checks; the first failure is the French sentence for the IDE (gate.cpp).
  std::expected<void, std::string> authorize(const Operation& op) const;

  // Whether a terminal confirmation may offer « Pour cette mission » for the operation (gate.cpp).
  bool peut_autoriser_terminal_mission(const Operation& op) const;

  // The question the user must answer before the operation runs, or none (confirmation.cpp).
  std::optional<std::string> confirmation(const Operation& op) const;

  // A grant whose capabilities, perimeter and deployment target come from one request, with
  // `terminal_auto` kept only together with `terminal`. Origins and windows start empty: grant
  // creation fills them with the normalised origins and the approved windows.
  static Grant from_request(const GrantRequest& request, std::string mission,
                            std::filesystem::path racine, std::filesystem::path sauvegardes,
                            availability::Availability availability,
                            std::chrono::steady_clock::time_point deadline);
};

}  // namespace policy
