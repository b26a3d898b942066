#include "policy/availability.h"

#include <algorithm>
#include <array>
#include <ctime>

namespace availability {
namespace {

constexpr std::uint32_t kWeekMinutes = 10080;

constexpr std::array<std::string_view, 8> kFields = {
    "idleMinutes", "activeMinutes", "mode", "days", "start", "end", "from", "until"};

bool has_day(const std::vector<std::uint32_t>& days, unsigned day) {
  return std::find(days.begin(), days.end(), day) != days.end();
}

}  // namespace

Instant local_instant(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  const std::int64_t ms = floor<milliseconds>(at.time_since_epoch()).count();
  const std::time_t seconds = system_clock::to_time_t(floor<std::chrono::seconds>(at));
  // glibc reads the time zone once unless asked again, and the user may change it at any time.
  tzset();
  std::tm local{};
  localtime_r(&seconds, &local);
  // tm_wday counts from Sunday; the schedule counts from Monday.
  const unsigned weekday = static_cast<unsigned>((local.tm_wday + 6) % 7);
  return {ms, weekday, static_cast<unsigned>(local.tm_hour * 60 + local.tm_min)};
}

std::expected<void, std::string> Availability::validate() const {
  if (idleMinutes < 1 || idleMinutes > kWeekMinutes || activeMinutes > kWeekMinutes) {
    return std::unexpected(std::string(kDurationMessage));
  }
  if (mode == "always") return {};
  if (mode == "once" && from > 0 && until > from) return {};
  if (mode == "weekly" && !days.empty() && days.size() <= 7 &&
      std::all_of(days.begin(), days.end(), [](std::uint32_t d) { return d <= 6; }) &&
      start <= 1439 && end <= 1439 && start != end) {
    return {};
  }
  return std::unexpected(std::string(kWindowMessage));
}

bool Availability::now_allowed() const {
  return allowed_at(local_instant(std::chrono::system_clock::now()));
}

bool Availability::allowed_at(const Instant& at) const {
  if (!validate()) return false;
  if (mode == "always") return true;
  if (mode == "once") return from <= at.utc_ms && at.utc_ms < until;
  if (start < end) return has_day(days, at.weekday) && start <= at.minute && at.minute < end;
  // The window runs past midnight: it opened either today or on the previous weekday.
  return (has_day(days, at.weekday) && at.minute >= start) ||
         (has_day(days, (at.weekday + 6) % 7) && at.minute < end);
}

ordered_json Availability::serialize() const {
  ordered_json out = ordered_json::object();
  out["idleMinutes"] = idleMinutes;
  out["activeMinutes"] = activeMinutes;
  out["mode"] = mode;
  out["days"] = days;
  out["start"] = start;
  out["end"] = end;
  out["from"] = from;
  out["until"] = until;
  return out;
}

json Availability::to_json() const {
  return json(serialize());
}

std::expected<Availability, std::string> Availability::deserialize(const json& value) {
  const auto fields = jsonio::record_fields(
      value,
      {.fields = kFields, .required = kFields.size(), .unknown = jsonio::UnknownKeys::refuse});
  if (!fields) return std::unexpected(fields.error());
  const auto& f = *fields;

  Availability out;
  auto idle = jsonio::integer<std::uint32_t>(*f[0]);
  auto active = jsonio::integer<std::uint32_t>(*f[1]);
  auto mode = jsonio::string(*f[2]);
  auto start = jsonio::integer<std::uint32_t>(*f[4]);
  auto end = jsonio::integer<std::uint32_t>(*f[5]);
  auto from = jsonio::integer<std::int64_t>(*f[6]);
  auto until = jsonio::integer<std::int64_t>(*f[7]);
  for (const auto* failed : {&idle, &active, &start, &end}) {
    if (!*failed) return std::unexpected(failed->error());
  }
  if (!mode) return std::unexpected(mode.error());
  if (!from) return std::unexpected(from.error());
  if (!until) return std::unexpected(until.error());
  if (!f[3]->is_array()) {
    return std::unexpected("invalid type: " + jsonio::type_name(*f[3]) + ", expected an array");
  }
  out.days.clear();
  for (const auto& day : *f[3]) {
    auto d = jsonio::integer<std::uint32_t>(day);
    if (!d) return std::unexpected(d.error());
    out.days.push_back(*d);
  }
  out.idleMinutes = *idle;
  out.activeMinutes = *active;
  out.mode = std::move(*mode);
  out.start = *start;
  out.end = *end;
  out.from = *from;
  out.until = *until;
  return out;
}

std::expected<Availability, std::string> Availability::deserialize(std::string_view bytes) {
  auto value = jsonio::parse(bytes);
  if (!value) return std::unexpected(value.error());
  return deserialize(*value);
}

}  // namespace availability
