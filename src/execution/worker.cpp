/*
 * Runs operations through a Node sidecar process kept per mission in `state.worker`. Each request
 * is one JSON line written to the sidecar's standard input; the reply is one line read from its
 * standard output. A detached thread follows the sidecar's standard error and keeps only a short,
 * UTF-8-checked tail, used to explain failures. The worker is started, or restarted when the
 * mission changes or the process has exited, under the worker slot's lock. The grant is checked
 * again under the grant lock before each request is written.
 */
#include "execution/worker.h"

#include <array>
#include <chrono>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/text.h"
#include "policy/gate.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kStreamBuffer = 8192;
constexpr std::size_t kTailLimit = 4000;
constexpr std::size_t kTailKept = 3000;
constexpr std::size_t kShownTail = 1500;

// A line that never ends must not grow without limit. Its front is dropped, at a character start,
// once it is long enough that the tail would drop it anyway: what remains still fills the whole
// tail. The dropped part is checked, since invalid UTF-8 anywhere in a line ends the reading.
bool shorten_pending(std::string& line) {
  // Example: an 8001-byte pending line gives cut 4000 and keeps the last 4001 bytes. The cut steps
  // back up to three bytes so the kept part begins at a lead byte.
  constexpr std::size_t kEnough = kTailLimit + 1;
  if (line.size() <= 2 * kTailLimit) return true;
  std::size_t cut = line.size() - kEnough;
  for (int back = 0; back < 3 && cut > 0 && text::continuation_byte(line[cut]); ++back)
    --cut;
  if (!text::valid_utf8(std::string_view(line).substr(0, cut))) return false;
  line.erase(0, cut);
  return true;
}

void follow_errors(process::Fd stream, std::shared_ptr<Guarded<std::string>> tail) {
  std::array<char, kStreamBuffer> buffer;
  std::string line;
  const auto add = [&](bool ended) {
    // Only a line ended by a newline loses a trailing carriage return.
    if (ended && line.ends_with('\r')) line.pop_back();
    // Invalid UTF-8 makes `add` return false, and the caller then stops following the stream.
    if (!text::valid_utf8(line)) return false;
    tail->with([&](std::string& kept) { keep_tail(kept, line); });
    line.clear();
    return true;
  };
  for (;;) {
    const auto read = process::read_some(stream, buffer);
    if (!read || *read == 0) break;
    std::string_view chunk(buffer.data(), *read);
    for (auto newline = chunk.find('\n'); newline != std::string_view::npos;
         newline = chunk.find('\n')) {
      line.append(chunk.substr(0, newline));
      chunk.remove_prefix(newline + 1);
      if (!add(true)) return;
    }
    line.append(chunk);
    if (!shorten_pending(line)) return;
  }
  // A final line without a newline is still kept once the stream ends.
  if (!line.empty()) add(false);
}

bool has_exited(process::Child& child) {
  const auto status = child.try_wait();
  // A try_wait error counts as not exited, so the worker is kept.
  return status && status->has_value();
}

json office_helper(app::App& app) {
  auto path = resource(app, "resources/zelto-office.exe");
  std::error_code error;
  // Null when the helper is absent or is not a regular file; the request then carries null for it.
  if (!path || !fs::is_regular_file(*path, error)) return nullptr;
  return path->string();
}

// Starts the mission's worker, judging the operation on the live grant first; the grant lock is
// held throughout so that a mission stopped meanwhile starts nothing.
std::expected<std::shared_ptr<Worker>, std::string> start_worker(app::App& app, State& state,
                                                                 const std::string& mission,
                                                                 const policy::Operation& op) {
  // Holding this lock through the spawn means a mission stopped meanwhile finds no lock free until
  // the worker is started or refused.
  auto live = state.grant->lock();
  if (!*live) return std::unexpected("Mission arrêtée");
  if (auto allowed = (*live)->authorize(op); !allowed) return std::unexpected(allowed.error());
  auto job = job::Job::create();
  if (!job) return std::unexpected(job.error());
  auto command = worker_command(app, process::Stdio::pipe);
  if (!command) return std::unexpected(command.error());
  auto child = process::spawn(*command);
  if (!child) return std::unexpected(child.error());
  if (auto assigned = (*job)->assign(*child); !assigned) {
    return std::unexpected(assigned.error());
  }
  // The worker's job is recorded among the mission's jobs, next to the terminal commands.
  state.jobs->with([&](auto& jobs) { jobs.push_back(*job); });
  auto erreur = suivre_erreurs(std::move(child->err));
  return std::make_shared<Worker>(mission, std::move(*child), std::move(*job), std::move(erreur));
}

}  // namespace

// `input` and `output` take their pipes from the `child` member, so they rely on `child` being
// initialized before them.
Worker::Worker(std::string mission, process::Child running, std::shared_ptr<job::Job> job,
               std::shared_ptr<Guarded<std::string>> erreur)
    : mission(std::move(mission)),
      child(std::move(running)),
      job(std::move(job)),
      input(std::move(child.in)),
      output(std::move(child.out), kStreamBuffer),
      erreur(std::move(erreur)) {}

// Errors are ignored: the process is being dropped, and the wait reaps it after the kill.
Worker::~Worker() {
  (void)child.kill();
  (void)child.wait();
}

RequetePilote RequetePilote::from(const policy::Grant& grant, const policy::Operation& op,
                                  json office_helper) {
  return RequetePilote{
      .action = op.action,
      .args = op.args,
      .backups = grant.sauvegardes,
      .browserMcp = grant.browser_mcp,
      .deploiement = grant.deploiement ? grant.deploiement->to_json() : json(nullptr),
      .officeHelper = std::move(office_helper),
      .origins = grant.origins,
      .root = grant.racine,
  };
}

std::string RequetePilote::line() const {
  // Written member by member, in key order, rather than through a JSON object: the same text
  // without building and sorting a tree on every request.
  const auto text = [](const std::string& value) { return jsonio::compact(json(value)); };
  std::string out = "{\"action\":" + text(action);
  out += ",\"args\":" + jsonio::compact(args);
  out += ",\"backups\":" + text(backups.string());
  out += browserMcp ? ",\"browserMcp\":true" : ",\"browserMcp\":false";
  out += ",\"deploiement\":" + jsonio::compact(deploiement);
  out += ",\"officeHelper\":" + jsonio::compact(officeHelper);
  out += ",\"origins\":[";
  for (std::size_t i = 0; i < origins.size(); ++i) {
    if (i > 0) out += ',';
    out += text(origins[i]);
  }
  // The closing newline ends the request, matching the single reply line read back.
  out += "],\"root\":" + text(root.string()) + "}\n";
  return out;
}

std::uint64_t worker_deadline(std::string_view action) {
  // The macro action is matched first, so it gets 215 whatever the later tests say; any action not
  // matched below gets 30.
  if (action == "document.excel_macro") return 215;
  if (policy::operation_office(action)) return 180;
  if (policy::operation_longue(action)) return 900;
  return 30;
}

std::expected<fs::path, std::string> node(app::App& app) {
  auto folder = app.resource_dir();
  if (!folder) return std::unexpected(folder.error());
  // An empty resource folder is refused, so `node` never resolves to a bare relative name.
  if (folder->empty()) return std::unexpected("Dossier de l'application introuvable");
  return *folder / "node";
}

std::expected<fs::path, std::string> resource(app::App& app, const fs::path& relative) {
  auto folder = app.resource_dir();
  if (!folder) return std::unexpected(folder.error());
  const std::string path = (*folder / relative).string();
  // Drops an extended-length prefix, so that \\?\C:\app becomes C:\app. The UNC form keeps its
  // prefix.
  if (path.starts_with(R"(\\?\)") && !path.substr(4).starts_with(R"(UNC\)")) {
    return fs::path(path.substr(4));
  }
  return fs::path(path);
}

std::expected<process::Command, std::string> worker_command(app::App& app, process::Stdio errors) {
  auto program = node(app);
  if (!program) return std::unexpected(program.error());
  auto script = resource(app, "sidecar/worker.mjs");
  if (!script) return std::unexpected(script.error());
  process::Command command;
  command.program = std::move(*program);
  // The Node flag caps the sidecar's V8 old-space heap at 128 MB; the script follows as the only
  // other argument.
  command.args = {"--max-old-space-size=128", script->string()};
  command.in = process::Stdio::pipe;
  command.out = process::Stdio::pipe;
  command.err = errors;
  command.new_group = true;
  return command;
}

std::expected<std::string, std::string> read_reply_line(process::LineReader& output) {
  auto line = output.read_line();
  // A read failure passes through unchanged; only a line that was read is checked for UTF-8.
  if (line && !text::valid_utf8(*line)) {
    return std::unexpected("stream did not contain valid UTF-8");
  }
  return line;
}

std::shared_ptr<Guarded<std::string>> suivre_erreurs(process::Fd stream) {
  auto tail = std::make_shared<Guarded<std::string>>();
  try {
    std::thread(follow_errors, std::move(stream), tail).detach();
  } catch (const std::system_error&) {
    // Without a reader the stream is closed: the worker's standard error is then lost, and the
    // failure texts say that it wrote nothing.
  }
  return tail;
}

void keep_tail(std::string& tail, std::string_view line) {
  tail.append(line);
  tail.push_back('\n');
  if (tail.size() <= kTailLimit) return;
  // Example: a 4100-byte tail gives cut 1100, which then moves forward past continuation bytes.
  // This leaves at most 3000 bytes, starting on a character.
  std::size_t cut = tail.size() - kTailKept;
  while (cut < tail.size() && text::continuation_byte(tail[cut]))
    ++cut;
  tail.erase(0, cut);
}

std::string pilote_arrete(Worker& worker, std::string_view raison) {
  // The pause gives a dying worker time to exit and flush its standard error before both are
  // inspected.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::string etat = "sans réponse";
  if (const auto status = worker.child.try_wait(); status && *status) {
    etat = "arrêté (" + (*status)->describe() + ")";
  }
  const std::string kept = worker.erreur->get();
  std::string_view tail = text::trim(kept);
  // Keeps only the last 1500 characters; with 2000, the first 500 are removed.
  if (const std::size_t count = text::scalar_count(tail); count > kShownTail) {
    tail.remove_prefix(text::first_scalars(tail, count - kShownTail).size());
  }
  const std::string head = "Le pilote du compagnon est " + etat + " : " + std::string(raison);
  if (!tail.empty()) return head + ". Sortie d'erreur : " + std::string(tail);
  return head +
         ". Aucune sortie d'erreur ; si l'opération a duré plus de 30 s, le délai l'a "
         "interrompue.";
}

std::expected<ReponsePilote, std::string> demander_pilote(app::App& app, State& state,
                                                          const policy::Grant& grant,
                                                          const policy::Operation& op) {
  // The slot stays locked through the write and the read, so requests reach the worker one at a
  // time.
  auto slot = state.worker->lock();
  // Resetting destroys the old worker, which kills and reaps it, before a new one is started.
  if (*slot && ((*slot)->mission != grant.mission || has_exited((*slot)->child))) slot->reset();
  if (!*slot) {
    auto started = start_worker(app, state, grant.mission, op);
    if (!started) return std::unexpected(started.error());
    *slot = std::move(*started);
  }
  Worker& worker = **slot;
  const std::string request = RequetePilote::from(grant, op, office_helper(app)).line();

  std::optional<job::Disarm> disarm;
  {
    auto live = state.grant->lock();
    // The live grant is checked again, since the mission may have been stopped or changed while
    // the worker was being started.
    if (auto allowed = policy::authorize_current(*live, op); !allowed) {
      return std::unexpected(allowed.error());
    }
    // The job deadline is armed before the write, using worker_deadline's value for the action;
    // `disarm` is sent once a reply line has been read.
    disarm.emplace(job::Job::deadline_for(worker.job, worker_deadline(op.action)));
    if (auto written = process::write_all(worker.input, request); !written) {
      return std::unexpected(pilote_arrete(worker, written.error()));
    }
  }

  // The grant lock is released before this read, so a long operation does not hold it.
  auto line = read_reply_line(worker.output);
  if (!line) return std::unexpected(line.error());
  disarm->send();
  // A blank reply is reported through pilote_arrete, together with the worker's state and error
  // tail.
  if (text::trim(*line).empty()) return std::unexpected(pilote_arrete(worker, "aucune réponse"));
  // Lines over kMaxReplyBytes are refused without being parsed.
  if (line->size() > kMaxReplyBytes) return std::unexpected("Réponse trop volumineuse");
  return jsonio::parse_lenient(*line);
}
