#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include "support/temp_dir.h"

namespace {

using process::Stdio;

process::Command shell(std::string script) {
  process::Command command;
  command.program = "/bin/sh";
  command.args = {"-c", std::move(script)};
  return command;
}

std::string read_all(process::Fd fd) {
  process::LineReader reader(std::move(fd));
  std::string all;
  for (;;) {
    const auto line = reader.read_line();
    if (!line || line->empty()) return all;
    all += *line;
  }
}

// Identities (device, inode) of every descriptor the process holds open.
std::set<std::pair<dev_t, ino_t>> open_files(pid_t pid) {
  std::set<std::pair<dev_t, ino_t>> result;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    struct stat info {};
    if (::stat(entry.path().c_str(), &info) == 0) result.emplace(info.st_dev, info.st_ino);
  }
  return result;
}

std::pair<dev_t, ino_t> identity(int fd) {
  struct stat info {};
  ::fstat(fd, &info);
  return {info.st_dev, info.st_ino};
}

TEST(Process, ChildLeadsANewGroupUnlessToldOtherwise) {
  for (const bool new_group : {true, false}) {
    auto command = shell("read line; exit 0");
    command.in = Stdio::pipe;
    command.new_group = new_group;
    auto child = process::spawn(command);
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(::getpgid(child->pid()), new_group ? child->pid() : ::getpgid(0));
    child->in.reset();
    EXPECT_EQ(child->wait()->code(), 0);
  }
}

TEST(Process, PipesCarryDataBothWays) {
  auto command = shell("read line; echo \"got $line\"; echo oops >&2");
  command.in = command.out = command.err = Stdio::pipe;
  auto child = process::spawn(command);
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(process::write_all(child->in, "hello\n"));
  child->in.reset();
  EXPECT_EQ(read_all(std::move(child->out)), "got hello\n");
  EXPECT_EQ(read_all(std::move(child->err)), "oops\n");
  EXPECT_EQ(child->wait()->code(), 0);
}

TEST(Process, ReportsHowTheChildEnded) {
  struct Case {
    std::string script;
    std::optional<int> code;
    std::optional<int> signal;
    std::string text;
  };
  const Case cases[] = {
      {"exit 0", 0, std::nullopt, "exit status: 0"},
      {"exit 3", 3, std::nullopt, "exit status: 3"},
      {"kill -9 $$", std::nullopt, SIGKILL, "signal: 9 (SIGKILL)"},
  };
  for (const auto& c : cases) {
    auto child = process::spawn(shell(c.script));
    ASSERT_TRUE(child) << child.error();
    const auto status = child->wait();
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->code(), c.code) << c.script;
    EXPECT_EQ(status->signal(), c.signal) << c.script;
    EXPECT_EQ(status->describe(), c.text) << c.script;
  }
}

TEST(Process, TryWaitSeesARunningChildThenKeepsReportingItsEnd) {
  auto command = shell("read line; exit 5");
  command.in = Stdio::pipe;
  auto child = process::spawn(command);
  ASSERT_TRUE(child) << child.error();
  const auto running = child->try_wait();
  ASSERT_TRUE(running) << running.error();
  EXPECT_FALSE(running->has_value());
  child->in.reset();
  EXPECT_EQ(child->wait()->code(), 5);
  EXPECT_EQ(child->try_wait().value()->code(), 5);
  EXPECT_EQ(child->wait()->code(), 5);
  EXPECT_TRUE(child->kill());
}

TEST(Process, KillEndsTheChild) {
  auto command = shell("read line; exit 0");
  command.in = Stdio::pipe;
  auto child = process::spawn(command);
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(child->kill());
  EXPECT_EQ(child->wait()->signal(), SIGKILL);
}

TEST(Process, KillGroupEndsTheGroupAndRefusesGroupZero) {
  auto command = shell("read line; exit 0");
  command.in = Stdio::pipe;
  auto child = process::spawn(command);
  ASSERT_TRUE(child) << child.error();
  process::kill_group(0);  // would end this test program if it reached the kernel
  process::kill_group(child->pid());
  EXPECT_EQ(child->wait()->signal(), SIGKILL);
}

TEST(Process, EnvironmentIsInheritedWithAdditionsAndOverrides) {
  ASSERT_EQ(::setenv("ZELTO_PROCESS_INHERITED", "kept", 1), 0);
  ASSERT_EQ(::setenv("ZELTO_PROCESS_REPLACED", "old", 1), 0);
  auto command = shell("echo \"$ZELTO_PROCESS_INHERITED $ZELTO_PROCESS_REPLACED $ZELTO_NEW\"");
  command.env = {{"ZELTO_PROCESS_REPLACED", "new"}, {"ZELTO_NEW", "1"}};
  command.out = Stdio::pipe;
  auto child = process::spawn(command);
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(read_all(std::move(child->out)), "kept new 1\n");
  EXPECT_EQ(child->wait()->code(), 0);
}

TEST(Process, RunsInTheGivenWorkingDirectory) {
  TempDir dir;
  auto command = shell("pwd -P");
  command.cwd = dir.path();
  command.out = Stdio::pipe;
  auto child = process::spawn(command);
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(read_all(std::move(child->out)), dir.path().string() + "\n");
  EXPECT_EQ(child->wait()->code(), 0);
}

TEST(Process, NullStreamsAreTheNullDevice) {
  // The shell's own descriptors are shown through a pipeline so no redirection touches them.
  auto command = shell("readlink /proc/$$/fd/0 /proc/$$/fd/1 | cat >&2");
  command.in = command.out = Stdio::null;
  command.err = Stdio::pipe;
  auto child = process::spawn(command);
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(read_all(std::move(child->err)), "/dev/null\n/dev/null\n");
  EXPECT_EQ(child->wait()->code(), 0);
}

TEST(Process, ChildrenInheritNeitherOtherPipesNorStrayDescriptors) {
  TempDir dir;
  const process::Fd stray(::open((dir / "stray").c_str(), O_CREAT | O_RDWR, 0600));
  ASSERT_TRUE(stray.valid());

  auto command = shell("read line; exit 0");
  command.in = command.out = command.err = Stdio::pipe;
  auto first = process::spawn(command);
  ASSERT_TRUE(first) << first.error();
  auto second = process::spawn(command);
  ASSERT_TRUE(second) << second.error();

  const auto held = open_files(second->pid());
  EXPECT_FALSE(held.contains(identity(stray.get())));
  for (const auto* end : {&first->in, &first->out, &first->err}) {
    EXPECT_FALSE(held.contains(identity(end->get())));
  }
  EXPECT_TRUE(held.contains(identity(second->in.get())));

  for (auto* child : {&*first, &*second}) {
    child->in.reset();
    EXPECT_EQ(child->wait()->code(), 0);
  }
}

TEST(Process, SpawnFailuresGiveTheSystemText) {
  TempDir dir;
  struct Case {
    std::filesystem::path program;
    std::optional<std::filesystem::path> cwd;
    std::string error;
  };
  const Case cases[] = {
      {dir / "missing", std::nullopt, "No such file or directory (os error 2)"},
      {dir.path(), std::nullopt, "Permission denied (os error 13)"},
      {"/bin/sh", dir / "gone", "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    process::Command command;
    command.program = c.program;
    command.cwd = c.cwd;
    command.out = Stdio::pipe;
    const auto child = process::spawn(command);
    ASSERT_FALSE(child) << c.program;
    EXPECT_EQ(child.error(), c.error) << c.program;
  }
}

TEST(Process, WritingToAGoneReaderIsAnErrorNotASignal) {
  auto command = shell("exit 0");
  command.in = Stdio::pipe;
  auto child = process::spawn(command);
  ASSERT_TRUE(child) << child.error();
  ASSERT_EQ(child->wait()->code(), 0);
  const auto written = process::write_all(child->in, "nobody reads this\n");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Broken pipe (os error 32)");
}

TEST(Process, ChildrenGetTheDefaultSigpipeBack) {
  // `yes` ends by SIGPIPE when `head` stops reading, unless it inherited "ignore".
  auto command = shell("(yes; echo \"yes ended: $?\" >&2) | head -n 1 >/dev/null");
  command.err = Stdio::pipe;
  auto child = process::spawn(command);
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(read_all(std::move(child->err)), "yes ended: 141\n");
  EXPECT_EQ(child->wait()->code(), 0);
}

TEST(Process, LineReaderSplitsLinesAcrossItsBuffer) {
  auto command = shell("printf 'abcdefgh\\nij\\n\\nklm'");
  command.out = Stdio::pipe;
  auto child = process::spawn(command);
  ASSERT_TRUE(child) << child.error();
  process::LineReader reader(std::move(child->out), 4);
  for (const char* expected : {"abcdefgh\n", "ij\n", "\n", "klm", "", ""}) {
    const auto line = reader.read_line();
    ASSERT_TRUE(line) << line.error();
    EXPECT_EQ(*line, expected);
  }
  EXPECT_EQ(child->wait()->code(), 0);
}

TEST(Process, ReadSomeReturnsWhatIsThereThenZeroAtTheEnd) {
  auto command = shell("printf abc");
  command.out = Stdio::pipe;
  auto child = process::spawn(command);
  ASSERT_TRUE(child) << child.error();
  ASSERT_EQ(child->wait()->code(), 0);
  char buffer[16];
  EXPECT_EQ(process::read_some(child->out, buffer).value(), 3u);
  EXPECT_EQ(std::string_view(buffer, 3), "abc");
  EXPECT_EQ(process::read_some(child->out, buffer).value(), 0u);
}

}  // namespace
