#include "execution/journal_finaliser.h"

#include <filesystem>
#include <optional>
#include <utility>

#include "execution/job.h"
#include "execution/worker.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "policy/sauvegardes.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string too_slow(std::chrono::seconds bound) {
  return "Le pilote du compagnon n'a pas répondu dans le délai de " +
         std::to_string(bound.count()) +
         " s : l'opération est interrompue, les copies sont conservées.";
}

// What the checks establish before the run: the mission folder and its authorised folder.
struct Target {
  fs::path dossier;
  std::string root;
};

std::expected<Target, std::string> check(app::App& app, State& state, const std::string& mission,
                                         bool garder) {
  if (state.session_mission->get()) {
    return std::unexpected("Arrêter la mission en cours avant de confirmer");
  }
  if (!uuid::parse(mission)) return std::unexpected("Mission inconnue");
  auto backups_root = sauvegardes(app);
  if (!backups_root) return std::unexpected(backups_root.error());
  fs::path dossier = *backups_root / mission;

  const auto bytes = files::read_all(dossier / "meta.json");
  if (!bytes || !text::valid_utf8(*bytes)) return std::unexpected("Mission inconnue");
  const auto meta = jsonio::parse_lenient(*bytes);
  if (!meta) return std::unexpected(meta.error());

  bool owned = false;
  {
    auto user = state.user_id->lock();
    auto historique = state.compte_historique->lock();
    owned = account_policy::owns_journal(*meta, *user, *historique);
  }
  if (!owned) return std::unexpected("Journal appartenant a un autre compte");

  const auto root = meta->is_object() ? meta->find("root") : meta->end();
  if (root == meta->end() || !root->is_string()) {
    return std::unexpected("Dossier de la mission inconnu");
  }
  std::string root_text = root->get<std::string>();
  std::error_code error;
  if (!garder && !fs::is_directory(root_text, error)) {
    return std::unexpected(
        "Le dossier de la mission n'existe plus : restauration impossible, les copies sont "
        "conservées");
  }
  return Target{.dossier = std::move(dossier), .root = std::move(root_text)};
}

// The run's process and its group. Whatever the outcome, the group is killed at the end and the
// process reaped, so that nothing the worker left behind keeps running and no zombie remains.
struct Run {
  process::Child child;
  std::shared_ptr<job::Job> job;
  Run(process::Child child, std::shared_ptr<job::Job> job)
      : child(std::move(child)), job(std::move(job)) {}
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  ~Run() {
    job->kill();
    (void)child.wait();
  }
};

std::expected<json, std::string> reply_of(const std::string& line) {
  auto reply = jsonio::parse_lenient(line);
  if (!reply) return std::unexpected(reply.error());
  if (reply->is_object()) {
    const auto ok = reply->find("ok");
    if (ok != reply->end() && ok->is_boolean() && ok->get<bool>()) {
      const auto result = reply->find("result");
      return result != reply->end() ? *result : json(nullptr);
    }
    const auto error = reply->find("error");
    if (error != reply->end() && error->is_string()) {
      return std::unexpected(error->get<std::string>());
    }
  }
  return std::unexpected("Échec");
}

}  // namespace

std::expected<json, std::string> journal_finaliser_inner(app::App& app, State& state,
                                                         const std::string& mission, bool garder,
                                                         std::chrono::seconds bound) {
  const auto target = check(app, state, mission, garder);
  if (!target) return std::unexpected(target.error());

  auto job = job::Job::create();
  if (!job) return std::unexpected(job.error());
  const auto command = worker_command(app, process::Stdio::null);
  if (!command) return std::unexpected(command.error());
  auto child = process::spawn(*command);
  if (!child) return std::unexpected(child.error());
  if (auto assigned = (*job)->assign(*child); !assigned) {
    return std::unexpected(assigned.error());
  }
  process::LineReader output(std::move(child->out));
  Run run(std::move(*child), *job);
  const auto started = Clock::now();
  const job::Disarm disarm =
      job::Job::deadline_for(run.job, static_cast<std::uint64_t>(bound.count()));
  const auto expired = [&] { return Clock::now() - started >= bound; };

  const json request = {{"action", garder ? "journal.garder" : "journal.annuler"},
                        {"args", json::object()},
                        {"backups", target->dossier.string()},
                        {"root", target->root}};
  if (auto written = process::write_all(run.child.in, jsonio::compact(request) + "\n"); !written) {
    return std::unexpected(written.error());
  }
  auto line = read_reply_line(output);
  if ((!line || line->empty()) && expired()) return std::unexpected(too_slow(bound));
  if (!line) return std::unexpected(line.error());

  (void)process::write_all(run.child.in, "{\"action\":\"stop\"}\n");
  run.child.in.reset();
  (void)run.child.wait();
  return reply_of(*line);
}
