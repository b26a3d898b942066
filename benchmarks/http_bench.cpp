// The client's CPU time per heartbeat round trip to the IDE simulator over HTTPS, trusting a CA
// bundle the size of the system's (the system bundle with the simulator's CA appended), against
// its floor in the same run: a bare libcurl loop posting the same body on one kept connection.
// Only this process's CPU time counts (the simulator is another process). Rounds alternate
// between the two, and the medians are compared, so that a busy machine weighs on both alike.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "link/ide_api.h"
#include "link/messages.h"
#include "median.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/uuid.h"
#include "policy/state.h"
#include "support/simulator_process.h"

namespace {

constexpr int kTripsPerRound = 20;

double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Microseconds of this process's CPU time per call of `trip`, over one round.
template <typename F>
double cpu_microseconds_per_trip(F&& trip) {
  const double start = cpu_seconds();
  for (int i = 0; i < kTripsPerRound; ++i)
    benchmark::DoNotOptimize(trip());
  return (cpu_seconds() - start) * 1e6 / kTripsPerRound;
}

// The floor: one libcurl handle, its options set once, posting the body again and again.
class BareLoop {
 public:
  BareLoop(const std::string& url, std::string bundle, const std::string& cookie,
           const std::string& body)
      : easy_(curl_easy_init()), bundle_(std::move(bundle)) {
    blob_ = {bundle_.data(), bundle_.size(), CURL_BLOB_NOCOPY};
    headers_ = curl_slist_append(headers_, "Content-Type: application/json");
    headers_ = curl_slist_append(headers_, "Expect:");
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_CAINFO_BLOB, &blob_);
    curl_easy_setopt(easy_, CURLOPT_COOKIE, cookie.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &answer_);
    curl_easy_setopt(
        easy_, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
          static_cast<std::string*>(out)->append(data, size * count);
          return size * count;
        });
  }
  ~BareLoop() {
    curl_easy_cleanup(easy_);
    curl_slist_free_all(headers_);
  }
  BareLoop(const BareLoop&) = delete;
  BareLoop& operator=(const BareLoop&) = delete;

  bool trip() {
    answer_.clear();
    long status = 0;
    return curl_easy_perform(easy_) == CURLE_OK &&
           curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
  }

 private:
  CURL* easy_;
  std::string bundle_;
  curl_blob blob_{};
  curl_slist* headers_ = nullptr;
  std::string answer_;
};

void BM_HeartbeatRoundTrip(benchmark::State& bench) {
  auto simulator = IdeSimulator::start();
  auto jar = http::CookieJar::create();
  if (!simulator || !jar) {
    bench.SkipWithError("no simulator or no cookie jar");
    return;
  }
  auto client = http::Client::build(*jar, (*simulator)->ca());
  auto system = files::read_all("/etc/ssl/certs/ca-certificates.crt");
  auto ca = files::read_all((*simulator)->ca());
  if (!client || !system || !ca) {
    bench.SkipWithError("no client or no CA bundle");
    return;
  }
  const std::string base = (*simulator)->base();
  const auto signed_in = (*client)->post(base + "/__control/sessions", {{"userId", "u-bench"}});
  if (!signed_in) {
    bench.SkipWithError(("sign-in: " + signed_in.error()).c_str());
    return;
  }
  const std::string cookie = signed_in->value("cookie", "");
  if (!(*jar)->store(base + "/ide", cookie + "; Path=/; Secure; HttpOnly")) {
    bench.SkipWithError("the cookie does not fit the jar");
    return;
  }
  State state = State::create(base, *client, *jar);
  Battement battement;
  battement.connection_id = uuid::new_v4();
  const std::string body = battement.body();
  BareLoop bare(base + std::string(ide_api::kControlPath), *system + "\n" + *ca, cookie, body);
  const auto heartbeat = [&] { return ide_api::post_heartbeat(state, body).has_value(); };
  if (!heartbeat() || !bare.trip()) {
    bench.SkipWithError("a heartbeat failed");
    return;
  }

  std::vector<double> trips;
  std::vector<double> floors;
  for (auto _ : bench) {
    trips.push_back(cpu_microseconds_per_trip(heartbeat));
    floors.push_back(cpu_microseconds_per_trip([&] { return bare.trip(); }));
  }
  const double trip = median(trips);
  const double floor = median(floors);
  bench.counters["heartbeat_cpu_us"] = trip;
  bench.counters["floor_cpu_us"] = floor;
  bench.counters["ratio"] = trip / floor;
}
BENCHMARK(BM_HeartbeatRoundTrip)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
