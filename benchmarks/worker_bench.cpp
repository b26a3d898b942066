// Worker round trips measured from the client: a warm read of a small file, the first action of a
// mission (node started), and listings of a folder of 10000 files.

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>

#include "execution/worker.h"
#include "execution/worker_resources.h"
#include "platform/uuid.h"
#include "support/scripted_app.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Mission {
  Mission() : app(folder / "app"), state(State::create("https://ide.example")) {
    fs::create_directories(racine / "grand");
    app.set_resources(worker_test::real_resources(folder / "resources"));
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

void BM_WarmRead1KiB(benchmark::State& bench) {
  Mission& m = mission();
  m.ask("files.read", {{"path", "petit.txt"}}, bench);
  for (auto _ : bench)
    benchmark::DoNotOptimize(m.ask("files.read", {{"path", "petit.txt"}}, bench));
}
BENCHMARK(BM_WarmRead1KiB)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Mostly Node's own start. Node reads the whole bundle named by NODE_EXTRA_CA_CERTS at every
// start, which some machines set for all processes: compare with it unset.
void BM_FirstActionOfAMission(benchmark::State& bench) {
  Mission& m = mission();
  for (auto _ : bench) {
    bench.PauseTiming();
    m.state.worker->set(nullptr);
    m.renew();
    bench.ResumeTiming();
    benchmark::DoNotOptimize(m.ask("files.read", {{"path", "petit.txt"}}, bench));
  }
}
BENCHMARK(BM_FirstActionOfAMission)->UseRealTime()->Unit(benchmark::kMillisecond);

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

BENCHMARK_MAIN();
