#pragma once

// Where mission folders live, what `meta.json` records, and which account owns a mission.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "platform/app.h"
#include "platform/json.h"
#include "policy/records.h"

// The backups root "sauvegardes" under the application's local data directory, created with
// its parents when missing.
std::expected<std::filesystem::path, std::string> sauvegardes(app::App& app);

// The `meta.json` of a mission folder.
struct MetaMission {
  std::string accountId;
  std::uint64_t at = 0;  // whole seconds since the Unix epoch, 0 before it
  std::string mission;
  policy::Perimetre perimetre = policy::Perimetre::Dossier;
  std::filesystem::path root;

  // Compact JSON with sorted keys; a root that is not valid UTF-8 cannot be written.
  std::expected<std::string, std::string> encode() const;

  // Seconds since the epoch for "at", from the system clock.
  static std::uint64_t now_seconds();
};

namespace account_policy {

// Whether the mission described by a parsed `meta.json` belongs to the account. A file without
// "accountId" belongs to the built-in account; an empty account id owns nothing.
bool owns_journal(const json& meta, const std::string& account_id, bool compte_historique);

}  // namespace account_policy
