/*
 * Starts child programs through posix_spawn and gives the caller the means to talk to them.
 * `spawn` connects each standard stream to this process's own, to /dev/null or to a new pipe, and
 * closes every other descriptor in the child. It also applies environment overrides, an optional
 * directory and an optional process group, then returns a Child holding the parent's pipe ends.
 * Child caches the first status it reaps, so later waits and kills never act on a reused pid. The
 * free functions read, poll and write those descriptors, and LineReader splits a descriptor's
 * bytes into lines.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <mutex>

#include "platform/files.h"

extern char** environ;

namespace process {
namespace {

std::string last_error() {
  return files::os_error_text(errno);
}

class FileActions {
 public:
  FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

class Attributes {
 public:
  Attributes() { ok_ = ::posix_spawnattr_init(&attr_) == 0; }
  ~Attributes() {
    if (ok_) ::posix_spawnattr_destroy(&attr_);
  }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
  bool ok_ = false;
};

// Connects one standard stream of the child; for a pipe, `parent_end` receives this process's
// end and `child_end` the end that the child gets as `target` (closed here after the spawn).
int connect_stream(Stdio how, int target, FileActions& actions, Fd& parent_end, Fd& child_end) {
  // Returns 0 or an errno value, as the posix_spawn calls do, so `spawn` turns either into text
  // the same way.
  switch (how) {
    case Stdio::inherit:
      return 0;
    case Stdio::null:
      return ::posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null",
                                                target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    case Stdio::pipe: {
      int ends[2];
      // Both ends are close-on-exec. For stdin the child gets read end 0 and the parent keeps
      // write end 1; for stdout and stderr it is the reverse.
      if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
      const bool child_reads = target == STDIN_FILENO;
      parent_end = Fd(ends[child_reads ? 1 : 0]);
      child_end = Fd(ends[child_reads ? 0 : 1]);
      // dup2 clears close-on-exec on the copy only, so the child keeps exactly its three ends.
      return ::posix_spawn_file_actions_adddup2(actions.get(), child_end.get(), target);
    }
  }
  return EINVAL;
}

// Copies this process's environment without the entries whose name an override gives, then appends
// the overrides in their order. With PATH=/usr/bin inherited and an override of PATH to /x, the
// result holds only PATH=/x, at its end. An entry without '=' is compared by its whole text.
std::vector<std::string> environment(const Command& command) {
  std::vector<std::string> result;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& [key, value] : command.env)
      replaced = replaced || key == name;
    if (!replaced) result.emplace_back(text);
  }
  for (const auto& [key, value] : command.env)
    result.push_back(key + "=" + value);
  return result;
}

// The pointers point into `texts`, which must stay alive and unchanged while they are used. The
// trailing nullptr ends the list, as argv and envp require.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  result.reserve(texts.size() + 1);
  for (auto& text : texts)
    result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::optional<int> ExitStatus::code() const {
  // Only a normal exit has a code. A child ended by a signal gives nullopt here and a number from
  // signal().
  if (!WIFEXITED(raw)) return std::nullopt;
  return WEXITSTATUS(raw);
}

std::optional<int> ExitStatus::signal() const {
  if (!WIFSIGNALED(raw)) return std::nullopt;
  return WTERMSIG(raw);
}

std::string ExitStatus::describe() const {
  if (const auto exit = code()) return "exit status: " + std::to_string(*exit);
  if (const auto sig = signal()) {
    std::string text = "signal: " + std::to_string(*sig);
    // SIGKILL gives "signal: 9 (SIGKILL)". sigabbrev_np returns the name without its SIG prefix,
    // or null for an unknown number.
    if (const char* abbrev = ::sigabbrev_np(*sig)) text += " (SIG" + std::string(abbrev) + ")";
    if (WCOREDUMP(raw)) text += " (core dumped)";
    return text;
  }
  return "unrecognised wait status: " + std::to_string(raw);
}

std::expected<ExitStatus, std::string> Child::wait() {
  // Once the child is reaped its pid may belong to another process, so every later call answers
  // from the cached status.
  if (status_) return *status_;
  int raw = 0;
  while (::waitpid(pid_, &raw, 0) < 0) {
    if (errno != EINTR) return std::unexpected(last_error());
  }
  status_ = ExitStatus{raw};
  return *status_;
}

std::expected<std::optional<ExitStatus>, std::string> Child::try_wait() {
  if (status_) return status_;
  int raw = 0;
  pid_t reaped;
  while ((reaped = ::waitpid(pid_, &raw, WNOHANG)) < 0) {
    if (errno != EINTR) return std::unexpected(last_error());
  }
  if (reaped == 0) return std::nullopt;
  status_ = ExitStatus{raw};
  return status_;
}

std::expected<void, std::string> Child::kill() {
  // A reaped child is never signalled, since its pid may have been reused.
  if (status_) return {};
  if (::kill(pid_, SIGKILL) != 0) return std::unexpected(last_error());
  return {};
}

void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) != 0) return;
    // A handler installed elsewhere, or an earlier ignore, is left as it is. Only the default
    // disposition, which ends the process, is replaced.
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
  });
}

std::expected<Child, std::string> spawn(const Command& command) {
  ignore_sigpipe();

  FileActions actions;
  if (!actions.ok()) return std::unexpected(files::os_error_text(ENOMEM));
  Attributes attributes;
  if (!attributes.ok()) return std::unexpected(files::os_error_text(ENOMEM));

  // The parent's ends go into the Child. The child's ends live in child_ends and close when
  // `spawn` returns, so the parent keeps no copy and its reads see end of file once the child
  // exits.
  Fd in, out, err;
  std::array<Fd, 3> child_ends;
  const std::array<std::pair<Stdio, Fd*>, 3> streams{
      {{command.in, &in}, {command.out, &out}, {command.err, &err}}};
  for (int target = 0; target < 3; ++target) {
    const auto& [how, parent_end] = streams[target];
    if (const int rc = connect_stream(how, target, actions, *parent_end, child_ends[target])) {
      return std::unexpected(files::os_error_text(rc));
    }
  }
  if (command.cwd) {
    const int rc = ::posix_spawn_file_actions_addchdir_np(actions.get(), command.cwd->c_str());
    if (rc != 0) return std::unexpected(files::os_error_text(rc));
  }
  // Descriptors that some library opened without close-on-exec must not reach the child either.
  if (const int rc = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3)) {
    return std::unexpected(files::os_error_text(rc));
  }

  sigset_t empty, sigpipe;
  sigemptyset(&empty);
  sigemptyset(&sigpipe);
  sigaddset(&sigpipe, SIGPIPE);
  // An ignored SIGPIPE would survive exec, so the child gets its default back and starts with no
  // blocked signal. A process group of 0 makes the child the leader of a new group named by its
  // own pid.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (command.new_group) flags |= POSIX_SPAWN_SETPGROUP;
  int rc = ::posix_spawnattr_setflags(attributes.get(), flags);
  if (rc == 0) rc = ::posix_spawnattr_setsigmask(attributes.get(), &empty);
  if (rc == 0) rc = ::posix_spawnattr_setsigdefault(attributes.get(), &sigpipe);
  if (rc == 0) rc = ::posix_spawnattr_setpgroup(attributes.get(), 0);
  if (rc != 0) return std::unexpected(files::os_error_text(rc));

  std::filesystem::path program = command.program;
  // The chdir action runs before exec, so a relative program path would be looked up from the new
  // directory. The path is therefore resolved against this process's directory, and kept relative
  // if that fails. argv[0] still carries the path as given.
  if (command.cwd && program.is_relative() && !program.empty()) {
    std::error_code ignored;
    if (auto absolute = std::filesystem::absolute(program, ignored); !ignored) {
      program = std::move(absolute);
    }
  }
  std::vector<std::string> argv_texts{command.program.string()};
  argv_texts.insert(argv_texts.end(), command.args.begin(), command.args.end());
  std::vector<std::string> env_texts = environment(command);
  const std::vector<char*> argv = pointers(argv_texts);
  const std::vector<char*> envp = pointers(env_texts);

  pid_t pid = 0;
  rc = ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(),
                     envp.data());
  if (rc != 0) return std::unexpected(files::os_error_text(rc));
  return Child(pid, std::move(in), std::move(out), std::move(err));
}

void kill_group(pid_t pgid) {
  // A value of 0 would signal this process's own group and a negative one a single process, so
  // only a positive group id gets SIGKILL.
  if (pgid <= 0) return;
  ::kill(-pgid, SIGKILL);
}

std::expected<std::size_t, std::string> read_some(const Fd& fd, std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    // A result of 0 means end of file; an interrupted read is retried.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

std::expected<std::pair<Fd, Fd>, std::string> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(last_error());
  return std::pair{Fd(ends[0]), Fd(ends[1])};
}

std::expected<void, std::string> set_nonblocking(const Fd& fd) {
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return std::unexpected(last_error());
  }
  return {};
}

std::expected<std::optional<std::size_t>, std::string> read_available(const Fd& fd,
                                                                      std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    // On a nonblocking descriptor nullopt means no data yet, while 0 still means end of file.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

void wait_readable(std::initializer_list<const Fd*> fds,
                   std::optional<std::chrono::milliseconds> timeout) {
  std::vector<pollfd> polled;
  for (const Fd* fd : fds)
    polled.push_back(pollfd{.fd = fd->get(), .events = POLLIN, .revents = 0});
  // With no timeout, the wait has no limit (-1). A given timeout is clamped to 0 to INT_MAX
  // milliseconds, so a negative one polls once and returns.
  const int ms =
      timeout ? static_cast<int>(std::clamp<std::int64_t>(timeout->count(), 0, INT_MAX)) : -1;
  // An interruption ends the wait early, which callers treat like any other wake-up.
  (void)::poll(polled.data(), polled.size(), ms);
}

std::expected<void, std::string> write_all(const Fd& fd, std::string_view bytes) {
  // With SIGPIPE ignored, writing to a pipe whose reader is gone returns an error text instead of
  // ending the process. After a short write, the rest goes out on the next turn of the loop.
  ignore_sigpipe();
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

LineReader::LineReader(Fd fd, std::size_t capacity) : fd_(std::move(fd)), buffer_(capacity) {}

// Returns one line with its '\n', or at end of file the bytes left, so an empty string means end
// of file with nothing left. Bytes after the newline stay between begin_ and end_ for the next
// call. With "ab\ncd" read at once, the first call gives "ab\n" and the next gives "cd" plus
// whatever follows.
std::expected<std::string, std::string> LineReader::read_line() {
  std::string line;
  for (;;) {
    if (begin_ == end_) {
      const auto n = read_some(fd_, buffer_);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) return line;
      begin_ = 0;
      end_ = *n;
    }
    const std::string_view available(buffer_.data() + begin_, end_ - begin_);
    const std::size_t newline = available.find('\n');
    if (newline != std::string_view::npos) {
      line.append(available.substr(0, newline + 1));
      begin_ += newline + 1;
      return line;
    }
    line.append(available);
    begin_ = end_;
  }
}

}  // namespace process
