#include "execution/dispatcher.h"

#include <optional>
#include <utility>
#include <vector>

#include "execution/document_open.h"
#include "execution/terminal.h"
#include "execution/worker.h"
#include "policy/gate.h"
#include "policy/window_grant.h"

namespace {

constexpr std::string_view kTitle = "zelto Desktop — confirmation";
constexpr std::string_view kForMissionNote =
    "\n\n« Pour cette mission » autorise aussi les prochaines commandes de cette mission, dans le "
    "dossier déjà autorisé. Les commandes destructrices resteront demandées. Le choix prend fin "
    "avec la mission et n'est pas mémorisé pour les suivantes.";
constexpr std::string_view kThisCommand = "Cette commande";
constexpr std::string_view kForMission = "Pour cette mission";
constexpr std::string_view kRefuse = "Refuser";
constexpr std::string_view kRefused = "Refusé par l'utilisateur : rien n'a été fait.";

enum class Answer { refused, this_command, for_mission };

// The live grant's judgement of the operation; "Mission arrêtée" without a grant.
std::expected<void, std::string> judge_live(State& state, const policy::Operation& op) {
  auto live = state.grant->lock();
  return policy::authorize_current(*live, op);
}

// The grant copy is allowed terminal commands without a dialog while the user's « Pour cette
// mission » answer still names this mission and the bound IDE session.
void apply_terminal_approval(State& state, policy::Grant& copy,
                             const std::optional<std::string>& session) {
  const auto approval = state.terminal_pour_mission->get();
  if (approval && approval->mission == copy.mission && session && !session->empty() &&
      *session == approval->session) {
    copy.terminal_auto = true;
  }
}

Answer ask(app::App& app, const std::string& question, bool offer_for_mission) {
  app::MessageBox box{.level = app::Level::warning, .title = std::string(kTitle), .text = question};
  if (!offer_for_mission) {
    return app.ask_yes_no(box) ? Answer::this_command : Answer::refused;
  }
  box.text += kForMissionNote;
  const auto label = app.ask_choice(
      box, {std::string(kThisCommand), std::string(kForMission), std::string(kRefuse)});
  if (label == kForMission) return Answer::for_mission;
  if (label == kThisCommand) return Answer::this_command;
  return Answer::refused;
}

// Stores the approval for the mission and the session the question was asked under, unless the
// mission or the session changed while the box was open.
std::expected<void, std::string> approve_for_mission(State& state, const policy::Grant& copy,
                                                     const policy::Operation& op,
                                                     const std::optional<std::string>& session) {
  auto live = state.grant->lock();
  if (auto allowed = policy::authorize_current(*live, op); !allowed) return allowed;
  auto bound = state.session_mission->lock();
  if (!*bound || *bound != session) {
    return std::unexpected("Mission changée pendant la confirmation");
  }
  auto approval = state.terminal_pour_mission->lock();
  *approval = TerminalApproval{.mission = copy.mission, .session = **bound};
  return {};
}

// Asks the user when the operation calls for it, then judges it again on the live grant.
std::expected<void, std::string> confirm(app::App& app, State& state, const policy::Grant& copy,
                                         const policy::Operation& op,
                                         const std::optional<std::string>& session) {
  const auto question = copy.confirmation(op);
  if (!question) return {};
  const bool offer_for_mission = session && copy.peut_autoriser_terminal_mission(op);
  const Answer answer = ask(app, *question, offer_for_mission);
  if (answer == Answer::refused) return std::unexpected(std::string(kRefused));
  if (answer == Answer::for_mission) {
    if (auto stored = approve_for_mission(state, copy, op, session); !stored) return stored;
  }
  return judge_live(state, op);
}

std::expected<json, std::string> automate_window(app::App& app, const policy::Grant& copy,
                                                 const policy::Operation& op) {
  const auto arg = op.args.find("pid");
  if (arg == op.args.end()) return std::unexpected("PID requis");
  const auto pid_value = jsonio::integer<std::uint64_t>(*arg);
  if (!pid_value) return std::unexpected("PID requis");
  const auto pid = static_cast<std::uint32_t>(*pid_value);

  json request = op.args;
  std::string_view name = op.action;
  while (name.starts_with("ui."))
    name.remove_prefix(3);
  request["op"] = name;
  request["mission"] = copy.mission;

  const auto window = copy.windows.find(pid);
  if (window == copy.windows.end()) return std::unexpected("Application non autorisée");
  for (const char* key : {"exe", "started", "handle"}) {
    const auto it = window->second.find(key);
    request[key] = it != window->second.end() ? *it : json(nullptr);
  }
  return uia(app, std::move(request));
}

std::expected<json, std::string> dispatch(app::App& app, State& state, const policy::Grant& copy,
                                          const policy::Operation& op) {
  if (op.action == "files.open") return open_document(state, copy, op);
  if (op.action.starts_with("terminal.")) {
    return executer_terminal(state, copy, op.action, op.args);
  }
  if (op.action.starts_with("ui.")) return automate_window(app, copy, op);
  return demander_pilote(app, state, copy, op);
}

// A reply object whose "ok" is false is the action's failure; any other value is its result.
std::expected<json, std::string> reponse_action(json value) {
  const auto ok = value.is_object() ? value.find("ok") : value.end();
  if (ok == value.end() || !ok->is_boolean() || ok->get<bool>()) return value;
  const auto error = value.find("error");
  if (error != value.end() && error->is_string()) {
    return std::unexpected(error->get<std::string>());
  }
  return std::unexpected("Échec local");
}

}  // namespace

std::expected<json, std::string> execute_inner(app::App& app, State state, policy::Operation op) {
  auto grant = state.grant->get();
  if (!grant) return std::unexpected("Desktop désactivé");
  policy::Grant copy = std::move(*grant);
  if (auto allowed = copy.authorize(op); !allowed) return std::unexpected(allowed.error());

  const auto session = state.session_mission->get();
  apply_terminal_approval(state, copy, session);
  if (auto confirmed = confirm(app, state, copy, op, session); !confirmed) {
    return std::unexpected(confirmed.error());
  }

  auto outcome = dispatch(app, state, copy, op);
  // A mission stopped while its action ran has had the action's processes killed: what the
  // action reports then is the stop, not the action's own failure or result.
  if (auto allowed = judge_live(state, op); !allowed) return std::unexpected(allowed.error());
  if (!outcome) return outcome;
  return reponse_action(std::move(*outcome));
}

std::expected<json, std::string> uia(app::App&, json) {
  return std::unexpected(std::string(window_grant::INVENTAIRE_INDISPONIBLE));
}
