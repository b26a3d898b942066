#pragma once

// The link loop: about once a second, while a session is validated, it sends the heartbeat and
// acts on the answer: configuration commands, the IDE's task for the live grant (binding its
// session, counting active time, moving the deadline) and new requests. It also makes the grant
// from the pending request when the schedule allows, and cancels the mission after the IDE has
// been silent too long. Every part of `State` is locked alone and released before the next one
// and before any request, grant creation, configuration command or cancel.

#include <chrono>
#include <functional>
#include <set>
#include <string>

#include "link/link_stop.h"
#include "link/messages.h"
#include "platform/app.h"
#include "policy/records.h"
#include "policy/state.h"

namespace bridge {

using LoopClock = std::chrono::steady_clock;

// How a request thread is started: the operation under the heartbeat's grant id, the IDE
// session it arrived under, and its request id.
using RequestStarter =
    std::function<void(app::App&, State, policy::Operation, std::string, std::string)>;

// The loop's durations and its way of starting request threads; tests shorten the first and
// watch the last.
struct LoopSettings {
  std::chrono::milliseconds interval = std::chrono::seconds(1);
  // After more than this without a good answer a held grant is cancelled, and no grant is made
  // until the IDE answers again.
  std::chrono::milliseconds silence_limit = std::chrono::seconds(15);
  RequestStarter start_request;  // empty: a detached thread running `traiter_requete`
  // Once off, no tick does anything and the loop's thread ends.
  LinkStop link;
};

// Text kept from one heartbeat to the next. With many pending journals the body runs to megabytes;
// written again into the same memory every second, it costs no fresh pages from the system.
struct HeartbeatText {
  std::string journals;
  std::string body;
};

// What the loop's thread remembers from one tick to the next; never shared.
struct LoopMemory {
  // The silence clock: the last good answer (a 2xx JSON answer), also reset while the link is
  // not active and when a configuration command returns.
  LoopClock::time_point last_good_answer;
  // The tick clock: when the previous heartbeat was built, also reset while the link is not
  // active.
  LoopClock::time_point last_heartbeat;
  // Echoed in every heartbeat until a good answer without a command has been handled.
  Acquittement acquittement;
  // The last IDE session under which a request was accepted, and the request ids accepted
  // under it.
  std::string request_session;
  std::set<std::string> accepted_requests;
  HeartbeatText heartbeat_text;

  static LoopMemory starting_at(LoopClock::time_point now);
};

// Whether the silence is long enough to cancel a held grant: more than the limit, any fraction
// counting.
bool silent_too_long(LoopClock::duration silence, std::chrono::milliseconds limit);
// Whether the IDE counts as answering, so that a grant may be made: less than the limit.
bool ide_answering(LoopClock::duration silence, std::chrono::milliseconds limit);

// Builds this tick's heartbeat (`Battement::from_state` with the pending journals and the
// remembered folders of `app`), writes its body into `text.body` and returns the live grant's id
// it names ("" without one).
std::string write_heartbeat(app::App& app, State& state,
                            const availability::Availability& tick_availability,
                            const Acquittement& acquittement, HeartbeatText& text);

// One tick without its sleep: runs on the calling thread, and waits for as long as the
// heartbeat, grant creation, a configuration command and its dialogs, and the pending-journal
// summary take.
void tick(app::App& app, State& state, LoopMemory& memory, const LoopSettings& settings = {});

// The loop's thread body: sleeps the interval, then ticks, until the link is stopped.
void boucle(app::App& app, State state, LoopSettings settings = {});

// Starts `boucle` on a detached thread, which ends once `link` is stopped; `app` must live as
// long as the process. A thread that cannot be started ends the process.
void start(app::App& app, State state, LinkStop link = {});

}  // namespace bridge
