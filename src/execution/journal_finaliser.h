#pragma once

// Keeping or undoing the journal of an earlier mission: a one-shot run of the worker program for
// that mission's folder, asked "journal.garder" (keep the changes, discard the copies) or
// "journal.annuler" (put the folder back from the copies).

#include <chrono>
#include <expected>
#include <string>

#include "platform/app.h"
#include "platform/json.h"
#include "policy/state.h"

// How long a journal run may take: the longest deadline of a worker request.
inline constexpr std::chrono::seconds kJournalRunBound{900};

// Refused while an IDE mission session is bound, for a mission text that is not a UUID or has no
// readable `meta.json`, for another account's mission, and, to undo, when the authorised folder
// is gone. Otherwise the worker's "result" (null when absent), or its "error" text, else
// "Échec". A run that passes `bound` is killed with its process group and reported as such.
// Runs on the link loop thread; no lock is held while files are read or the worker runs.
std::expected<json, std::string> journal_finaliser_inner(
    app::App& app, State& state, const std::string& mission, bool garder,
    std::chrono::seconds bound = kJournalRunBound);
