#include "link/presence.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "execution/job.h"
#include "execution/terminal.h"
#include "link/closed_schedule.h"
#include "link/ide_api.h"
#include "link/simulator_fixture.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

policy::Grant grant_until(Clock::time_point deadline,
                          availability::Availability schedule = availability::Availability{}) {
  policy::Grant grant;
  grant.mission = "m-1";
  grant.deadline = deadline;
  grant.availability = std::move(schedule);
  grant.terminal = true;
  return grant;
}

// True once no process of the group is left, reaped or not.
bool group_gone(pid_t pgid) {
  return ::kill(-pgid, 0) == -1 && errno == ESRCH;
}

class PresenceTest : public SimulatorTest {
 protected:
  // A validated session whose cookie the client holds, as the session watcher leaves it.
  void connect(const std::string& user) {
    cookie_value = session_value(user);
    ASSERT_TRUE(ide_api::store_auth_cookie(state(), cookie_value));
    state().connecte->set(true);
  }

  std::string cookie_value;
};

TEST_F(PresenceTest, NothingIsSentWithoutAValidatedSession) {
  state().grant->set(grant_until(Clock::now() + 1h));

  presence(state());

  EXPECT_TRUE(received("presence").empty());
}

TEST_F(PresenceTest, ReportGoesOutWithTheJarCookie) {
  connect("u-presence");
  state().dossier->set(fs::path("/home/u/projet"));
  const struct {
    std::optional<Clock::duration> deadline_in;
    bool active;
  } cases[] = {{1h, true}, {-1ms, false}, {std::nullopt, false}};

  for (const auto& c : cases) {
    state().grant->set(c.deadline_in ? std::optional(grant_until(Clock::now() + *c.deadline_in))
                                     : std::nullopt);
    presence(state());
  }

  const auto items = received("presence");
  ASSERT_EQ(items.size(), std::size(cases));
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i]["cookieHeader"], "vellora_auth=" + cookie_value);
    EXPECT_EQ(items[i]["status"], 200);
    EXPECT_EQ(items[i]["problems"], json::array());
    EXPECT_EQ(items[i]["text"], R"({"connectionId":")" + state().connection_id +
                                    R"(","folderLabel":"projet","missionActive":)" +
                                    (cases[i].active ? "true" : "false") + "}");
  }
}

TEST_F(PresenceTest, StopEndsTheMissionHereAndKillsItsProcessGroups) {
  const TempDir folder;
  connect("u-stop");
  state().grant->set(grant_until(Clock::now() + 1h));
  state().commandes_pc->set(7);
  state().terminal_pour_mission->set(TerminalApproval{.mission = "m-1", .session = "s-1"});
  state().grant_request->set(GrantRequest{});
  state().dossier->set(folder.path());
  state().session_mission->set("s-1");
  state().activite_ms->set(5000);

  process::Command command;
  command.program = "/bin/sleep";
  command.args = {"30"};
  auto child = process::spawn(command);
  ASSERT_TRUE(child) << child.error();
  auto job = job::Job::create();
  ASSERT_TRUE(job) << job.error();
  ASSERT_TRUE((*job)->assign(*child));
  auto unassigned = job::Job::create();
  ASSERT_TRUE(unassigned) << unassigned.error();
  state().jobs->with([&](auto& jobs) {
    jobs.push_back(*job);
    jobs.push_back(*unassigned);
  });

  std::shared_ptr<job::Job> background;
  const auto started = terminal::demarrer(
      *state().fonds, "m-1", folder.path(), ".", "exec sleep 30", terminal::Shell::Bash, 0,
      [&](std::shared_ptr<job::Job> launched) { background = std::move(launched); });
  ASSERT_TRUE(started) << started.error();
  ASSERT_NE(background, nullptr);
  ASSERT_GT(background->pgid(), 0);

  stop(state());

  EXPECT_FALSE(state().grant->get());
  EXPECT_EQ(state().commandes_pc->get(), 0u);
  EXPECT_FALSE(state().terminal_pour_mission->get());
  EXPECT_TRUE(state().jobs->get().empty());
  EXPECT_TRUE(state().fonds->get().empty());
  // The job handle kept here did not save its group: the kill was explicit.
  const auto status = child->wait();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->signal(), SIGKILL) << status->describe();
  EXPECT_TRUE(group_gone(background->pgid()));

  EXPECT_TRUE(state().grant_request->get());
  EXPECT_EQ(state().dossier->get(), folder.path());
  EXPECT_EQ(state().session_mission->get(), "s-1");
  EXPECT_EQ(state().activite_ms->get(), 5000u);
  EXPECT_EQ(state().worker->get(), nullptr);
  EXPECT_TRUE(received("cancel").empty());
}

TEST_F(PresenceTest, CancelTellsTheIdeOnceAboutTheBoundSession) {
  connect("u-cancel");
  state().grant->set(grant_until(Clock::now() + 1h));
  state().session_mission->set("s-1");

  cancel(state());
  cancel(state());

  EXPECT_FALSE(state().grant->get());
  EXPECT_FALSE(state().session_mission->get());
  const auto items = received("cancel");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["text"], R"({"sessionId":"s-1"})");
  EXPECT_EQ(items[0]["cookieHeader"], "vellora_auth=" + cookie_value);
  EXPECT_EQ(items[0]["problems"], json::array());
}

TEST_F(PresenceTest, CancelWithoutABoundSessionStopsButSendsNothing) {
  connect("u-cancel-local");
  state().grant->set(grant_until(Clock::now() + 1h));
  state().commandes_pc->set(2);

  cancel(state());

  EXPECT_FALSE(state().grant->get());
  EXPECT_EQ(state().commandes_pc->get(), 0u);
  EXPECT_TRUE(received("cancel").empty());
}

TEST_F(PresenceTest, WatchdogEndsAGrantPastItsDeadlineOrOutsideItsSchedule) {
  connect("u-watchdog");
  const struct {
    const char* name;
    std::optional<policy::Grant> grant;
    bool ends;
  } cases[] = {
      {"no grant", std::nullopt, false},
      {"live", grant_until(Clock::now() + 1h), false},
      {"deadline passed", grant_until(Clock::now() - 1ms), true},
      {"schedule closed", grant_until(Clock::now() + 1h, closed_schedule()), true},
  };
  std::size_t cancels = 0;
  for (const auto& c : cases) {
    state().grant->set(c.grant);
    state().session_mission->set("s-" + std::string(c.name));

    EXPECT_EQ(watch_grant_once(state()), c.ends) << c.name;

    EXPECT_EQ(state().grant->get().has_value(), c.grant && !c.ends) << c.name;
    EXPECT_EQ(state().session_mission->get().has_value(), !c.ends) << c.name;
    if (c.ends) ++cancels;
    const auto items = received("cancel");
    ASSERT_EQ(items.size(), cancels) << c.name;
    if (c.ends) {
      EXPECT_EQ(items.back()["body"]["sessionId"], "s-" + std::string(c.name));
    }
  }
}

TEST(GrantMustEnd, DeadlineReachedOrScheduleClosed) {
  const auto now = Clock::now();
  availability::Availability invalid;
  invalid.idleMinutes = 0;
  EXPECT_FALSE(grant_must_end(grant_until(now + 1s), now));
  EXPECT_TRUE(grant_must_end(grant_until(now), now));
  EXPECT_TRUE(grant_must_end(grant_until(now - 1s), now));
  EXPECT_TRUE(grant_must_end(grant_until(now + 1s, closed_schedule()), now));
  EXPECT_TRUE(grant_must_end(grant_until(now + 1s, invalid), now));
}

}  // namespace
