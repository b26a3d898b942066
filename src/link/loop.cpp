#include "link/loop.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "execution/journal_en_attente.h"
#include "link/bridge.h"
#include "link/configure.h"
#include "link/ide_api.h"
#include "link/presence.h"
#include "link/requests.h"
#include "policy/grant.h"

namespace bridge {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

// The heartbeat's text keeps the memory it reached, up to this much whatever it holds now.
constexpr std::size_t kKeptTextBytes = 1 << 20;

bool link_active(State& state) {
  const bool connecte = state.connecte->get();
  const bool actif = state.bridge_actif->get();
  return connecte && actif;
}

bool grant_held(State& state) {
  return state.grant->with(
      [](const std::optional<policy::Grant>& grant) { return grant.has_value(); });
}

void make_grant_when_due(app::App& app, State& state, const LoopMemory& memory,
                         const LoopSettings& settings,
                         const availability::Availability& tick_availability) {
  if (!tick_availability.now_allowed() || grant_held(state)) return;
  if (!ide_answering(LoopClock::now() - memory.last_good_answer, settings.silence_limit)) return;
  auto request = state.grant_request->get();
  if (!request) return;
  // The request stays pending, so a refused creation is tried again at the next tick.
  static_cast<void>(grant_inner(app, state, std::move(*request)));
}

// Adds the interval to the active time; true when that reaches the schedule's limit.
bool activity_limit_reached(State& state, const availability::Availability& tick_availability,
                            std::uint64_t interval_ms) {
  const std::uint64_t active = state.activite_ms->with([&](std::uint64_t& ms) {
    ms += interval_ms;
    return ms;
  });
  return tick_availability.activeMinutes != 0 &&
         active >= std::uint64_t{tick_availability.activeMinutes} * 60000;
}

// A live grant stays alive for the schedule's idle time after each report that it runs; one
// whose deadline is already reached is not revived.
void move_deadline(State& state, const availability::Availability& tick_availability) {
  const auto now = LoopClock::now();
  state.grant->with([&](std::optional<policy::Grant>& grant) {
    if (grant && grant_live(*grant, now)) {
      grant->deadline = now + std::chrono::minutes(tick_availability.idleMinutes);
    }
  });
}

bool runs_on_live_grant(State& state, const std::optional<std::string>& grant_id) {
  if (!grant_id) return false;
  const auto now = LoopClock::now();
  return state.grant->with([&](const std::optional<policy::Grant>& grant) {
    return grant && grant->mission == *grant_id && grant_live(*grant, now);
  });
}

void follow_running_task(app::App& app, State& state, LoopMemory& memory,
                         const LoopSettings& settings, const Tache& task,
                         const std::string& heartbeat_grant_id) {
  if (!runs_on_live_grant(state, task.grant_id)) return;
  if (task.session_id != memory.request_session) {
    memory.request_session = task.session_id;
    memory.accepted_requests.clear();
  }
  state.session_mission->set(task.session_id);
  if (!task.request) return;
  if (!memory.accepted_requests.insert(task.request->request_id).second) return;
  // The request runs under the grant this heartbeat reported; should the grant change before it
  // starts, the dispatcher refuses it.
  auto op = task.request->operation(heartbeat_grant_id);
  if (settings.start_request) {
    settings.start_request(app, state, std::move(op), task.session_id, task.request->request_id);
  } else {
    start_request_thread(app, state, std::move(op), task.session_id, task.request->request_id);
  }
}

// A task that no longer runs unbinds its session without stopping anything.
void follow_other_task(State& state, const Tache& task) {
  const bool own_grant =
      task.grant_id && state.grant->with([&](const std::optional<policy::Grant>& grant) {
        return grant && grant->mission == *task.grant_id;
      });
  state.session_mission->with([&](std::optional<std::string>& session) {
    if (own_grant || session == task.session_id) session.reset();
  });
}

std::uint64_t whole_milliseconds(LoopClock::duration elapsed) {
  return static_cast<std::uint64_t>(
      std::max<milliseconds::rep>(0, duration_cast<milliseconds>(elapsed).count()));
}

// What the answer is judged against: the heartbeat's own grant id, the schedule copied at the
// start of the tick, and the time since the previous heartbeat.
struct Heartbeat {
  std::string grant_id;
  availability::Availability tick_availability;
  std::uint64_t interval_ms = 0;
};

void handle_answer(app::App& app, State& state, LoopMemory& memory, const LoopSettings& settings,
                   const ReponseControle& answer, const Heartbeat& sent) {
  // Only a task reported for the grant this heartbeat carried counts; without a live grant
  // there is no mission whose time could run.
  const auto& task = answer.task;
  if (task && task->running() && !sent.grant_id.empty() && task->grant_id == sent.grant_id) {
    if (activity_limit_reached(state, sent.tick_availability, sent.interval_ms)) {
      state.grant_request->set(std::nullopt);
      cancel(state);
      memory.acquittement = {};
      return;
    }
    move_deadline(state, sent.tick_availability);
  }

  if (answer.command) {
    memory.acquittement.ack_id = CommandeConfiguration::read(*answer.command).id;
    const auto applied = configure(app, state, *answer.command);
    memory.acquittement.error = applied ? std::nullopt : std::optional(applied.error());
    // Time spent in the command's dialogs is not the IDE's silence.
    memory.last_good_answer = LoopClock::now();
    return;
  }

  if (task) {
    if (task->running()) {
      follow_running_task(app, state, memory, settings, *task, sent.grant_id);
    } else {
      follow_other_task(state, *task);
    }
  } else if (mission_en_cours(state)) {
    cancel(state);
  }
  memory.acquittement = {};
}

}  // namespace

LoopMemory LoopMemory::starting_at(LoopClock::time_point now) {
  LoopMemory memory;
  memory.last_good_answer = now;
  memory.last_heartbeat = now;
  return memory;
}

bool silent_too_long(LoopClock::duration silence, milliseconds limit) {
  return silence > limit;
}

bool ide_answering(LoopClock::duration silence, milliseconds limit) {
  return silence < limit;
}

void tick(app::App& app, State& state, LoopMemory& memory, const LoopSettings& settings) {
  if (settings.link.stopped()) return;
  if (!link_active(state)) {
    // Kept fresh so that the first tick after connection neither cancels nor counts the time
    // spent unconnected.
    const auto now = LoopClock::now();
    memory.last_good_answer = now;
    memory.last_heartbeat = now;
    return;
  }
  if (silent_too_long(LoopClock::now() - memory.last_good_answer, settings.silence_limit) &&
      grant_held(state)) {
    cancel(state);
  }

  const availability::Availability tick_availability = state.availability->get();
  make_grant_when_due(app, state, memory, settings, tick_availability);

  const auto built = LoopClock::now();
  const std::uint64_t interval_ms = whole_milliseconds(built - memory.last_heartbeat);
  memory.last_heartbeat = built;

  const std::string grant_id =
      write_heartbeat(app, state, tick_availability, memory.acquittement, memory.heartbeat_text);
  const auto answer = ide_api::post_heartbeat(state, memory.heartbeat_text.body);
  // A failed heartbeat changes nothing: the pending acknowledgement goes out again.
  if (!answer) return;
  // The window may have closed while the IDE was answering.
  if (settings.link.stopped()) return;
  memory.last_good_answer = LoopClock::now();
  handle_answer(app, state, memory, settings, *answer,
                Heartbeat{grant_id, tick_availability, interval_ms});
}

std::string write_heartbeat(app::App& app, State& state,
                            const availability::Availability& tick_availability,
                            const Acquittement& acquittement, HeartbeatText& text) {
  Battement battement = Battement::from_state(
      state, tick_availability, acquittement,
      [&] {
        std::string journals = std::move(text.journals);
        if (!journaux_en_attente_compact(app, state, journals)) journals.assign(kNoJournals);
        return journals;
      },
      [&] { return remembered_folders(app, state); });
  battement.write_body(text.body);
  // The journals' memory goes back for the next tick; a peak that has passed is given back.
  text.journals = std::move(battement.journals);
  for (std::string* kept : {&text.journals, &text.body}) {
    if (kept->capacity() > kKeptTextBytes && kept->capacity() > 4 * kept->size()) {
      kept->shrink_to_fit();
    }
  }
  return std::move(battement.grant_id);
}

void boucle(app::App& app, State state, LoopSettings settings) {
  LoopMemory memory = LoopMemory::starting_at(LoopClock::now());
  while (!settings.link.stopped()) {
    std::this_thread::sleep_for(settings.interval);
    tick(app, state, memory, settings);
  }
}

void start(app::App& app, State state, LinkStop link) {
  try {
    std::thread([&app, state = std::move(state), link = std::move(link)]() mutable {
      LoopSettings settings;
      settings.link = std::move(link);
      boucle(app, std::move(state), std::move(settings));
    }).detach();
  } catch (const std::system_error&) {
    // Without its loop the desktop would never hear from the IDE.
    std::terminate();
  }
}

}  // namespace bridge
