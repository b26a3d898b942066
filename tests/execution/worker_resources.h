#pragma once

// Resource folders for tests that run the worker program: `node` links to the machine's Node.js,
// and `sidecar/worker.mjs` is the repository's worker or a stand-in script written by the test.

#include <expected>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "execution/terminal_launch.h"

namespace worker_test {

namespace fs = std::filesystem;

inline void link_node(const fs::path& folder) {
  fs::create_directories(folder);
  const auto machine_node = terminal::dans_le_path("node");
  if (machine_node) fs::create_symlink(fs::canonical(*machine_node), folder / "node");
}

// The error of an outcome, or a text that says it succeeded, so that a test can compare errors
// without touching the error of a success.
template <class T>
std::string error_of(const std::expected<T, std::string>& outcome) {
  return outcome ? "<succeeded>" : outcome.error();
}

// The real worker of the repository.
inline fs::path real_resources(const fs::path& folder) {
  link_node(folder);
  fs::create_directory_symlink(fs::path(ZELTO_SOURCE_DIR) / "sidecar", folder / "sidecar");
  return folder;
}

// A stand-in worker: `script` becomes sidecar/worker.mjs.
inline fs::path fake_resources(const fs::path& folder, std::string_view script) {
  link_node(folder);
  fs::create_directories(folder / "sidecar");
  std::ofstream(folder / "sidecar" / "worker.mjs") << script;
  return folder;
}

// A stand-in that reads requests and does what each request's "args" ask:
//   "stderr": text written to standard error first; "exit": the status to exit with, unanswered;
//   "marker": a file created once the request has arrived; "hang": never answer;
//   "raw": the reply line as is; "size": a valid reply line of exactly that many bytes with its
//   newline; "echo": {"ok": true, "request": the request}; otherwise "reply" (default {"ok":
//   true}).
inline constexpr std::string_view kScriptedWorker = R"js(
import fs from 'node:fs';
import readline from 'node:readline';
const lines = readline.createInterface({ input: process.stdin });
const written = (stream, text) => new Promise((resolve) => stream.write(text, resolve));
for await (const line of lines) {
  const req = JSON.parse(line);
  const args = req.args ?? {};
  if (typeof args.stderr === 'string') await written(process.stderr, args.stderr);
  if (typeof args.exit === 'number') process.exit(args.exit);
  if (typeof args.marker === 'string') fs.writeFileSync(args.marker, String(process.pid));
  if (args.hang) continue;
  let reply;
  if (typeof args.raw === 'string') reply = args.raw;
  else if (typeof args.size === 'number') {
    const frame = '{"ok":true,"pad":""}';
    reply = '{"ok":true,"pad":"' + 'x'.repeat(args.size - 1 - frame.length) + '"}';
  } else if (args.echo) reply = JSON.stringify({ ok: true, request: req });
  else reply = JSON.stringify(args.reply ?? { ok: true, pid: process.pid });
  await written(process.stdout, reply + '\n');
}
)js";

// A stand-in that answers the first request with `reply` (nothing when empty, then it exits) and
// then serves nothing more until its input closes.
inline std::string answering_once(std::string_view reply) {
  std::string script = R"js(
import readline from 'node:readline';
const lines = readline.createInterface({ input: process.stdin });
lines.once('line', () => {
  const reply = )js";
  script += "'" + std::string(reply) + "'";
  script += R"js(;
  if (reply === '') process.exit(0);
  process.stdout.write(reply + '\n');
});
)js";
  return script;
}

// A stand-in that reads everything and never answers.
inline constexpr std::string_view kSilentWorker = R"js(
process.stdin.resume();
setInterval(() => {}, 1000);
)js";

}  // namespace worker_test
