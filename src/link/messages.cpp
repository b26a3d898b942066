/*
 * Builds and reads the JSON messages exchanged with the IDE: presence reports, the heartbeat,
 * configuration commands, tasks with their requests, and result and cancel bodies. Every read goes
 * through `member` and the `lenient` helpers, so a missing key or a value of the wrong type reads
 * as absent or false instead of failing. The heartbeat is gathered by `Battement::from_state` one
 * lock at a time, turned into every key but "journals" by `without_journals`, and `write_body`
 * splices the journals' text into that sorted output without parsing it. The heartbeat and each
 * remembered folder's summary share `write_capabilities`, so both show the seven capabilities
 * under the same keys.
 */
#include "link/messages.h"

#include <utility>

#include "execution/terminal.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace {

// Each goes out under its own key in every heartbeat, whatever the state holds.
constexpr int kAccessVersion = 1;
constexpr int kBrowserVersion = 2;
constexpr std::string_view kChannel = "companion";
constexpr int kDesktopClientVersion = 5;
constexpr int kExcelLargeVersion = 2;
constexpr int kMacroVersion = 1;
constexpr int kMcpLocalVersion = 1;
constexpr int kOfficeExpertVersion = 1;
constexpr int kOfficeVersion = 1;
constexpr int kTerminalVersion = 2;

// The seven capability keys, in the same form in the heartbeat and in its view of a remembered
// folder.
void write_capabilities(json& out, const autorisations::Demande& capacites) {
  out["browser"] = capacites.browser;
  out["browserMcp"] = capacites.browser_mcp;
  out["documents"] = capacites.documents;
  out["files"] = capacites.files;
  out["perimetre"] = policy::perimetre_to_json(capacites.perimetre);
  out["terminal"] = capacites.terminal;
  out["terminalAuto"] = capacites.terminal_auto;
}

// Null for a non-object or a missing key; the pointer points into `object` and lives only as long
// as it does.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

// Names match on exact bytes only, so "Stop" or "STOP" gives none and the command is left with no
// action.
std::optional<CommandeConfiguration::Action> action_named(const std::string& name) {
  using Action = CommandeConfiguration::Action;
  if (name == "stop") return Action::stop;
  if (name == "keep") return Action::keep;
  if (name == "undo") return Action::undo;
  if (name == "folder") return Action::folder;
  if (name == "oublier") return Action::oublier;
  if (name == "authorize") return Action::authorize;
  return std::nullopt;
}

}  // namespace

namespace lenient {

bool boolean(const json& object, std::string_view key) {
  const json* value = member(object, key);
  // True only for a JSON true: the string "true" or the number 1 reads as false.
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

std::optional<std::string> string(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace lenient

bool grant_live(const policy::Grant& grant, std::chrono::steady_clock::time_point now) {
  // Strictly greater: a grant whose deadline equals `now` is already dead.
  return grant.deadline > now;
}

std::string folder_label(const std::optional<fs::path>& dossier) {
  if (!dossier) return "";
  // Repeated separators, a trailing separator and "." components name nothing, so the last
  // component is the last name left once they are skipped.
  const std::string_view path = dossier->native();
  std::string_view last;
  std::size_t start = 0;
  // The `<=` also visits the empty name after a trailing separator; `start` ends one past the
  // size, which stops the loop.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view name = path.substr(start, end - start);
    if (!name.empty() && name != ".") last = name;
    start = end + 1;
  }
  // A path ending in ".." reports "": "a/.." gives "" and never "a".
  if (last.empty() || last == "..") return "";
  return text::lossy(last);
}

RapportPresence RapportPresence::from_state(State& state) {
  // One `now` is taken before the lock, so the grant's liveness is judged against a single
  // instant.
  const auto now = std::chrono::steady_clock::now();
  const bool active = state.grant->with(
      [&](const std::optional<policy::Grant>& grant) { return grant && grant_live(*grant, now); });
  return RapportPresence{
      .connection_id = state.connection_id,
      .folder_label = ::folder_label(state.dossier->get()),
      .mission_active = active,
  };
}

json RapportPresence::to_json() const {
  json out = json::object();
  out["connectionId"] = connection_id;
  out["folderLabel"] = folder_label;
  out["missionActive"] = mission_active;
  return out;
}

ResumeAutorisation ResumeAutorisation::from(const autorisations::Autorisation& entry) {
  return ResumeAutorisation{.label = entry.label, .capacites = autorisations::Demande::of(entry)};
}

json ResumeAutorisation::to_json() const {
  json out = json::object();
  write_capabilities(out, capacites);
  out["label"] = label;
  return out;
}

namespace bridge {

json resume_autorisation(const autorisations::Autorisation& entry) {
  return ResumeAutorisation::from(entry).to_json();
}

}  // namespace bridge

Battement Battement::from_state(State& state, const availability::Availability& tick_availability,
                                Acquittement acquittement, const Journals& journals,
                                const RememberedFolders& remembered_folders) {
  Battement out;
  out.acquittement = std::move(acquittement);
  out.connection_id = state.connection_id;

  const auto now = std::chrono::steady_clock::now();
  // The id, capabilities and origins are copied under the same lock, so they always describe one
  // grant; without a live grant they keep their defaults.
  const bool live = state.grant->with([&](const std::optional<policy::Grant>& grant) {
    if (!grant || !grant_live(*grant, now)) return false;
    out.grant_id = grant->mission;
    out.capacites = autorisations::Demande::of(*grant);
    out.origins = grant->origins;
    return true;
  });

  out.terminal_commands = state.commandes_pc->get();
  // Only computed without a live grant. A pending request with a schedule that forbids a mission
  // at the tick's start gives true; with no pending request it stays false.
  if (!live) {
    const bool pending = state.grant_request->with(
        [](const std::optional<GrantRequest>& request) { return request.has_value(); });
    out.scheduled = pending && !tick_availability.now_allowed();
  }
  out.folder_label = ::folder_label(state.dossier->get());
  // An empty function leaves the default "[]" in place.
  if (journals) out.journals = journals();
  if (remembered_folders) out.autorisations = remembered_folders();
  out.availability = state.availability->get();
  return out;
}

// Every key but "journals", whose array may be large and is kept as text.
json Battement::without_journals() const {
  json resumes = json::array();
  for (const auto& resume : autorisations)
    resumes.push_back(resume.to_json());

  json out = json::object();
  out["accessVersion"] = kAccessVersion;
  out["ackId"] = acquittement.ack_id;
  out["autorisations"] = std::move(resumes);
  out["availability"] = availability.to_json();
  write_capabilities(out, capacites);
  out["browserVersion"] = kBrowserVersion;
  out["channel"] = kChannel;
  out["connectionId"] = connection_id;
  out["desktopClientVersion"] = kDesktopClientVersion;
  // Null both when the command succeeded and when no command is pending.
  out["error"] = acquittement.error ? json(*acquittement.error) : json(nullptr);
  out["excelLargeVersion"] = kExcelLargeVersion;
  out["folderLabel"] = folder_label;
  out["grantId"] = grant_id;
  out["macroVersion"] = kMacroVersion;
  out["mcpLocalVersion"] = kMcpLocalVersion;
  out["officeExpertVersion"] = kOfficeExpertVersion;
  out["officeVersion"] = kOfficeVersion;
  out["origins"] = origins;
  out["scheduled"] = scheduled;
  out["terminalCommands"] = terminal_commands;
  out["terminalLimit"] = terminal::kMaxWholeComputerCommands;
  out["terminalVersion"] = kTerminalVersion;
  return out;
}

json Battement::to_json() const {
  json out = without_journals();
  out["journals"] = jsonio::parse_lenient(journals).value_or(json::array());
  return out;
}

std::string Battement::body() const {
  std::string out;
  write_body(out);
  return out;
}

// Relies on `jsonio::compact` writing keys in sorted order without spaces. Both halves always hold
// keys: "grantId" and the keys before it sort below "journals", and "macroVersion" and the keys
// after it sort above.
void Battement::write_body(std::string& out) const {
  // Keys go out sorted: the journals' text goes between the keys before "journals" and those after.
  constexpr std::string_view kJournals = "journals";
  json before = json::object();
  json after = json::object();
  json all = without_journals();
  for (auto& [key, value] : all.items())
    (key < kJournals ? before : after)[key] = std::move(value);
  const std::string head = jsonio::compact(before);
  const std::string tail = jsonio::compact(after);
  out.clear();
  // The extra 16 bytes cover the 12 of ",\"journals\":" and the comma that follows it.
  out.reserve(head.size() + journals.size() + tail.size() + 16);
  out.append(head, 0, head.size() - 1);
  out += ",\"journals\":";
  out += journals;
  out += ',';
  out.append(tail, 1);
}

CommandeConfiguration CommandeConfiguration::read(const json& command) {
  CommandeConfiguration out;
  out.id = lenient::string(command, "id").value_or("");
  if (const auto name = lenient::string(command, "action")) out.action = action_named(*name);
  // Kept even when it is not an object; the accessors then read every key as absent.
  if (const json* args = member(command, "args")) out.args = *args;
  return out;
}

json CommandeConfiguration::availability() const {
  const json* value = member(args, "availability");
  return value == nullptr ? json(nullptr) : *value;
}

std::optional<Requete> Requete::read(const json& request) {
  auto id = lenient::string(request, "requestId");
  if (!id) return std::nullopt;
  // Parsed with an empty mission; `operation` later supplies the grant id of the heartbeat that
  // brought the request.
  auto op = policy::Operation::from_request("", request);
  return Requete{
      .request_id = std::move(*id), .action = std::move(op.action), .args = std::move(op.args)};
}

policy::Operation Requete::operation(std::string mission) const {
  return policy::Operation{.mission = std::move(mission), .action = action, .args = args};
}

std::optional<Tache> Tache::read(const json& task) {
  auto session = lenient::string(task, "sessionId");
  if (!session) return std::nullopt;
  std::optional<Requete> request;
  // A "request" without a string "requestId" reads as no request, while the task itself is kept.
  if (const json* value = member(task, "request")) request = Requete::read(*value);
  return Tache{
      .session_id = std::move(*session),
      .status = lenient::string(task, "status"),
      .grant_id = lenient::string(task, "grantId"),
      .request = std::move(request),
  };
}

ReponseControle ReponseControle::read(const json& answer) {
  ReponseControle out;
  // A command that is not an object is dropped, so the answer is handled as if it carried no
  // command.
  if (const json* command = member(answer, "command"); command != nullptr && command->is_object()) {
    out.command = *command;
  }
  if (const json* task = member(answer, "task")) out.task = Tache::read(*task);
  return out;
}

json Resultat::to_json() const {
  json out = json::object();
  // A success puts its value under "data" and never writes "error"; a failure writes no "data".
  if (outcome) {
    out["data"] = *outcome;
    out["ok"] = true;
  } else {
    out["error"] = outcome.error();
    out["ok"] = false;
  }
  return out;
}

json result_body(const std::string& request_id, const Resultat& resultat,
                 const std::string& session_id) {
  json out = json::object();
  out["requestId"] = request_id;
  out["result"] = resultat.to_json();
  out["sessionId"] = session_id;
  return out;
}

json cancel_body(const std::string& session_id) {
  json out = json::object();
  out["sessionId"] = session_id;
  return out;
}
