// Capture throughput of a terminal command against the floor of the same bytes piped through
// `cat` to /dev/null, and the peak memory of this process. The two alternate round by round and
// their medians are compared, so that a busy machine weighs on both alike.
// Usage: terminal_bench [bytes] [rounds]   (default: 1 GiB, 5 rounds)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "execution/terminal_launch.h"
#include "median.h"
#include "platform/process.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// VmHWM of this process; getrusage would report a parent's peak carried across exec.
long peak_resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

// The floor: the same bytes through one pipe into `cat`, which keeps nothing.
double floor_run(const std::string& producer) {
  process::Command command;
  command.program = "/bin/sh";
  command.args = {"-c", producer + " | cat > /dev/null"};
  const auto start = Clock::now();
  auto child = process::spawn(command);
  if (!child) return -1;
  (void)child->wait();
  return seconds_since(start);
}

double captured(const std::string& producer) {
  const auto start = Clock::now();
  auto launched =
      terminal::lancer(terminal::Shell::Bash, producer, std::filesystem::current_path(), 240000);
  if (!launched) return -1;
  (void)launched->child.wait();
  while (true) {
    {
      std::lock_guard lock(launched->tampon->mutex);
      if (launched->tampon->lecteurs_finis >= 2) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned long long bytes = argc > 1 ? std::stoull(argv[1]) : (1ULL << 30);
  const int rounds = argc > 2 ? std::max(1, std::stoi(argv[2])) : 5;
  const std::string producer = "head -c " + std::to_string(bytes) + " /dev/zero";
  const long peak_before = peak_resident_kib();
  // A warm-up run of each, so neither pays for the first start of the shell and head.
  floor_run(producer);
  captured(producer);
  std::vector<double> floors;
  std::vector<double> projects;
  for (int round = 0; round < rounds; ++round) {
    floors.push_back(floor_run(producer));
    projects.push_back(captured(producer));
  }
  const double floor = median(floors);
  const double project = median(projects);
  const double mib = static_cast<double>(bytes) / (1 << 20);
  std::printf("floor (%s | cat > /dev/null): %8.3f s  %9.1f MiB/s\n", producer.c_str(), floor,
              mib / floor);
  std::printf("terminal::lancer capture         : %8.3f s  %9.1f MiB/s\n", project, mib / project);
  std::vector<double> ratios;
  for (int round = 0; round < rounds; ++round)
    ratios.push_back(projects[round] / floors[round]);
  const auto [lowest, highest] = std::minmax_element(ratios.begin(), ratios.end());
  std::printf("ratio (project / floor time)     : %.2f  (medians of %d rounds; %.2f to %.2f)\n",
              project / floor, rounds, *lowest, *highest);
  std::printf("peak resident memory (VmHWM)     : %ld KiB (%ld KiB before the runs)\n",
              peak_resident_kib(), peak_before);
  return 0;
}
