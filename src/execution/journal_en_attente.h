#pragma once

// The pending journals: the earlier missions of the current account whose journal still holds
// changes the user has neither kept nor undone, summarised for the IDE at every heartbeat.

#include <cstdint>
#include <expected>
#include <string>

#include "execution/journal_folders.h"
#include "platform/app.h"
#include "platform/json.h"
#include "policy/state.h"

// The summary of one pending mission.
struct ResumeJournal {
  std::string mission;          // the mission folder's name
  json dossier;                 // the "root" of its `meta.json`, null when absent or unreadable
  json apercu = json::array();  // at most 30 entries, newest first, each {"from","op","path","to"}
  std::uint64_t creations = 0;  // "creation", "mkdir" and "copy"
  std::uint64_t deplacements = 0;  // "move"
  std::uint64_t modifications = 0;
  std::uint64_t suppressions = 0;  // "delete"
  std::uint64_t total = 0;         // every entry, whatever its "op"

  // Counts every element of the journal's "entrees" (an array, oldest first); `meta` is the
  // parsed `meta.json`, any JSON value.
  static ResumeJournal from_entries(std::string mission, const json& entrees, const json& meta);

  json to_json() const;
};

// {"missions": [ResumeJournal, ...]} for every folder under the backups root, in listing order,
// whose `journal.json` has entries and whose `meta.json` the current account owns; the live
// grant's own folder is never listed. Fails only when the backups root cannot be found, made or
// listed; a folder that cannot be read is left out silently. Nothing is written. A folder is
// read again only when its files changed since the previous call; the account and the live grant
// are judged afresh at every call.
std::expected<json, std::string> journal_en_attente_inner(app::App& app, State& state);

// The same with the folders' memory given by the caller, as the tests do.
std::expected<json, std::string> journal_en_attente_inner(app::App& app, State& state,
                                                          JournalFolders& folders);

// The "missions" array of `journal_en_attente_inner` as its compact JSON text, put together from
// the text kept for each folder, so that a heartbeat builds no JSON tree of the journals.
std::expected<std::string, std::string> journaux_en_attente_compact(app::App& app, State& state);
// The same text written over `out`, whose memory is reused; `out` is left as it was on failure.
std::expected<void, std::string> journaux_en_attente_compact(app::App& app, State& state,
                                                             std::string& out);
std::expected<std::string, std::string> journaux_en_attente_compact(app::App& app, State& state,
                                                                    JournalFolders& folders);
