#include "policy/availability.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "support/env.h"

namespace {

using availability::Availability;
using availability::Instant;

const std::string kDuration(availability::kDurationMessage);
const std::string kWindow(availability::kWindowMessage);

Availability weekly(std::vector<std::uint32_t> days, std::uint32_t start, std::uint32_t end) {
  Availability a;
  a.mode = "weekly";
  a.days = std::move(days);
  a.start = start;
  a.end = end;
  return a;
}

Availability once(std::int64_t from, std::int64_t until) {
  Availability a;
  a.mode = "once";
  a.from = from;
  a.until = until;
  return a;
}

Instant at(unsigned weekday, unsigned hour, unsigned minute) {
  return {.utc_ms = 0, .weekday = weekday, .minute = hour * 60 + minute};
}

constexpr unsigned kMonday = 0, kThursday = 3, kFriday = 4, kSaturday = 5, kSunday = 6;

TEST(AvailabilityValidate, DurationsThenWindows) {
  auto with = [](auto edit) {
    Availability a;
    edit(a);
    return a;
  };
  struct Case {
    Availability value;
    std::string error;  // empty when valid
  };
  const Case cases[] = {
      {Availability{}, ""},
      {with([](auto& a) { a.idleMinutes = 0; }), kDuration},
      {with([](auto& a) { a.idleMinutes = 10081; }), kDuration},
      {with([](auto& a) { a.idleMinutes = 10080; }), ""},
      {with([](auto& a) { a.activeMinutes = 10080; }), ""},
      {with([](auto& a) { a.activeMinutes = 10081; }), kDuration},
      {with([](auto& a) { a.idleMinutes = 0, a.mode = "sometimes"; }), kDuration},
      {with([](auto& a) { a.mode = "Always"; }), kWindow},
      {with([](auto& a) { a.mode = " always"; }), kWindow},
      {with([](auto& a) { a.days = {9}, a.start = a.end = 5; }), ""},
      {once(0, 10), kWindow},
      {once(10, 10), kWindow},
      {once(10, 5), kWindow},
      {once(1, 2), ""},
      {weekly({}, 480, 1020), kWindow},
      {weekly({0, 1, 2, 3, 4, 5, 6, 0}, 480, 1020), kWindow},
      {weekly({7}, 480, 1020), kWindow},
      {weekly({0}, 1440, 1020), kWindow},
      {weekly({0}, 480, 1440), kWindow},
      {weekly({0}, 480, 480), kWindow},
      {weekly({2, 2, 2, 2, 2, 2, 2}, 480, 1020), ""},
      {weekly({6}, 1439, 0), ""},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto result = cases[i].value.validate();
    EXPECT_EQ(result ? std::string() : result.error(), cases[i].error) << "case " << i;
  }
}

TEST(AvailabilityAllowed, DefaultAndInvalidSchedules) {
  for (unsigned day = 0; day < 7; ++day) {
    for (unsigned hour : {0u, 7u, 12u, 23u})
      EXPECT_TRUE(Availability{}.allowed_at(at(day, hour, 59)));
  }
  EXPECT_TRUE(Availability{}.now_allowed());
  Availability capital;
  capital.mode = "Always";
  EXPECT_FALSE(capital.allowed_at(at(kMonday, 12, 0)));
  EXPECT_FALSE(capital.now_allowed());
}

TEST(AvailabilityAllowed, OnceIsHalfOpen) {
  const auto window = once(1'000, 2'000);
  const std::pair<std::int64_t, bool> cases[] = {
      {999, false}, {1'000, true}, {1'999, true}, {2'000, false}};
  for (const auto& [ms, allowed] : cases) {
    EXPECT_EQ(window.allowed_at({.utc_ms = ms, .weekday = 0, .minute = 0}), allowed) << ms;
  }
}

TEST(AvailabilityAllowed, WeeklyWindowsIncludingMidnight) {
  const auto night = weekly({kFriday}, 1320, 360);  // Friday 22:00 to Saturday 06:00
  const auto office = weekly({kMonday}, 480, 1020);
  const auto sunday_night = weekly({kSunday}, 1380, 60);
  struct Case {
    const Availability* schedule;
    Instant when;
    bool allowed;
  };
  const Case cases[] = {
      {&night, at(kFriday, 21, 59), false},      {&night, at(kFriday, 22, 0), true},
      {&night, at(kFriday, 23, 59), true},       {&night, at(kSaturday, 0, 0), true},
      {&night, at(kSaturday, 5, 59), true},      {&night, at(kSaturday, 6, 0), false},
      {&night, at(kSaturday, 22, 30), false},    {&night, at(kFriday, 5, 0), false},
      {&office, at(kMonday, 7, 59), false},      {&office, at(kMonday, 8, 0), true},
      {&office, at(kMonday, 16, 59), true},      {&office, at(kMonday, 17, 0), false},
      {&office, at(kThursday, 12, 0), false},    {&sunday_night, at(kSunday, 23, 30), true},
      {&sunday_night, at(kMonday, 0, 30), true}, {&sunday_night, at(kMonday, 1, 0), false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].schedule->allowed_at(cases[i].when), cases[i].allowed) << "case " << i;
  }
}

TEST(AvailabilityAllowed, LocalInstantFollowsTheTimeZone) {
  const char* saved = std::getenv("TZ");
  const std::string previous = saved ? saved : "";
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  // 2026-12-18 22:30:15.250 UTC is Friday 23:30 in Paris (winter time).
  const auto moment = std::chrono::sys_days{std::chrono::year{2026} / 12 / 18} +
                      std::chrono::hours{22} + std::chrono::minutes{30} + std::chrono::seconds{15} +
                      std::chrono::microseconds{250'900};
  const Instant local = availability::local_instant(moment);
  EXPECT_EQ(local.weekday, kFriday);
  EXPECT_EQ(local.minute, 23u * 60 + 30);
  EXPECT_EQ(local.utc_ms, 1797633015250);
  // One hour later it is Saturday in Paris while still Friday in UTC.
  EXPECT_EQ(availability::local_instant(moment + std::chrono::hours{1}).weekday, kSaturday);
  if (saved)
    setenv("TZ", previous.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(AvailabilityJson, CompactFormOfTheDefault) {
  EXPECT_EQ(jsonio::compact(Availability{}.serialize()),
            R"({"idleMinutes":60,"activeMinutes":0,"mode":"always","days":[0,1,2,3,4],)"
            R"("start":480,"end":1020,"from":0,"until":0})");
  EXPECT_EQ(jsonio::compact(Availability{}.to_json()),
            R"({"activeMinutes":0,"days":[0,1,2,3,4],"end":1020,"from":0,"idleMinutes":60,)"
            R"("mode":"always","start":480,"until":0})");
}

TEST(AvailabilityJson, ReadingIsStrict) {
  const std::string good =
      R"("idleMinutes":30,"activeMinutes":120,"mode":"weekly","days":[5,1],"start":1320,"end":360,"from":-5,"until":9223372036854775807)";
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"{" + good + "}", true},
      {" {" + good + "} \n", true},
      {"\xEF\xBB\xBF{" + good + "}", false},
      {R"([30,120,"weekly",[5,1],1320,360,-5,9223372036854775807])", true},
      {R"([30,120,"weekly",[5,1],1320,360,-5])", false},
      {R"([30,120,"weekly",[5,1],1320,360,-5,0,0])", false},
      {R"({"idleMinutes":60,"activeMinutes":0,"mode":"always","days":[],"start":0,"end":0,"from":0})",
       false},
      {"{" + good + R"(,"extra":1})", false},
      {"{" + good + R"(,"idleMinutes":30})", false},
      {"{" + good + "} x", false},
      {R"({"idleMinutes":60.0,"activeMinutes":0,"mode":"always","days":[],"start":0,"end":0,"from":0,"until":0})",
       false},
      {R"({"idleMinutes":6e1,"activeMinutes":0,"mode":"always","days":[],"start":0,"end":0,"from":0,"until":0})",
       false},
      {R"({"idleMinutes":60,"activeMinutes":0,"mode":"always","days":[-1],"start":0,"end":0,"from":0,"until":0})",
       false},
      {R"({"idleMinutes":60,"activeMinutes":0,"mode":"always","days":["1"],"start":0,"end":0,"from":0,"until":0})",
       false},
      {R"({"idleMinutes":60,"activeMinutes":0,"mode":"always","days":1,"start":0,"end":0,"from":0,"until":0})",
       false},
      {R"({"idleMinutes":60,"activeMinutes":0,"mode":null,"days":[],"start":0,"end":0,"from":0,"until":0})",
       false},
      {R"({"idleMinutes":60,"activeMinutes":0,"mode":"always","days":[],"start":0,"end":0,"from":0,"until":9223372036854775808})",
       false},
      {R"({"idleMinutes":4294967296,"activeMinutes":0,"mode":"always","days":[],"start":0,"end":0,"from":0,"until":0})",
       false},
      {R"({"idleMinutes":true,"activeMinutes":0,"mode":"always","days":[],"start":0,"end":0,"from":0,"until":0})",
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Availability::deserialize(std::string_view(c.text)).has_value(), c.accepted)
        << c.text;
  }
  const auto read = Availability::deserialize(std::string_view("{" + good + "}"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->days, (std::vector<std::uint32_t>{5, 1}));
  EXPECT_EQ(read->until, INT64_MAX);
  EXPECT_EQ(read->from, -5);
}

TEST(AvailabilityJson, OutOfRangeValuesReadThenFailValidation) {
  const auto read = Availability::deserialize(std::string_view(
      R"({"idleMinutes":0,"activeMinutes":0,"mode":"always","days":[],"start":0,"end":0,"from":0,"until":0})"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->validate().error(), kDuration);
}

TEST(AvailabilityJson, WrittenFormReadsBack) {
  auto a = weekly({6, 0}, 1380, 60);
  a.activeMinutes = 90;
  const auto back = Availability::deserialize(json(a.serialize()));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, a);
  EXPECT_EQ(*Availability::deserialize(a.to_json()), a);
}

TEST(AvailabilityAllowed, FollowsAChangeOfTimeZoneWithoutRestart) {
  // A weekly window of six hours around the present UTC minute, every day: open in UTC, closed
  // twelve hours away.
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  const unsigned minute = static_cast<unsigned>(utc.tm_hour * 60 + utc.tm_min);
  const Availability window =
      weekly({0, 1, 2, 3, 4, 5, 6}, (minute + 1440 - 180) % 1440, (minute + 180) % 1440);
  const auto moment =
      std::chrono::sys_days{std::chrono::year{2026} / 12 / 18} + std::chrono::hours{10};
  {
    const ScopedEnv tz("TZ", "UTC0");
    tzset();
    EXPECT_TRUE(window.now_allowed());
    EXPECT_EQ(availability::local_instant(moment).minute, 10u * 60);

    setenv("TZ", "<+12>-12", 1);
    EXPECT_FALSE(window.now_allowed());
    EXPECT_EQ(availability::local_instant(moment).minute, 22u * 60);
  }
  tzset();
}

}  // namespace
