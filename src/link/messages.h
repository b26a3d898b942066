#pragma once

// The messages exchanged with the IDE, as small values with their JSON forms.
// Written forms are dynamic `json` objects, so their keys go out sorted byte-wise. Reading is
// lenient in one uniform way: a value that is not a JSON boolean reads as false where a boolean
// is expected, and a value that is not a string reads as absent where a string is expected.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "policy/autorisations.h"
#include "policy/availability.h"
#include "policy/records.h"
#include "policy/state.h"

namespace lenient {

// The boolean under `key` of an object; false for anything else.
bool boolean(const json& object, std::string_view key);
// The string under `key` of an object; none for anything else.
std::optional<std::string> string(const json& object, std::string_view key);

}  // namespace lenient

// A grant is live while its deadline is still ahead of `now`; one that has just passed it is
// already dead, even before the watchdog takes it away.
bool grant_live(const policy::Grant& grant, std::chrono::steady_clock::time_point now);

// The name reported for the chosen folder: its last path component with invalid UTF-8 replaced,
// or "" when no folder is chosen or the path ends in no name ("/", "..").
std::string folder_label(const std::optional<std::filesystem::path>& dossier);

// The body of a presence report.
struct RapportPresence {
  std::string connection_id;
  std::string folder_label;
  bool mission_active = false;

  // Reads the grant, then the chosen folder, each under its own lock.
  static RapportPresence from_state(State& state);
  json to_json() const;
};

// The heartbeat view of one remembered folder; its path and origins are never sent.
struct ResumeAutorisation {
  std::string label;
  autorisations::Demande capacites;

  static ResumeAutorisation from(const autorisations::Autorisation& entry);
  json to_json() const;
};

namespace bridge {
json resume_autorisation(const autorisations::Autorisation& entry);
}

// The outcome of the last configuration command, echoed in every heartbeat until a good answer
// without a command has been handled.
struct Acquittement {
  std::string ack_id;                // "" when none is pending
  std::optional<std::string> error;  // none: the command succeeded, or none is pending
};

// The pending journals' array when there are none, or when their summary failed.
inline constexpr std::string_view kNoJournals = "[]";

// The heartbeat: what this computer offers and where its mission stands. The capability
// versions, the channel and the whole-computer command limit are constants of this build.
struct Battement {
  Acquittement acquittement;
  std::vector<ResumeAutorisation> autorisations;
  availability::Availability availability;
  std::string connection_id;
  std::string folder_label;
  std::string journals{kNoJournals};  // the pending journals' array, as compact JSON text
  // The live grant's view; empty, false and the folder perimeter without a live grant.
  std::string grant_id;
  autorisations::Demande capacites;
  std::vector<std::string> origins;
  bool scheduled = false;
  std::uint32_t terminal_commands = 0;

  // What the heartbeat gathers beyond `State`: the pending-journal summary's "missions" as compact
  // JSON text and the account's remembered folders. An empty function gathers nothing.
  using Journals = std::function<std::string()>;
  using RememberedFolders = std::function<std::vector<ResumeAutorisation>()>;

  // Builds the heartbeat in this order, locking one part of `state` at a time: the live grant's
  // view, the whole-computer count, whether a pending request waits for its window, the folder
  // label; then `journals` and `remembered_folders` are gathered; the account's schedule is read
  // last. `tick_availability` is the schedule the caller copied at the start of its tick: a pending
  // request waits for its window when it does not allow a mission now.
  static Battement from_state(State& state, const availability::Availability& tick_availability,
                              Acquittement acquittement, const Journals& journals,
                              const RememberedFolders& remembered_folders);
  json to_json() const;  // always the 29 keys
  // The compact form of `to_json`, byte for byte, with the journals' text put in as it is.
  std::string body() const;
  // The same text written over `out`, whose memory is reused.
  void write_body(std::string& out) const;

 private:
  json without_journals() const;
};

// A configuration command found in a heartbeat answer.
struct CommandeConfiguration {
  enum class Action { stop, keep, undo, folder, oublier, authorize };

  std::string id;                // "" when missing, not a string or empty
  std::optional<Action> action;  // none: not a string, or not one of the six (exact bytes)
  json args;                     // the "args" value as sent; keys read from a non-object are absent

  static CommandeConfiguration read(const json& command);

  // "keep", "undo": the mission id; "oublier": the label.
  std::optional<std::string> mission() const { return lenient::string(args, "mission"); }
  std::optional<std::string> label() const { return lenient::string(args, "label"); }
  // "folder": true picks the Desktop instead of asking.
  bool desktop() const { return lenient::boolean(args, "desktop"); }
  // "authorize": the schedule as sent (null when absent) and the request it asks for.
  json availability() const;
  GrantRequest demande() const { return GrantRequest::from_authorize_args(args); }
};

inline constexpr std::string_view kCommandeInconnue = "Commande de configuration inconnue";

// One action the IDE asks of a running mission.
struct Requete {
  std::string request_id;
  std::string action;   // "" when absent or not a string
  json args = nullptr;  // as sent; null when absent

  // None when the value carries no string "requestId".
  static std::optional<Requete> read(const json& request);
  // The operation under the mission id of the heartbeat that brought it.
  policy::Operation operation(std::string mission) const;
};

// The IDE's task for this computer's mission.
struct Tache {
  std::string session_id;
  std::optional<std::string> status;
  std::optional<std::string> grant_id;
  std::optional<Requete> request;

  // None when the value is not an object or its "sessionId" is not a string: no task.
  static std::optional<Tache> read(const json& task);
  bool running() const { return status == "running"; }
};

// The answer to a heartbeat; every key besides these two is ignored.
struct ReponseControle {
  std::optional<json> command;  // only a JSON object counts
  std::optional<Tache> task;

  static ReponseControle read(const json& answer);
};

// The outcome of one action: its value, or its French error sentence.
struct Resultat {
  std::expected<json, std::string> outcome;

  json to_json() const;  // {"data": value, "ok": true} or {"error": text, "ok": false}
};

// Body of a result post.
json result_body(const std::string& request_id, const Resultat& resultat,
                 const std::string& session_id);
// Body of a cancel post.
json cancel_body(const std::string& session_id);
