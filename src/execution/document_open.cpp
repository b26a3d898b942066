#include "execution/document_open.h"

#include <cerrno>
#include <memory>
#include <system_error>
#include <thread>

#include "execution/terminal_launch.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"
#include "policy/paths.h"

namespace {

constexpr auto kOpenerPoll = std::chrono::milliseconds(20);

constexpr std::string_view kNotObserved =
    "Ouverture demandée au système ; fenêtre non vérifiée et aucun contrôle de l'application "
    "accordé. Ne pas relancer l'ouverture par PowerShell. La recette visuelle reste non vérifiée.";

std::expected<std::uint32_t, std::string> window_pid(const json& window) {
  const auto it = window.find("pid");
  if (it == window.end()) return std::unexpected("PID absent");
  const auto pid = jsonio::integer<std::uint64_t>(*it);
  if (!pid) return std::unexpected("PID absent");
  return static_cast<std::uint32_t>(*pid);
}

// What the opener's end means: handed over, or why the document could not be opened.
std::expected<void, std::string> opener_outcome(const process::ExitStatus& status,
                                                const std::filesystem::path& path) {
  const std::string quoted = "Impossible d'ouvrir « " + text::lossy(path.native()) + " » : ";
  if (const auto code = status.code()) {
    if (*code == 0) return {};
    return std::unexpected(quoted + "aucune application ne sait ouvrir ce fichier (xdg-open a " +
                           "échoué, code " + std::to_string(*code) + ").");
  }
  return std::unexpected(quoted + "xdg-open a été interrompu (signal " +
                         std::to_string(status.signal().value_or(0)) + ").");
}

}  // namespace

window_grant::Steps ouvrir_document(State state, policy::Operation op, std::filesystem::path path) {
  return {
      .inventory = window_grant::take_inventory,
      .authorize_and_launch = [state, op, path]() -> std::expected<void, std::string> {
        auto opener = [&]() -> std::expected<process::Child, std::string> {
          auto live = state.grant->lock();
          if (!*live) return std::unexpected("Mission arrêtée");
          if (auto allowed = (*live)->authorize(op); !allowed) {
            return std::unexpected(allowed.error());
          }
          return start_opener(path);
        }();
        if (!opener) return std::unexpected(opener.error());
        return await_opener(std::move(*opener), path);
      },
  };
}

std::expected<process::Child, std::string> start_opener(const std::filesystem::path& path) {
  const auto opener = terminal::dans_le_path("xdg-open");
  if (!opener) return std::unexpected(files::os_error_text(ENOENT));
  process::Command command;
  command.program = *opener;
  command.args = {path.string()};
  command.new_group = false;
  return process::spawn(command);
}

std::expected<void, std::string> await_opener(process::Child opener,
                                              const std::filesystem::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + kOpenerWait;
  for (;;) {
    const auto status = opener.try_wait();
    if (!status) return {};  // a status nobody can read is no failure that can be reported
    if (*status) return opener_outcome(**status, path);
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kOpenerPoll);
  }
  auto running = std::make_shared<process::Child>(std::move(opener));
  try {
    std::thread([running] { (void)running->wait(); }).detach();
  } catch (const std::system_error&) {
    // Without a thread to reap it, waiting here is the only way to leave no zombie behind.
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
