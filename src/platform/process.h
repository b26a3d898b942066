#pragma once

// Child processes on POSIX: spawning with posix_spawn, pipes, waits, SIGKILL and plain reads and
// writes on descriptors. Errors are the operating system's text, "Broken pipe (os error 32)".
//
// SIGPIPE: the first spawn or write switches the process's SIGPIPE disposition from the default
// to "ignore" (a handler someone installed is left alone), so writing to a child that has gone
// away gives the EPIPE error above instead of ending the whole program. Children get the
// default disposition back and an empty signal mask at spawn.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace process {

// An owned file descriptor, closed when the owner goes away.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset();  // closes now

 private:
  int fd_ = -1;
};

// What one of the child's three standard streams is connected to.
enum class Stdio { inherit, null, pipe };

struct Command {
  // The executable itself: no PATH lookup. A relative path is taken from the calling process's
  // current directory, not from `cwd`. It is also the child's argv[0].
  std::filesystem::path program;
  std::vector<std::string> args;
  // Set on top of the inherited environment, replacing a variable of the same name. The
  // environment is read at spawn, so no other thread may change it meanwhile.
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::filesystem::path> cwd;  // inherited when empty
  Stdio in = Stdio::inherit;
  Stdio out = Stdio::inherit;
  Stdio err = Stdio::inherit;
  // The child leads a new process group whose id is its pid, from before its program starts.
  bool new_group = true;
};

// How a reaped child ended, as waitpid reported it.
struct ExitStatus {
  int raw = 0;

  std::optional<int> code() const;    // the exit status (0 to 255) when it exited
  std::optional<int> signal() const;  // the signal that ended it
  // "exit status: 3", or "signal: 9 (SIGKILL)" with " (core dumped)" when it dumped core.
  std::string describe() const;
};

// A spawned child. Its pipe ends, when asked for, are close-on-exec in this process so no other
// child inherits them; move them out to hand them to another owner. Not shared between threads.
// Dropping a Child neither kills nor reaps the process.
class Child {
 public:
  Child(pid_t pid, Fd in, Fd out, Fd err)
      : in(std::move(in)), out(std::move(out)), err(std::move(err)), pid_(pid) {}
  Child(Child&&) = default;
  Child& operator=(Child&&) = default;

  pid_t pid() const { return pid_; }

  // Blocks until the child ends. Once reaped, the same status is reported again by every wait.
  std::expected<ExitStatus, std::string> wait();
  // The status when the child has ended, nothing while it runs; never blocks.
  std::expected<std::optional<ExitStatus>, std::string> try_wait();
  // SIGKILL to the child alone; once it has been reaped this does nothing, so a recycled pid is
  // never hit.
  std::expected<void, std::string> kill();

  Fd in;   // writable end of its standard input, when piped
  Fd out;  // readable end of its standard output, when piped
  Fd err;  // readable end of its standard error, when piped

 private:
  pid_t pid_;
  std::optional<ExitStatus> status_;
};

std::expected<Child, std::string> spawn(const Command& command);

// Switches SIGPIPE from its default to "ignore", once per process; a handler someone installed
// is left alone. Anything that writes to pipes or sockets calls it before its first write.
void ignore_sigpipe();

// SIGKILL to every process of the group; a group id of 0 or less is refused without a call,
// since 0 would address the caller's own group. A group that no longer exists is no error.
void kill_group(pid_t pgid);

// One read of at most `buffer.size()` bytes, retried when interrupted; 0 at end of stream.
std::expected<std::size_t, std::string> read_some(const Fd& fd, std::span<char> buffer);

// A pipe whose two ends are close-on-exec: {read end, write end}.
std::expected<std::pair<Fd, Fd>, std::string> make_pipe();

// Reads of `fd` no longer block; `read_available` then tells when nothing has arrived yet.
std::expected<void, std::string> set_nonblocking(const Fd& fd);

// One read of at most `buffer.size()` bytes on a non-blocking descriptor, retried when
// interrupted: nothing when no byte is there yet, 0 at end of stream.
std::expected<std::optional<std::size_t>, std::string> read_available(const Fd& fd,
                                                                      std::span<char> buffer);

// Blocks until one of `fds` can be read without blocking (data, end of stream or an error) or
// until `timeout` has passed; without a timeout it waits as long as it takes.
void wait_readable(std::initializer_list<const Fd*> fds,
                   std::optional<std::chrono::milliseconds> timeout);

// Every byte, retried on short writes and interruptions. A reader that has gone away gives
// "Broken pipe (os error 32)".
std::expected<void, std::string> write_all(const Fd& fd, std::string_view bytes);

// Reads a stream line by line through a buffer of fixed capacity.
class LineReader {
 public:
  explicit LineReader(Fd fd, std::size_t capacity = 8192);

  // The next line including its "\n", or what is left before the end of the stream without
  // one; an empty text at the end. Bytes are returned as read, valid UTF-8 or not.
  std::expected<std::string, std::string> read_line();

 private:
  Fd fd_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace process
