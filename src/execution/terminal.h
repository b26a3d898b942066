#pragma once

// The four terminal actions of a mission once the gate and the user have let them through:
// foreground commands, background commands with their state reports, and the terminal log.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "execution/job.h"
#include "execution/tampon.h"
#include "execution/terminal_launch.h"
#include "platform/guarded.h"
#include "platform/json.h"
#include "platform/process.h"
#include "policy/records.h"
#include "policy/state.h"
#include "policy/terminal_rules.h"

namespace terminal {

inline constexpr std::size_t kForegroundLimit = 240000;
inline constexpr std::size_t kBackgroundLimit = 200000;
inline constexpr std::size_t kMaxBackground = 4;
inline constexpr std::uint32_t kMaxWholeComputerCommands = 200;

// One background command. Destroying it kills its process group and reaps the child.
class Fond {
 public:
  Fond(std::string mission, std::string commande, std::string cwd, process::Child child,
       std::shared_ptr<job::Job> job, std::shared_ptr<Tampon> tampon, ReaderStop readers);
  ~Fond();
  Fond(const Fond&) = delete;
  Fond& operator=(const Fond&) = delete;

  std::string mission;
  std::string commande;  // first 300 characters
  std::string cwd;       // as requested
  process::Child child;
  std::shared_ptr<job::Job> job;
  std::shared_ptr<Tampon> tampon;
  std::chrono::steady_clock::time_point debut;
  std::uint64_t lu = 0;  // output offset already reported
  ReaderStop readers;    // sent when the record goes away
};

using Fonds = Guarded<std::map<std::string, std::shared_ptr<Fond>>>;

// Receives the command's job once launched, and null when a foreground command is over.
using JobCallback = std::function<void(std::shared_ptr<job::Job>)>;

// Runs a foreground command to its end or its time-out; {"ok": true, "result": {...}}.
std::expected<json, std::string> executer(const std::filesystem::path& dossier,
                                          const std::string& cwd, const std::string& commande,
                                          Shell shell, std::uint64_t timeout,
                                          const JobCallback& callback);

// Starts a background command and reports its first output after at most `wait_ms`.
std::expected<json, std::string> demarrer(Fonds& fonds, const std::string& mission,
                                          const std::filesystem::path& dossier,
                                          const std::string& cwd, const std::string& commande,
                                          Shell shell, std::uint64_t wait_ms,
                                          const JobCallback& callback);

// The state of a background command after waiting at most `wait_ms` (15 s at most) for its
// end, with the output not reported yet.
json etat(Fond& record, std::uint64_t wait_ms);

std::expected<json, std::string> lire(Fonds& fonds, const std::string& mission,
                                      const std::string& id, std::uint64_t wait_ms);

std::expected<json, std::string> arreter(Fonds& fonds, const std::string& mission,
                                         const std::string& id);

// Appends one line for a started or refused command to `terminal.log`; never fails.
void journaliser(const std::filesystem::path& sauvegardes, const std::string& commande,
                 const std::filesystem::path& dossier,
                 const std::expected<json, std::string>& outcome);

}  // namespace terminal

// Carries out one "terminal." action for the dispatcher under the dispatcher's copy of the grant.
std::expected<json, std::string> executer_terminal(State& state, const policy::Grant& grant,
                                                   const std::string& action, const json& args);
