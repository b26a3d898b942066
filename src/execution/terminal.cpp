/*
 * Carries out the terminal actions. A foreground run launches a command, polls it until it ends or
 * times out, drains its output and returns everything in one reply. A background start stores a
 * record in the shared `Fonds` map under a fresh UUID, tied to one mission. Reads and stops take a
 * record out of the map while serving it and put it back afterwards, so only one request serves a
 * given record at a time. Every run or start that passes the argument and folder checks is
 * appended to the terminal log.
 */
#include "execution/terminal.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "execution/terminal_launch.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "policy/paths.h"

namespace terminal {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Polling intervals: 40 ms while a foreground command runs, 20 ms while its readers drain, and 100
// ms while a background report waits.
constexpr auto kForegroundPoll = milliseconds(40);
constexpr auto kDrainPoll = milliseconds(20);
constexpr auto kBackgroundPoll = milliseconds(100);
// Both limits are in milliseconds: the cap on waitMs, and the grace a stopped background command
// gets before its final report.
constexpr std::uint64_t kMaxWaitMs = 15000;
constexpr std::uint64_t kStopWaitMs = 1500;
// A background record keeps only this many leading characters of its command, and reports show
// that shortened text.
constexpr std::size_t kKeptCommandChars = 300;

std::int64_t elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - since).count();
}

// Null while the process has not ended, and also when its status carries no exit code.
json exit_code(const std::optional<process::ExitStatus>& status) {
  if (!status) return nullptr;
  if (const auto code = status->code()) return *code;
  return nullptr;
}

std::string background_limit_message() {
  return std::to_string(kMaxBackground) +
         " commandes tournent déjà en arrière-plan : arrêtez-en une (terminal.stop) avant d'en "
         "lancer une autre";
}

// Drops the other missions' commands and this mission's ended ones, then tells whether a new
// command still fits. The dropped records are destroyed after the lock is released.
bool prune_and_check(Fonds& fonds, const std::string& mission) {
  // Removed records are parked here so that their destructors, which kill the group and wait for
  // the child, run after `with` has released the map's lock.
  std::vector<std::shared_ptr<Fond>> dropped;
  const bool fits = fonds.with([&](auto& map) {
    for (auto it = map.begin(); it != map.end();) {
      Fond& record = *it->second;
      // Every record of another mission is dropped, so a start in one mission clears the commands
      // left by earlier missions.
      bool drop = record.mission != mission;
      if (!drop) {
        // A try_wait error leaves the record in place; the record is dropped only when a status is
        // present.
        const auto ended = record.child.try_wait();
        drop = ended && ended->has_value();
      }
      if (drop) {
        dropped.push_back(std::move(it->second));
        it = map.erase(it);
      } else {
        ++it;
      }
    }
    // With kMaxBackground at 4, three live records still leave room for a fourth; four refuse it.
    return map.size() < kMaxBackground;
  });
  return fits;
}

// Takes the mission's record out of the map, so that nobody else sees it while it is served.
std::shared_ptr<Fond> take(Fonds& fonds, const std::string& mission, const std::string& id) {
  // A missing id and an id owned by another mission both give null. While a record is out, a
  // concurrent read or stop of the same id finds nothing.
  return fonds.with([&](auto& map) -> std::shared_ptr<Fond> {
    const auto it = map.find(id);
    if (it == map.end() || it->second->mission != mission) return nullptr;
    auto record = std::move(it->second);
    map.erase(it);
    return record;
  });
}

// Puts a record under `id`, destroying outside the lock whatever took that id meanwhile.
void put_back(Fonds& fonds, const std::string& id, std::shared_ptr<Fond> record) {
  // std::exchange returns the previous occupant, normally null. Holding it in `replaced` until
  // return destroys it, and so kills its group, only after the lock is released.
  std::shared_ptr<Fond> replaced =
      fonds.with([&](auto& map) { return std::exchange(map[id], std::move(record)); });
}

std::string one_line(std::string text) {
  std::replace(text.begin(), text.end(), '\r', ' ');
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

std::uint64_t unix_seconds() {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  // A clock set before 1970 logs 0 instead of wrapping to a huge unsigned value.
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

// "waitMs" when it is a JSON integer of at least 0, capped at 15 s; the default otherwise.
std::uint64_t wait_argument(const json& args, std::uint64_t fallback) {
  const auto it = args.find("waitMs");
  if (it == args.end()) return fallback;
  const auto value = jsonio::integer<std::uint64_t>(*it);
  // Example: 20000 gives 15000 and 500 gives 500; anything that is not such an integer gives
  // `fallback`.
  return value ? std::min(*value, kMaxWaitMs) : fallback;
}

}  // namespace

Fond::Fond(std::string mission, std::string commande, std::string cwd, process::Child child,
           std::shared_ptr<job::Job> job, std::shared_ptr<Tampon> tampon, ReaderStop readers)
    : mission(std::move(mission)),
      commande(std::move(commande)),
      cwd(std::move(cwd)),
      child(std::move(child)),
      job(std::move(job)),
      tampon(std::move(tampon)),
      debut(Clock::now()),
      readers(std::move(readers)) {}

// The kill reaches the whole process group, and the wait reaps the child. Once this body has run,
// the `readers` member is destroyed and sends its stop.
Fond::~Fond() {
  if (job) job->kill();
  (void)child.wait();
}

std::expected<json, std::string> executer(const fs::path& dossier, const std::string& cwd,
                                          const std::string& commande, Shell shell,
                                          std::uint64_t timeout, const JobCallback& callback) {
  // `timeout` is counted in seconds, measured from before the launch.
  const auto start = Clock::now();
  auto launched = lancer(shell, commande, dossier, kForegroundLimit);
  if (!launched) return std::unexpected(launched.error());
  // The job is handed out as soon as it exists, so the caller can kill it while this thread polls.
  callback(launched->job);

  std::optional<process::ExitStatus> status;
  bool timed_out = false;
  for (;;) {
    auto polled = launched->child.try_wait();
    if (!polled) return std::unexpected(polled.error());
    if (*polled) {
      status = *polled;
      break;
    }
    // Example: with timeout 30, polling goes on every 40 ms until 30 s have passed. Then the group
    // is killed, the child is reaped and timedOut is reported as true.
    if (Clock::now() - start >= std::chrono::seconds(timeout)) {
      launched->job->kill();
      // A failed wait leaves `status` empty, so exitCode is reported as null.
      if (auto waited = launched->child.wait()) status = *waited;
      timed_out = true;
      break;
    }
    std::this_thread::sleep_for(kForegroundPoll);
  }

  // Whatever inherited the output pipes may keep them open; give the readers a short while.
  launched->readers.send();
  // After `send`, the readers end on their own within kDrainLimit. This loop waits for both of
  // them, or for that same limit, whichever comes first.
  const auto drain_start = Clock::now();
  for (;;) {
    {
      std::lock_guard lock(launched->tampon->mutex);
      if (launched->tampon->lecteurs_finis >= 2) break;
    }
    if (Clock::now() - drain_start >= kDrainLimit) break;
    std::this_thread::sleep_for(kDrainPoll);
  }
  // This second kill ends anything the command left running in its group.
  launched->job->kill();
  // Null tells the caller that the command is over, so its job can leave the mission's list.
  callback(nullptr);

  Extrait extract;
  {
    std::lock_guard lock(launched->tampon->mutex);
    // Offset 0 takes all the kept output; `tronque` tells whether the buffer limit dropped some of
    // it.
    extract = launched->tampon->depuis(0);
  }
  return json{{"ok", true},
              {"result",
               {{"cwd", cwd},
                {"durationMs", elapsed_ms(start)},
                {"exitCode", exit_code(status)},
                {"output", std::move(extract.texte)},
                {"shell", std::string(display_name(shell))},
                {"timedOut", timed_out},
                {"truncated", extract.tronque}}}};
}

json etat(Fond& record, std::uint64_t wait_ms) {
  // Example: wait_ms 1000 gives about ten 100 ms polls; a try_wait error counts as still running.
  const auto deadline = Clock::now() + milliseconds(std::min(wait_ms, kMaxWaitMs));
  std::optional<process::ExitStatus> status;
  bool running = true;
  for (;;) {
    const auto polled = record.child.try_wait();
    if (polled && *polled) {
      status = *polled;
      running = false;
      break;
    }
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(kBackgroundPoll);
  }
  Extrait extract;
  {
    std::lock_guard lock(record.tampon->mutex);
    extract = record.tampon->depuis(record.lu);
  }
  // Moving `lu` to the extract's end makes each report carry only output that no earlier report
  // has shown.
  record.lu = extract.fin;
  return json{{"command", record.commande},
              {"cwd", record.cwd},
              {"elapsedMs", elapsed_ms(record.debut)},
              {"exitCode", exit_code(status)},
              {"output", std::move(extract.texte)},
              {"running", running},
              {"truncated", extract.tronque}};
}

std::expected<json, std::string> demarrer(Fonds& fonds, const std::string& mission,
                                          const fs::path& dossier, const std::string& cwd,
                                          const std::string& commande, Shell shell,
                                          std::uint64_t wait_ms, const JobCallback& callback) {
  // Checked before launching, so a full quota refuses the command without starting it.
  if (!prune_and_check(fonds, mission)) return std::unexpected(background_limit_message());
  auto launched = lancer(shell, commande, dossier, kBackgroundLimit);
  if (!launched) return std::unexpected(launched.error());
  callback(launched->job);

  const std::string id = uuid::new_v4();
  auto record =
      std::make_shared<Fond>(mission, std::string(text::first_scalars(commande, kKeptCommandChars)),
                             cwd, std::move(launched->child), std::move(launched->job),
                             std::move(launched->tampon), std::move(launched->readers));
  // The first report waits up to wait_ms, so a short command can already come back ended; the
  // record is not in the map during that wait.
  json value = etat(*record, wait_ms);
  // Checked again because other starts may have filled the slots during the wait. On refusal,
  // `record` goes out of scope and its destructor kills the command just started.
  if (!prune_and_check(fonds, mission)) return std::unexpected(background_limit_message());
  // Only from here on can reads and stops find the id.
  put_back(fonds, id, std::move(record));
  value["id"] = id;
  value["shell"] = std::string(display_name(shell));
  return json{{"ok", true}, {"result", std::move(value)}};
}

std::expected<json, std::string> lire(Fonds& fonds, const std::string& mission,
                                      const std::string& id, std::uint64_t wait_ms) {
  auto record = take(fonds, mission, id);
  if (!record) {
    return std::unexpected(
        "Commande d'arrière-plan inconnue (terminée avec la mission, ou id erroné)");
  }
  json value = etat(*record, wait_ms);
  put_back(fonds, id, std::move(record));
  value["id"] = id;
  return json{{"ok", true}, {"result", std::move(value)}};
}

std::expected<json, std::string> arreter(Fonds& fonds, const std::string& mission,
                                         const std::string& id) {
  auto record = take(fonds, mission, id);
  if (!record) return std::unexpected("Commande d'arrière-plan inconnue");
  // The group is killed before the report, so the 1.5 s wait mostly lets the child's end and its
  // last output arrive.
  record->job->kill();
  json value = etat(*record, kStopWaitMs);
  value["id"] = id;
  value["stopped"] = true;
  // Dropping the last reference runs the destructor, which reaps the child and sends the readers'
  // stop; the record never returns to the map.
  record.reset();
  return json{{"ok", true}, {"result", std::move(value)}};
}

void journaliser(const fs::path& sauvegardes, const std::string& commande, const fs::path& dossier,
                 const std::expected<json, std::string>& outcome) {
  // The fields are tab-separated: Unix seconds, the folder, then either the exit code and duration
  // or the refusal text, then the command.
  std::string line = std::to_string(unix_seconds()) + "\tcwd=" + text::lossy(dossier.native());
  if (outcome) {
    const json result =
        outcome->is_object() && outcome->contains("result") ? (*outcome)["result"] : json::object();
    const json exit =
        result.is_object() && result.contains("exitCode") ? result["exitCode"] : json(nullptr);
    std::uint64_t ms = 0;
    // Only foreground results carry durationMs. A background start reports elapsedMs instead, so
    // its log line shows 0ms.
    if (result.is_object() && result.contains("durationMs")) {
      ms = jsonio::integer<std::uint64_t>(result["durationMs"]).value_or(0);
    }
    line += "\texit=" + jsonio::compact(exit) + "\t" + std::to_string(ms) + "ms";
  } else {
    line += "\trefus=" + one_line(outcome.error());
  }
  line += "\t" + one_line(commande) + "\n";
  // A failure to create the folder or to append is ignored, so logging never changes the action's
  // outcome.
  if (!files::create_folders(sauvegardes)) return;
  (void)files::append(sauvegardes / "terminal.log", line);
}

}  // namespace terminal

std::expected<json, std::string> executer_terminal(State& state, const policy::Grant& grant,
                                                   const std::string& action, const json& args) {
  using namespace terminal;
  // Read and stop need only a valid id; the grant's mission limits them to that mission's own
  // records.
  if (action == "terminal.read" || action == "terminal.stop") {
    auto id = valider_identifiant(args);
    if (!id) return std::unexpected(id.error());
    if (action == "terminal.stop") return arreter(*state.fonds, grant.mission, *id);
    // Reads wait 1000 ms by default, and starts wait 3000 ms.
    return lire(*state.fonds, grant.mission, *id, wait_argument(args, 1000));
  }
  if (action != "terminal.run" && action != "terminal.start") {
    return std::unexpected("Action terminal inconnue");
  }

  auto command = valider_commande(args);
  if (!command) return std::unexpected(command.error());
  const auto cwd_arg = args.find("cwd");
  const std::string cwd =
      cwd_arg != args.end() && cwd_arg->is_string() ? cwd_arg->get<std::string>() : ".";
  const bool poste = grant.perimetre == policy::Perimetre::Poste;
  auto dossier = policy::resoudre_dossier(grant.racine, cwd, poste);
  if (!dossier) return std::unexpected(dossier.error());
  std::error_code error;
  if (!std::filesystem::is_directory(*dossier, error)) {
    return std::unexpected("Dossier de travail introuvable : " + cwd);
  }
  if (poste) {
    // The count goes up before launching, so a command that then fails to start still uses one of
    // the 200.
    const bool counted = state.commandes_pc->with([](std::uint32_t& count) {
      if (count >= kMaxWholeComputerCommands) return false;
      ++count;
      return true;
    });
    if (!counted) {
      return std::unexpected("Limite de " + std::to_string(kMaxWholeComputerCommands) +
                             " commandes PC atteinte pour cette mission : arrêtez-la et en "
                             "relancer une nouvelle si le travail continue.");
    }
  }

  std::expected<json, std::string> outcome;
  if (action == "terminal.run") {
    // The foreground command's job is among the mission's jobs exactly while it runs.
    Guarded<std::shared_ptr<job::Job>> slot;
    auto jobs = state.jobs;
    outcome = executer(*dossier, cwd, command->texte, command->shell, command->delai,
                       [&slot, jobs](std::shared_ptr<job::Job> job) {
                         // At launch, the job joins the mission's jobs and is remembered in
                         // `slot`.
                         if (job) {
                           jobs->with([&](auto& list) { list.push_back(job); });
                           slot.set(std::move(job));
                           return;
                         }
                         // At the end signal, the remembered job is removed from the list by
                         // pointer identity, then forgotten.
                         auto locked = slot.lock();
                         if (!*locked) return;
                         jobs->with([&](auto& list) {
                           std::erase_if(list, [&](const auto& held) { return held == *locked; });
                         });
                         locked->reset();
                       });
  } else {
    auto jobs = state.jobs;
    outcome = demarrer(*state.fonds, grant.mission, *dossier, cwd, command->texte, command->shell,
                       wait_argument(args, 3000), [jobs](std::shared_ptr<job::Job> job) {
                         jobs->with([&](auto& list) { list.push_back(std::move(job)); });
                       });
  }
  // Logged whether run or start succeeds or fails; refusals earlier in this function, such as a
  // bad command or folder, are not logged.
  journaliser(grant.sauvegardes, command->texte, *dossier, outcome);
  return outcome;
}
