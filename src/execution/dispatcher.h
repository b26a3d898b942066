#pragma once

// The one entry point of every mission action the IDE asks for: the action is judged by the
// policy gate, confirmed by the user when it calls for it, judged again, carried out by the
// document opener, the terminal, window automation or the worker program, and judged once more
// once it has produced its outcome.

#include <expected>
#include <string>

#include "platform/app.h"
#include "platform/json.h"
#include "policy/records.h"
#include "policy/state.h"

// The action's value (`ReponseAction`), or the French sentence of the first failure. A value
// whose "ok" is false becomes its "error" text, else "Échec local". When the mission has ended
// while the action ran, the live grant's refusal replaces whatever the action produced.
std::expected<json, std::string> execute_inner(app::App& app, State state, policy::Operation op);

// Window automation. This build has no window inventory: always INVENTAIRE_INDISPONIBLE.
std::expected<json, std::string> uia(app::App& app, json request);
