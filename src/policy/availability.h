#pragma once

// When missions may run on this computer and how long a mission may stay idle or active.
// A plain value: the account's schedule lives in the shared state, each grant keeps its own copy.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"

namespace availability {

// One moment as the schedule sees it: UTC milliseconds for the one-off window, the local
// weekday (0 = Monday … 6 = Sunday) and minute of the day for the weekly one.
struct Instant {
  std::int64_t utc_ms = 0;
  unsigned weekday = 0;
  unsigned minute = 0;
};

// Reads the moment `at` in the computer's local time zone at the time of the call.
Instant local_instant(std::chrono::system_clock::time_point at);

// Field names are the JSON keys; the declared order is the key order of the written form.
// A default-constructed value is the default schedule: always open, 60 idle minutes, no limit.
struct Availability {
  std::uint32_t idleMinutes = 60;
  std::uint32_t activeMinutes = 0;
  std::string mode = "always";
  std::vector<std::uint32_t> days = {0, 1, 2, 3, 4};
  std::uint32_t start = 480;
  std::uint32_t end = 1020;
  std::int64_t from = 0;
  std::int64_t until = 0;

  // Success, or one of the two French messages; the duration message wins over a bad window.
  std::expected<void, std::string> validate() const;

  // Whether the present moment lies inside the schedule; an invalid schedule allows nothing.
  bool now_allowed() const;
  bool allowed_at(const Instant& at) const;

  // The written form in declared key order; `compact` of it is the preferences file.
  ordered_json serialize() const;
  // The same object as a dynamic value, keys sorted, for the heartbeat.
  json to_json() const;

  // Reads the object form (each of the eight keys exactly once) or the eight-element array
  // form, with strict types. Ranges are left to `validate`.
  static std::expected<Availability, std::string> deserialize(const json& value);
  // Reads the preferences file: one JSON value and nothing but white space after it.
  static std::expected<Availability, std::string> deserialize(std::string_view bytes);

  friend bool operator==(const Availability&, const Availability&) = default;
};

inline constexpr std::string_view kDurationMessage =
    "Durée attendue : 1 à 10080 minutes ; 0 désactive la limite d’activité";
inline constexpr std::string_view kWindowMessage = "Plage horaire invalide";

}  // namespace availability
