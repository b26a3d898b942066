// The heartbeat tick's own work (pending journals, remembered folders, the heartbeat body) on a
// backups root of 100 or 10,000 mission folders whose journals hold changes or are empty, against
// its floor in the same run: reading the bytes of the files that a tick without memory reads.
// Nothing changes between ticks, as in a mission folder nobody is working in.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "execution/journal_en_attente.h"
#include "link/bridge.h"
#include "link/loop.h"
#include "link/messages.h"
#include "median.h"
#include "platform/files.h"
#include "platform/uuid.h"
#include "policy/autorisations.h"
#include "support/scripted_app.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kAccount = "u-bench";

// A journal as the worker leaves it after a few changes.
json journal_entries() {
  json entrees = json::array();
  const std::array<const char*, 5> ops = {"creation", "modification", "move", "delete", "copy"};
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const std::string name = "rapport-" + std::to_string(i) + ".docx";
    entrees.push_back({{"op", ops[i]},
                       {"path", "documents/" + name},
                       {"from", i == 2 ? json("brouillons/" + name) : json(nullptr)},
                       {"to", i == 2 ? json("documents/" + name) : json(nullptr)},
                       {"copy", "copies/" + uuid::new_v4()},
                       {"id", uuid::new_v4()},
                       {"date", "2026-12-17T10:00:0" + std::to_string(i) + ".000Z"}});
  }
  return entrees;
}

class Backups {
 public:
  Backups(int folders, bool pending) : app_(dir_.path()), state_(State::create("https://ide")) {
    state_.user_id->set(kAccount);
    const fs::path root = dir_ / "local" / "sauvegardes";
    const fs::path projets = dir_ / "projets";
    for (int i = 0; i < folders; ++i) {
      const std::string mission = uuid::new_v4();
      const fs::path folder = root / mission;
      fs::create_directories(folder);
      const std::string racine = (projets / ("projet-" + std::to_string(i))).string();
      write(folder / "meta.json", jsonio::compact(json{{"accountId", kAccount},
                                                       {"at", 1797500000 + i},
                                                       {"mission", mission},
                                                       {"perimetre", "dossier"},
                                                       {"root", racine}}));
      const json entrees = pending ? journal_entries() : json::array();
      write(folder / "journal.json", jsonio::compact(json{{"entrees", entrees}}));
      folders_.push_back(folder);
    }
    std::vector<autorisations::Autorisation> remembered;
    for (int i = 0; i < 5; ++i) {
      const fs::path racine = projets / ("dossier-" + std::to_string(i));
      fs::create_directories(racine);
      remembered.push_back({.racine = racine,
                            .label = autorisations::libelle(racine),
                            .files = true,
                            .documents = i % 2 == 0,
                            .origins = {"https://exemple.fr"}});
    }
    const auto dossier = bridge::dossier_autorisations(app_);
    if (dossier) (void)autorisations::ecrire(*dossier, kAccount, remembered);
    if (dossier) autorisations_file_ = autorisations::chemin(*dossier, kAccount);
    pending_ = pending;
  }

  // What the link loop does between reading the grant and posting: the body's bytes.
  std::size_t tick() {
    bridge::write_heartbeat(app_, state_, state_.availability->get(), {}, text_);
    return text_.body.size();
  }

  // The files a tick without memory reads, read whole into one buffer and nothing more.
  std::size_t floor() const {
    std::size_t total = read(autorisations_file_);
    for (const auto& folder : folders_) {
      total += read(folder / "journal.json");
      if (pending_) total += read(folder / "meta.json");
    }
    return total;
  }

 private:
  static void write(const fs::path& path, const std::string& bytes) {
    (void)files::write_atomic(path, bytes);
  }

  static std::size_t read(const fs::path& path) {
    static std::array<char, 65536> buffer;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    std::size_t total = 0;
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;)
      total += static_cast<std::size_t>(n);
    ::close(fd);
    return total;
  }

  TempDir dir_;
  ScriptedApp app_;
  State state_;
  std::vector<fs::path> folders_;
  fs::path autorisations_file_;
  bool pending_ = false;
  bridge::HeartbeatText text_;  // kept from one tick to the next, as the loop keeps it
};

template <typename F>
double milliseconds(F&& work) {
  const auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(work());
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Rounds alternate between the tick and its floor, so that both see the same machine; the
// medians are reported, so that a round another process slowed down does not count.
void BM_Tick(benchmark::State& bench) {
  const int folders = static_cast<int>(bench.range(0));
  const bool pending = bench.range(1) != 0;
  Backups backups(folders, pending);
  if (backups.tick() == 0) {
    bench.SkipWithError("no heartbeat body");
    return;
  }
  backups.floor();
  std::vector<double> ticks;
  std::vector<double> floors;
  for (auto _ : bench) {
    ticks.push_back(milliseconds([&] { return backups.tick(); }));
    floors.push_back(milliseconds([&] { return backups.floor(); }));
  }
  const double tick = median(ticks);
  const double floor = median(floors);
  bench.counters["tick_ms"] = tick;
  bench.counters["floor_ms"] = floor;
  bench.counters["ratio"] = tick / floor;
}
BENCHMARK(BM_Tick)
    ->ArgNames({"folders", "pending"})
    ->Args({100, 1})
    ->Args({100, 0})
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tick)
    ->ArgNames({"folders", "pending"})
    ->Args({10000, 1})
    ->Args({10000, 0})
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
