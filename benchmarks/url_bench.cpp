// URL parsing against Node's `new URL()` on the same 10,000 URLs: a deterministic, realistic mix
// of ASCII hosts with paths and queries, credentials and ports, IPv4, IPv6, international names,
// text to percent-encode and a few other schemes. Node is timed in a child process between blocks
// of C++ rounds, so that both sides see the same machine however busy it gets.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "median.h"
#include "platform/url.h"
#include "support/temp_dir.h"

namespace {

constexpr std::size_t kUrlCount = 10000;

// A fixed xorshift generator, so that every run and every machine sees the same URLs.
class Dice {
 public:
  std::uint32_t below(std::uint32_t n) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<std::uint32_t>(state_ % n);
  }
  template <std::size_t N>
  const char* pick(const char* const (&choices)[N]) {
    return choices[below(N)];
  }

 private:
  std::uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

constexpr const char* kWords[] = {"api",   "v1",    "users", "docs",  "search", "static",
                                  "img",   "index", "blog",  "2024",  "items",  "settings",
                                  "login", "media", "css",   "assets"};
constexpr const char* kDomains[] = {
    "example.com",    "www.example.org",          "cdn.example.net",
    "api.github.com", "docs.python.org",          "news.ycombinator.com",
    "LOCALHOST",      "Sub.Domain.Example.CO.UK", "static.wikimedia.org"};
constexpr const char* kInternational[] = {"münchen.de",       "bücher.example", "例え.テスト",
                                          "правительство.рф", "xn--n3h.net",    "faß.de",
                                          "καλημέρα.gr",      "日本語.jp"};
constexpr const char* kEncoded[] = {"a b",     "caf%C3%A9", "été",   "\"quoted\"", "x<y>",
                                    "{brace}", "100%",      "a`b^c", "naïve"};

std::string path(Dice& dice) {
  std::string out;
  for (std::uint32_t i = 0, n = 1 + dice.below(4); i < n; ++i)
    out += std::string("/") + dice.pick(kWords);
  if (dice.below(3) == 0) out += "/" + std::to_string(dice.below(100000));
  if (dice.below(4) == 0) out += ".html";
  return out;
}

std::string query(Dice& dice) {
  std::string out = "?";
  for (std::uint32_t i = 0, n = 1 + dice.below(3); i < n; ++i) {
    if (i > 0) out += '&';
    out += std::string(dice.pick(kWords)) + "=" + std::to_string(dice.below(1000));
  }
  return out;
}

std::string one_url(Dice& dice) {
  const std::uint32_t kind = dice.below(100);
  if (kind < 45)
    return std::string("https://") + dice.pick(kDomains) + path(dice) +
           (dice.below(2) ? query(dice) : "") + (dice.below(5) == 0 ? "#section" : "");
  if (kind < 55)
    return std::string("http://user:secret@") + dice.pick(kDomains) + ":" +
           std::to_string(1024 + dice.below(60000)) + path(dice);
  if (kind < 65)
    return "http://" + std::to_string(dice.below(256)) + "." + std::to_string(dice.below(256)) +
           "." + std::to_string(dice.below(256)) + "." + std::to_string(dice.below(256)) + ":8080" +
           path(dice) + query(dice);
  if (kind < 70) {
    std::ostringstream host;
    host << std::hex << "[2001:db8::" << dice.below(0x10000) << ":" << dice.below(0x10000) << "]";
    return "https://" + host.str() + path(dice);
  }
  if (kind < 78)
    return std::string("https://") + dice.pick(kInternational) + path(dice) +
           (dice.below(2) ? query(dice) : "");
  if (kind < 88)
    return std::string("https://") + dice.pick(kDomains) + "/" + dice.pick(kEncoded) + path(dice) +
           "?q=" + dice.pick(kEncoded) + "#" + dice.pick(kEncoded);
  if (kind < 92) return "file:///home/user" + path(dice);
  if (kind < 95) return "wss://" + std::string(dice.pick(kDomains)) + "/socket" + query(dice);
  if (kind < 98) return "mailto:someone" + std::to_string(dice.below(1000)) + "@example.com";
  return std::string("https://") + dice.pick(kDomains) + "/a/./b/../c" + path(dice);
}

const std::vector<std::string>& urls() {
  static const std::vector<std::string> all = [] {
    Dice dice;
    std::vector<std::string> out;
    out.reserve(kUrlCount);
    while (out.size() < kUrlCount)
      out.push_back(one_url(dice));
    return out;
  }();
  return all;
}

constexpr int kBlocks = 5;
constexpr int kRoundsPerBlock = 30;

// Node's nanoseconds per URL in the median of `rounds` rounds, or a negative value when it could
// not be measured.
double node_ns_per_url(int rounds) {
  TempDir folder;
  const auto list = folder / "urls.txt";
  {
    std::ofstream out(list);
    for (const auto& u : urls())
      out << u << '\n';
  }
  const std::string command = "node '" ZELTO_SOURCE_DIR "/benchmarks/url_bench.mjs' '" +
                              list.string() + "' " + std::to_string(rounds);
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return -1;
  double ns = -1;
  if (std::fscanf(pipe.get(), "%lf", &ns) != 1) return -1;
  return ns;
}

void BM_Parse10000Urls(benchmark::State& state) {
  const auto& all = urls();
  for (const auto& u : all) {
    if (!url::parse(u)) {
      state.SkipWithError(("the mix holds an invalid URL: " + u).c_str());
      return;
    }
  }
  // Median rounds on both sides, as a round that another process slowed down does not count.
  std::vector<double> rounds;
  std::vector<double> node_blocks;
  for (auto _ : state) {
    if (rounds.size() % kRoundsPerBlock == 0) {
      state.PauseTiming();
      node_blocks.push_back(node_ns_per_url(kRoundsPerBlock));
      state.ResumeTiming();
      if (node_blocks.back() <= 0) {
        state.SkipWithError("node could not be timed");
        return;
      }
    }
    const auto start = std::chrono::steady_clock::now();
    for (const auto& u : all)
      benchmark::DoNotOptimize(url::parse(u));
    rounds.push_back(
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
  }
  const double ours = median(rounds) / static_cast<double>(all.size());
  const double node = median(node_blocks);
  state.counters["ns_per_url"] = ours;
  state.counters["node_ns_per_url"] = node;
  state.counters["ratio"] = ours / node;
}
BENCHMARK(BM_Parse10000Urls)->Iterations(kBlocks* kRoundsPerBlock)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
