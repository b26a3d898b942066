#include "execution/job.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace {

using process::Stdio;

// Waits for a condition that must come true, with a bound far above any normal delay.
template <class Condition>
bool eventually(Condition condition) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// How the child ended, once it has; nothing if it is still running at the bound.
std::optional<process::ExitStatus> ended(process::Child& child) {
  std::optional<process::ExitStatus> status;
  eventually([&] {
    const auto polled = child.try_wait();
    if (polled && *polled) status = **polled;
    return status || !polled;
  });
  return status;
}

// A child that repeats every line it reads; it exits 0 when its input closes, so an exit
// status of 0 proves that nothing killed it.
struct Echo {
  process::Child child;
  process::LineReader out;

  bool answers() {
    if (!process::write_all(child.in, "ping\n")) return false;
    const auto line = out.read_line();
    return line && *line == "ping\n";
  }
  process::ExitStatus finish() {
    child.in.reset();
    return child.wait().value();
  }
};

std::optional<Echo> start_echo(bool new_group = true) {
  process::Command command;
  command.program = "/bin/sh";
  command.args = {"-c", "while read line; do echo \"$line\"; done"};
  command.in = command.out = Stdio::pipe;
  command.new_group = new_group;
  auto child = process::spawn(command);
  if (!child) return std::nullopt;
  auto out = std::move(child->out);
  return Echo{std::move(*child), process::LineReader(std::move(out))};
}

std::shared_ptr<job::Job> assigned_job(Echo& echo) {
  auto job = job::Job::create().value();
  const auto assigned = job->assign(echo.child);
  EXPECT_TRUE(assigned) << assigned.error();
  return job;
}

bool gone(pid_t pid) {
  return ::kill(pid, 0) == -1 && errno == ESRCH;
}

class JobTest : public ::testing::Test {
 protected:
  // Orphaned grandchildren come back to this program, so it can reap them and see them gone.
  static void SetUpTestSuite() { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
};

TEST_F(JobTest, ANewJobHasNoGroup) {
  const auto job = job::Job::create();
  ASSERT_TRUE(job);
  EXPECT_EQ((*job)->pgid(), 0);
}

TEST_F(JobTest, AssignRecordsTheGroupTheChildAlreadyLeads) {
  auto echo = start_echo();
  ASSERT_TRUE(echo);
  const auto job = assigned_job(*echo);
  EXPECT_EQ(job->pgid(), echo->child.pid());
  EXPECT_TRUE(echo->answers());
  EXPECT_EQ(echo->finish().code(), 0);
}

TEST_F(JobTest, KillEndsTheGroup) {
  auto echo = start_echo();
  ASSERT_TRUE(echo);
  const auto job = assigned_job(*echo);
  job->kill();
  EXPECT_EQ(echo->finish().signal(), SIGKILL);
}

TEST_F(JobTest, ReleasingTheLastHandleKillsTheGroup) {
  auto echo = start_echo();
  ASSERT_TRUE(echo);
  auto job = assigned_job(*echo);
  auto other = job;
  job.reset();
  EXPECT_TRUE(echo->answers());
  other.reset();
  EXPECT_EQ(echo->finish().signal(), SIGKILL);
}

TEST_F(JobTest, FailedAssignmentKillsAndReapsTheChildAndLeavesNoGroup) {
  // A child in this program's group that has already started its program can no longer be
  // moved to a group of its own.
  auto echo = start_echo(false);
  ASSERT_TRUE(echo);
  const pid_t pid = echo->child.pid();
  auto job = job::Job::create().value();
  const auto assigned = job->assign(echo->child);
  ASSERT_FALSE(assigned);
  EXPECT_EQ(assigned.error(), "Permission denied (os error 13)");
  EXPECT_EQ(job->pgid(), 0);
  EXPECT_TRUE(gone(pid));
  EXPECT_EQ(echo->child.try_wait().value()->signal(), SIGKILL);
  job.reset();  // with no group, this must not reach this program's own group
}

TEST_F(JobTest, AJobWithoutGroupKillsNothing) {
  auto job = job::Job::create().value();
  auto disarm = job::Job::deadline_for(job, 0);
  ASSERT_TRUE(eventually([&] { return job.use_count() == 1; }));
  job->kill();
  job.reset();
  SUCCEED() << "this program's own group was left alone";
}

TEST_F(JobTest, ADisarmedDeadlineNeverKills) {
  for (const bool by_send : {true, false}) {
    auto echo = start_echo();
    ASSERT_TRUE(echo);
    const auto job = assigned_job(*echo);
    {
      auto disarm = job::Job::deadline_for(job, 1);
      if (by_send) disarm.send();
    }
    ASSERT_TRUE(eventually([&] { return job.use_count() == 1; })) << "the timer ended";
    EXPECT_EQ(echo->finish().code(), 0) << (by_send ? "sent" : "released");
  }
}

TEST_F(JobTest, AnExpiredDeadlineKillsTheWholeGroup) {
  process::Command command;
  command.program = "/bin/sh";
  command.args = {"-c", "sleep 1000 & echo $!; wait"};
  command.out = Stdio::pipe;
  auto child = process::spawn(command);
  ASSERT_TRUE(child) << child.error();
  auto job = job::Job::create().value();
  ASSERT_TRUE(job->assign(*child));
  process::LineReader out(std::move(child->out));
  const pid_t grandchild = std::stoi(out.read_line().value());

  auto disarm = job::Job::deadline_for(job, 1);
  const auto status = ended(*child);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal(), SIGKILL);
  disarm.send();  // too late: ignored

  int raw = 0;
  ASSERT_TRUE(eventually([&] { return ::waitpid(grandchild, &raw, WNOHANG) == grandchild; }));
  EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGKILL);
  EXPECT_TRUE(gone(grandchild));
}

TEST_F(JobTest, TheTimerKeepsTheGroupAliveUntilItFires) {
  auto echo = start_echo();
  ASSERT_TRUE(echo);
  auto job = assigned_job(*echo);
  const std::weak_ptr<job::Job> watch = job;
  auto disarm = job::Job::deadline_for(job, 1);
  job.reset();
  EXPECT_TRUE(echo->answers()) << "releasing the other handle killed nothing";
  ASSERT_TRUE(eventually([&] { return watch.expired(); }));
  EXPECT_EQ(echo->finish().signal(), SIGKILL);
}

TEST_F(JobTest, ADeadlineTooFarToRepresentNeverExpires) {
  auto far = start_echo();
  ASSERT_TRUE(far);
  const auto far_job = assigned_job(*far);
  auto far_disarm = job::Job::deadline_for(far_job, std::numeric_limits<std::uint64_t>::max());

  // A second timer of one second shows that time has passed for the first one too.
  auto near = start_echo();
  ASSERT_TRUE(near);
  const auto near_job = assigned_job(*near);
  auto near_disarm = job::Job::deadline_for(near_job, 1);
  const auto near_status = ended(near->child);
  ASSERT_TRUE(near_status);
  EXPECT_EQ(near_status->signal(), SIGKILL);

  EXPECT_TRUE(far->answers());
  far_disarm.send();
  ASSERT_TRUE(eventually([&] { return far_job.use_count() == 1; }));
  EXPECT_EQ(far->finish().code(), 0);
}

// One thread keeps every deadline: a nearer one armed while it waits for a farther one, and one
// armed after many others came and went, still fire on time.
TEST_F(JobTest, ANearerDeadlineFiresWhileAFartherOneWaits) {
  auto far = start_echo();
  ASSERT_TRUE(far);
  const auto far_job = assigned_job(*far);
  auto far_disarm = job::Job::deadline_for(far_job, 3600);
  for (int i = 0; i < 1000; ++i)
    job::Job::deadline_for(far_job, 1).send();

  auto near = start_echo();
  ASSERT_TRUE(near);
  auto near_disarm = job::Job::deadline_for(assigned_job(*near), 1);
  const auto near_status = ended(near->child);
  ASSERT_TRUE(near_status);
  EXPECT_EQ(near_status->signal(), SIGKILL);

  EXPECT_TRUE(far->answers());
  far_disarm.send();
  ASSERT_TRUE(eventually([&] { return far_job.use_count() == 1; }));
  EXPECT_EQ(far->finish().code(), 0);
}

}  // namespace
