#include "link/presence.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "execution/job.h"
#include "execution/terminal.h"
#include "link/ide_api.h"
#include "link/messages.h"

void presence(State& state) {
  if (!state.connecte->get()) return;
  ide_api::post_presence(state, RapportPresence::from_state(state));
}

void stop(State& state) {
  // The old grant is destroyed outside its lock.
  static_cast<void>(state.grant->exchange(std::nullopt));
  state.commandes_pc->set(0);
  state.terminal_pour_mission->set(std::nullopt);
  state.jobs->with([](std::vector<std::shared_ptr<job::Job>>& jobs) {
    // Kill each group explicitly: another holder of the same job would keep it alive.
    for (auto& job : jobs) {
      if (job) job->kill();
      job.reset();
    }
    jobs.clear();
  });
  state.fonds->with(
      [](std::map<std::string, std::shared_ptr<terminal::Fond>>& fonds) { fonds.clear(); });
}

void cancel(State& state) {
  stop(state);
  const auto session = state.session_mission->exchange(std::nullopt);
  if (session) ide_api::post_cancel(state, *session);
}

bool grant_must_end(const policy::Grant& grant, std::chrono::steady_clock::time_point now) {
  return !grant_live(grant, now) || !grant.availability.now_allowed();
}

bool watch_grant_once(State& state) {
  const auto now = std::chrono::steady_clock::now();
  const bool must_end = state.grant->with([&](const std::optional<policy::Grant>& grant) {
    return grant && grant_must_end(*grant, now);
  });
  if (must_end) cancel(state);
  return must_end;
}

void boucle_presence(State state) {
  for (;;) {
    std::this_thread::sleep_for(kPresenceInterval);
    presence(state);
  }
}

void surveiller_grant(State state) {
  for (;;) {
    std::this_thread::sleep_for(kWatchdogInterval);
    watch_grant_once(state);
  }
}
