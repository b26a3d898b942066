#pragma once

// The worker program of the current mission (`node sidecar/worker.mjs`) and its line protocol:
// one compact JSON request per line on its standard input, one JSON reply line back per request.
// Requests are serialised by the `State.worker` lock, held for the whole of one request.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "execution/job.h"
#include "platform/app.h"
#include "platform/guarded.h"
#include "platform/json.h"
#include "platform/process.h"
#include "policy/records.h"
#include "policy/state.h"

// The running worker of one mission. Destroying it kills its process (SIGKILL) and reaps it.
class Worker {
 public:
  Worker(std::string mission, process::Child child, std::shared_ptr<job::Job> job,
         std::shared_ptr<Guarded<std::string>> erreur);
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  std::string mission;  // the mission of the grant it was started for
  process::Child child;
  std::shared_ptr<job::Job> job;                 // another handle sits in `State.jobs`
  process::Fd input;                             // its standard input
  process::LineReader output;                    // its standard output
  std::shared_ptr<Guarded<std::string>> erreur;  // the tail of its standard error
};

// One mission request, built from the dispatcher's copy of the grant.
struct RequetePilote {
  std::string action;
  json args;
  std::filesystem::path backups;
  bool browserMcp = false;
  json deploiement;   // the deployment target's object, or null
  json officeHelper;  // the office program's path, or null when it is not an existing file
  std::vector<std::string> origins;
  std::filesystem::path root;

  static RequetePilote from(const policy::Grant& grant, const policy::Operation& op,
                            json office_helper);
  // The compact JSON object, keys sorted, followed by "\n".
  std::string line() const;
};

// A mission reply: one JSON value, handed back unchanged as the action's value.
using ReponsePilote = json;

// Longest reply line accepted, its "\n" included.
inline constexpr std::size_t kMaxReplyBytes = 128000;

// Seconds a worker request may take: 215 for the Excel macro, 180 for the other Office actions,
// 900 for the long ones (deployment, browser MCP, local MCP servers), 30 for everything else.
std::uint64_t worker_deadline(std::string_view action);

// The Node.js runtime next to the executable.
std::expected<std::filesystem::path, std::string> node(app::App& app);

// A path among the application's resources, without a Windows verbatim prefix.
std::expected<std::filesystem::path, std::string> resource(app::App& app,
                                                           const std::filesystem::path& relative);

// `node --max-old-space-size=128 sidecar/worker.mjs` from the resources, standard input and
// output piped, in a new process group of its own.
std::expected<process::Command, std::string> worker_command(app::App& app, process::Stdio errors);

// One line from the worker's output (through "\n", or to its end; empty at the end), refused
// when it is not valid UTF-8.
std::expected<std::string, std::string> read_reply_line(process::LineReader& output);

// Starts a detached thread that keeps the tail of `stream` (a child's standard error) in the
// returned string until the stream ends or holds invalid UTF-8.
std::shared_ptr<Guarded<std::string>> suivre_erreurs(process::Fd stream);

// Appends one line of standard error (without its line end) and a "\n" to the tail, keeping the
// last 3000 bytes, cut at a character start, once it passes 4000.
void keep_tail(std::string& tail, std::string_view line);

// The failure text of a worker that gave no usable reply: whether it has ended and how, the
// reason, and the last 1500 characters of its standard error. Waits 200 ms first, so that a
// dying worker has ended and written its last words.
std::string pilote_arrete(Worker& worker, std::string_view raison);

// Sends the operation to the mission's worker, starting one when needed, and returns its reply.
// `grant` is the dispatcher's copy of the grant; the live grant is judged again before the request
// is written. Locks `State.worker` for the whole request; `State.grant` and `State.jobs` inside.
std::expected<ReponsePilote, std::string> demander_pilote(app::App& app, State& state,
                                                          const policy::Grant& grant,
                                                          const policy::Operation& op);
