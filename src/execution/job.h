#pragma once

// A job stands for the process group of one supervised child: the only handle through which the
// system ends a child together with everything it started, always with SIGKILL to the group.
// A job never waits for or reaps a process; that belongs to the owner of the `process::Child`.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/process.h"

namespace job {

// The sending end of a deadline's one-shot channel: `send` or destruction disarms the timer.
// Disarming a timer that has already fired does nothing.
class Disarm {
 public:
  // `deadline` names an armed deadline; none for one that needs no disarming.
  explicit Disarm(std::optional<std::uint64_t> deadline) : deadline_(deadline) {}
  Disarm(Disarm&& other) noexcept : deadline_(std::exchange(other.deadline_, std::nullopt)) {}
  Disarm& operator=(Disarm&& other) noexcept;
  ~Disarm() { send(); }

  void send();

 private:
  std::optional<std::uint64_t> deadline_;
};

class Job {
 public:
  // A job for no group yet (`pgid` 0). Never fails; callers still pass an error on unchanged.
  static std::expected<std::shared_ptr<Job>, std::string> create();

  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  // Releasing the last handle kills the group.
  ~Job() { kill(); }

  // Makes sure the freshly spawned child leads a group whose id is its pid and records that id.
  // Call once, right after the spawn and before the job is shared with another thread. When the
  // child cannot be made a group leader it is killed and reaped, `pgid` stays 0 and the error is
  // the operating system's text.
  std::expected<void, std::string> assign(process::Child& child);

  // Arms a one-shot timer that kills the group after exactly `seconds` unless disarmed first.
  // The timer holds its own handle, so the group outlives the caller's other handles until the
  // timer ends. A deadline beyond what the clock can represent never expires. One thread of the
  // process keeps every armed deadline, so arming and disarming start no thread.
  static Disarm deadline_for(std::shared_ptr<Job> job, std::uint64_t seconds);

  // SIGKILL to the group; nothing while no group is assigned. Safe from any thread.
  void kill() const { process::kill_group(pgid()); }

  pid_t pgid() const { return pgid_.load(std::memory_order_relaxed); }

 private:
  Job() = default;

  std::atomic<pid_t> pgid_{0};
};

}  // namespace job
