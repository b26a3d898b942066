// Worker round trips measured from the client: a warm read of a small file against a bare Node
// echo loop over the same pipes, the first action of a mission (node started) against `node -e 0`,
// and listings of a folder of 10000 files. Each comparison alternates its two sides round by round
// and reports their medians, so that both see the same machine.
//
// Node reads the whole bundle named by NODE_EXTRA_CA_CERTS at every start, which some machines set
// for all processes: the run's context says whether it is set; compare with it unset
// (`env -u NODE_EXTRA_CA_CERTS`).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "execution/worker.h"
#include "execution/worker_resources.h"
#include "median.h"
#include "platform/uuid.h"
#include "support/scripted_app.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Mission {
  // `echo_worker`: the bare echo loop stands in for the worker, leaving the client's own work.
  explicit Mission(bool echo_worker = false)
      : app(folder / "app"), state(State::create("https://ide.example")) {
    fs::create_directories(racine / "grand");
    if (echo_worker) {
      std::ifstream script(ZELTO_SOURCE_DIR "/benchmarks/worker_echo.mjs");
      const std::string text((std::istreambuf_iterator<char>(script)), {});
      app.set_resources(worker_test::fake_resources(folder / "resources", text));
    } else {
      app.set_resources(worker_test::real_resources(folder / "resources"));
    }
    std::ofstream(racine / "petit.txt") << std::string(1024, 'a');
    for (int i = 0; i < 10000; ++i)
      std::ofstream(racine / "grand" / ("f" + std::to_string(i)));
    renew();
  }

  void renew() {
    GrantRequest request;
    request.files = true;
    grant = policy::Grant::from_request(request, uuid::new_v4(), racine, folder / "backups", {},
                                        std::chrono::steady_clock::now() + 24h);
    state.grant->set(grant);
  }

  json ask(const std::string& action, json args, benchmark::State& bench) {
    auto reply = demander_pilote(app, state, grant, {grant.mission, action, std::move(args)});
    if (!reply) {
      bench.SkipWithError(reply.error().c_str());
      return nullptr;
    }
    return *reply;
  }

  TempDir folder;
  fs::path racine = folder / "racine";
  ScriptedApp app;
  State state;
  policy::Grant grant;
};

Mission& mission() {
  static Mission shared;
  return shared;
}

template <typename F>
double microseconds(F&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
      .count();
}

void report(benchmark::State& bench, const std::vector<double>& ours,
            const std::vector<double>& floor, const char* floor_name) {
  if (ours.empty() || floor.empty()) return;
  bench.counters["us"] = median(ours);
  bench.counters[floor_name] = median(floor);
  bench.counters["ratio"] = median(ours) / median(floor);
}

// A bare Node echo loop started like the worker, answering one line per line; `node_args` come
// before the script.
class Echo {
 public:
  explicit Echo(app::App& app, const std::vector<std::string>& node_args = {}) {
    auto program = node(app);
    if (!program) return;
    process::Command command;
    command.program = *program;
    command.args = node_args;
    command.args.push_back(ZELTO_SOURCE_DIR "/benchmarks/worker_echo.mjs");
    command.in = process::Stdio::pipe;
    command.out = process::Stdio::pipe;
    command.err = process::Stdio::null;
    start(command);
  }
  ~Echo() {
    if (!child_) return;
    (void)child_->kill();
    (void)child_->wait();
  }

  bool round_trip(const std::string& line) {
    if (!output_ || !process::write_all(input_, line)) return false;
    const auto reply = output_->read_line();
    return reply && !reply->empty();
  }

 private:
// GCC 12 follows the moved-from child's descriptors (-1) into the result's error string and warns
// of freeing a non-heap object on a branch that never runs.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
  void start(const process::Command& command) {
    auto spawned = process::spawn(command);
    if (!spawned) return;
    input_ = std::move(spawned->in);
    output_.emplace(std::move(spawned->out));
    child_.emplace(std::move(*spawned));
  }
#pragma GCC diagnostic pop

  std::optional<process::Child> child_;
  process::Fd input_;
  std::optional<process::LineReader> output_;
};

bool node_e_0(app::App& app) {
  auto program = node(app);
  if (!program) return false;
  process::Command command;
  command.program = *program;
  command.args = {"-e", "0"};
  command.in = process::Stdio::pipe;
  command.out = process::Stdio::pipe;
  command.err = process::Stdio::pipe;
  auto child = process::spawn(command);
  return child && child->wait();
}

// A warm 1 KiB "files.read" of `m` against the same request line echoed by a bare Node loop.
void warm_read_against_echo(benchmark::State& bench, Mission& m, const char* missing) {
  const policy::Operation op{m.grant.mission, "files.read", {{"path", "petit.txt"}}};
  const std::string request = RequetePilote::from(m.grant, op, nullptr).line();
  Echo echo(m.app);
  if (!echo.round_trip(request) || m.ask("files.read", op.args, bench).is_null()) {
    bench.SkipWithError(missing);
    return;
  }
  std::vector<double> ours;
  std::vector<double> floor;
  for (auto _ : bench) {
    ours.push_back(microseconds([&] { m.ask("files.read", op.args, bench); }));
    floor.push_back(microseconds([&] { echo.round_trip(request); }));
  }
  report(bench, ours, floor, "echo_us");
}

void BM_WarmRead1KiB(benchmark::State& bench) {
  warm_read_against_echo(bench, mission(), "no echo or no worker");
}
BENCHMARK(BM_WarmRead1KiB)->UseRealTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

// The client's own share: the same request through `demander_pilote` to the echo loop.
void BM_ClientAgainstEcho(benchmark::State& bench) {
  static Mission m(true);
  warm_read_against_echo(bench, m, "no echo");
}
BENCHMARK(BM_ClientAgainstEcho)->UseRealTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_FirstActionOfAMission(benchmark::State& bench) {
  Mission& m = mission();
  std::vector<double> ours;
  std::vector<double> floor;
  for (auto _ : bench) {
    m.state.worker->set(nullptr);
    m.renew();
    ours.push_back(microseconds([&] { m.ask("files.read", {{"path", "petit.txt"}}, bench); }));
    floor.push_back(microseconds([&] { node_e_0(m.app); }));
  }
  report(bench, ours, floor, "node_e_0_us");
}
BENCHMARK(BM_FirstActionOfAMission)->UseRealTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// Node's own share of a first action: the echo loop started with the worker's options, from
// spawn to its first reply, against `node -e 0`, and the same echo without the heap option. That
// option alone makes Node compile the built-in modules an ES module entry needs (its module
// loader, the streams of the standard pipes) without their embedded code cache.
void BM_FirstEchoWithWorkerOptions(benchmark::State& bench) {
  static const std::vector<std::string> kWorkerOptions{"--max-old-space-size=128"};
  static const std::vector<std::string> kNoOptions;
  Mission& m = mission();
  const policy::Operation op{m.grant.mission, "files.read", {{"path", "petit.txt"}}};
  const std::string request = RequetePilote::from(m.grant, op, nullptr).line();
  const auto first_reply = [&](const std::vector<std::string>& options) {
    std::optional<Echo> echo;  // ended after the measure, as the worker is
    return microseconds([&] {
      echo.emplace(m.app, options);
      if (!echo->round_trip(request)) bench.SkipWithError("no echo");
    });
  };
  std::vector<double> ours;
  std::vector<double> floor;
  std::vector<double> without_option;
  for (auto _ : bench) {
    ours.push_back(first_reply(kWorkerOptions));
    floor.push_back(microseconds([&] { node_e_0(m.app); }));
    without_option.push_back(first_reply(kNoOptions));
  }
  report(bench, ours, floor, "node_e_0_us");
  if (!without_option.empty()) bench.counters["without_option_us"] = median(without_option);
}
BENCHMARK(BM_FirstEchoWithWorkerOptions)
    ->UseRealTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

void BM_List10000FilesOnePage(benchmark::State& bench) {
  Mission& m = mission();
  m.ask("files.list", {{"path", "grand"}, {"limit", 2000}}, bench);
  for (auto _ : bench) {
    benchmark::DoNotOptimize(m.ask("files.list", {{"path", "grand"}, {"limit", 2000}}, bench));
  }
}
BENCHMARK(BM_List10000FilesOnePage)->UseRealTime()->Unit(benchmark::kMillisecond);

// Every page, as an agent would fetch the whole folder.
void BM_List10000FilesAllPages(benchmark::State& bench) {
  Mission& m = mission();
  std::int64_t pages = 0;
  for (auto _ : bench) {
    json offset = 0;
    while (!offset.is_null()) {
      const json page =
          m.ask("files.list", {{"path", "grand"}, {"limit", 2000}, {"offset", offset}}, bench);
      if (page.is_null()) return;
      offset = page["result"]["nextOffset"];
      ++pages;
    }
  }
  bench.counters["pages"] =
      benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_List10000FilesAllPages)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const char* bundle = std::getenv("NODE_EXTRA_CA_CERTS");
  benchmark::AddCustomContext("NODE_EXTRA_CA_CERTS", bundle != nullptr ? bundle : "(unset)");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
