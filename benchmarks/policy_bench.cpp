// The gate and the command screening run for every mission action, several times each.

#include <benchmark/benchmark.h>

#include <filesystem>

#include "policy/gate.h"
#include "policy/screening.h"
#include "support/temp_dir.h"

namespace {

policy::Grant bench_grant(const std::filesystem::path& root) {
  policy::Grant grant;
  grant.mission = "m";
  grant.racine = root;
  grant.deadline = std::chrono::steady_clock::now() + std::chrono::hours(24);
  grant.files = grant.terminal = true;
  return grant;
}

void GateFilesRead(benchmark::State& state) {
  TempDir folder;
  std::filesystem::create_directories(folder / "src" / "module");
  const auto grant = bench_grant(folder.path());
  const policy::Operation op{"m", "files.read", {{"path", "src/module/fichier.txt"}}};
  for (auto _ : state)
    benchmark::DoNotOptimize(grant.authorize(op));
}
BENCHMARK(GateFilesRead);

void GateTerminalRun(benchmark::State& state) {
  TempDir folder;
  const auto grant = bench_grant(folder.path());
  std::string command = "npm run build && ";
  while (command.size() < 2000)
    command += "echo étape suivante && ";
  command.resize(2000);
  const policy::Operation op{"m", "terminal.run", {{"command", command}}};
  for (auto _ : state)
    benchmark::DoNotOptimize(grant.authorize(op));
}
BENCHMARK(GateTerminalRun);

void ScreenLongCommand(benchmark::State& state) {
  std::string command;
  while (command.size() < 8000)
    command += "git status && ls -la ./src/Composants && ";
  command.resize(8000);
  for (auto _ : state)
    benchmark::DoNotOptimize(policy::mentionne_hors_perimetre(command));
}
BENCHMARK(ScreenLongCommand);

}  // namespace

BENCHMARK_MAIN();
