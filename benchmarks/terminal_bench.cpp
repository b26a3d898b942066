// Capture throughput of a terminal command against a plain pipe loop, and the memory it costs.
// Usage: terminal_bench [bytes]   (default: 1 GiB)

#include <sys/resource.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "execution/terminal_launch.h"
#include "platform/process.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The same command read by one loop of 8192-byte reads, keeping nothing.
double plain_loop(const std::string& command) {
  process::Command spawn;
  spawn.program = "/bin/sh";
  spawn.args = {"-c", command};
  spawn.out = process::Stdio::pipe;
  const auto start = Clock::now();
  auto child = process::spawn(spawn);
  if (!child) return -1;
  std::array<char, 8192> buffer;
  while (true) {
    const auto n = process::read_some(child->out, buffer);
    if (!n || *n == 0) break;
  }
  (void)child->wait();
  return seconds_since(start);
}

double captured(const std::string& command) {
  const auto start = Clock::now();
  auto launched =
      terminal::lancer(terminal::Shell::Bash, command, std::filesystem::current_path(), 240000);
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
  const std::string command = "head -c " + std::to_string(bytes) + " /dev/zero";
  const long rss_before = peak_rss_kib();
  // A warm-up run of each, so neither pays for the first start of the shell and head.
  plain_loop(command);
  captured(command);
  const double plain = plain_loop(command);
  const double lance = captured(command);
  const double mib = static_cast<double>(bytes) / (1 << 20);
  std::printf("plain pipe loop : %8.3f s  %9.1f MiB/s\n", plain, mib / plain);
  std::printf("terminal::lancer: %8.3f s  %9.1f MiB/s\n", lance, mib / lance);
  std::printf("ratio (captured / plain throughput): %.2f\n", plain / lance);
  std::printf("peak resident memory: %ld KiB (%ld KiB before the runs)\n", peak_rss_kib(),
              rss_before);
  return 0;
}
