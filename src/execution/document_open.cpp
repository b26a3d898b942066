#include "execution/document_open.h"

#include <cerrno>
#include <memory>
#include <system_error>
#include <thread>

#include "execution/terminal_launch.h"
#include "platform/files.h"
#include "platform/process.h"
#include "policy/paths.h"

namespace {

constexpr std::string_view kNotObserved =
    "Ouverture demandée à Windows ; fenêtre non vérifiée et aucun contrôle de l'application "
    "accordé. Ne pas relancer l'ouverture par PowerShell. La recette visuelle reste non vérifiée.";

std::expected<std::uint32_t, std::string> window_pid(const json& window) {
  const auto it = window.find("pid");
  if (it == window.end()) return std::unexpected("PID absent");
  const auto pid = jsonio::integer<std::uint64_t>(*it);
  if (!pid) return std::unexpected("PID absent");
  return static_cast<std::uint32_t>(*pid);
}

}  // namespace

window_grant::Steps ouvrir_document(State state, policy::Operation op, std::filesystem::path path) {
  return {
      .inventory = window_grant::take_inventory,
      .authorize_and_launch = [state, op, path]() -> std::expected<void, std::string> {
        auto live = state.grant->lock();
        if (!*live) return std::unexpected("Mission arrêtée");
        if (auto allowed = (*live)->authorize(op); !allowed) return allowed;
        return launch_document(path);
      },
  };
}

std::expected<void, std::string> launch_document(const std::filesystem::path& path) {
  const auto opener = terminal::dans_le_path("xdg-open");
  if (!opener) return std::unexpected(files::os_error_text(ENOENT));
  process::Command command;
  command.program = *opener;
  command.args = {path.string()};
  command.new_group = false;
  auto child = process::spawn(command);
  if (!child) return std::unexpected(child.error());
  auto running = std::make_shared<process::Child>(std::move(*child));
  try {
    std::thread([running] { (void)running->wait(); }).detach();
  } catch (const std::system_error&) {
    // xdg-open hands the document over and ends; waiting for it here is short.
    (void)running->wait();
  }
  return {};
}

std::expected<json, std::string> open_document(State& state, const policy::Grant& grant,
                                               const policy::Operation& op) {
  const auto arg = op.args.find("path");
  if (arg == op.args.end() || !arg->is_string()) return std::unexpected("path requis");
  const std::string& requested = arg->get_ref<const std::string&>();
  auto resolved = policy::validate_path(grant.racine, requested);
  if (!resolved) return std::unexpected(resolved.error());
  std::error_code error;
  if (!std::filesystem::is_regular_file(*resolved, error)) {
    return std::unexpected("Document introuvable");
  }

  auto observed = window_grant::open_observed(*resolved, ouvrir_document(state, op, *resolved));
  if (!observed) return std::unexpected(observed.error());
  if (!*observed) {
    return json{{"ok", true},
                {"result",
                 {{"launchRequested", true},
                  {"note", kNotObserved},
                  {"opened", requested},
                  {"uiAuthorized", false},
                  {"verified", false}}}};
  }

  const json& window = **observed;
  const auto pid = window_pid(window);
  if (!pid) return std::unexpected(pid.error());
  {
    auto live = state.grant->lock();
    if (!*live || (*live)->mission != grant.mission) return std::unexpected("Mission arrêtée");
    (*live)->windows[*pid] = window;
  }
  const auto title = window.find("title");
  return json{{"ok", true},
              {"result",
               {{"opened", requested},
                {"pid", *pid},
                {"title", title != window.end() ? *title : json(nullptr)},
                {"verified", true}}}};
}
