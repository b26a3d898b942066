#pragma once

// The request threads: each action the IDE asks of a running mission is carried out on a thread
// of its own, so that a long action never holds up the link loop, and its outcome is posted back.

#include <string>

#include "platform/app.h"
#include "policy/records.h"
#include "policy/state.h"

namespace bridge {

// Hands the operation to the dispatcher, then posts its value or its error sentence as the
// result of `request_id` under `session_id`, whatever became of the mission meanwhile. The post
// is not retried and its answer is not read. Holds no lock of `state` of its own.
void traiter_requete(app::App& app, State state, policy::Operation op, std::string session_id,
                     std::string request_id);

// Runs `traiter_requete` on a new detached thread that is never waited for; `app` must outlive
// it. A thread that cannot be started ends the process.
void start_request_thread(app::App& app, State state, policy::Operation op, std::string session_id,
                          std::string request_id);

}  // namespace bridge
