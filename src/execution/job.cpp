#include "execution/job.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/files.h"

namespace job {

namespace {

using Clock = std::chrono::steady_clock;

// Longer waits would overflow the clock's arithmetic (about 292 years of nanoseconds); a
// hundred years is "never" for a process.
constexpr std::uint64_t kLongestWait = 100ull * 365 * 24 * 3600;

// Every armed deadline of the process, kept by one thread that sleeps until the nearest one. A
// request that arms a deadline and disarms it before it is due only takes the lock twice: the
// thread is woken only for a deadline nearer than the one it sleeps until.
class Deadlines {
 public:
  // Lives as long as the process, since its detached thread may outlast static destruction.
  static Deadlines& instance() {
    static Deadlines* const keeper = new Deadlines();
    return *keeper;
  }

  // None when the keeping thread cannot be started.
  std::optional<std::uint64_t> arm(std::shared_ptr<Job> job, std::uint64_t seconds) {
    const Clock::time_point due = seconds > kLongestWait
                                      ? Clock::time_point::max()
                                      : Clock::now() + std::chrono::seconds(seconds);
    std::lock_guard lock(mutex_);
    if (!started_) {
      try {
        std::thread([this] { keep(); }).detach();
      } catch (const std::system_error&) {
        return std::nullopt;
      }
      started_ = true;
    }
    const std::uint64_t id = next_id_++;
    armed_.emplace(std::pair(due, id), std::move(job));
    due_by_id_.emplace(id, due);
    if (due < sleeping_until_) changed_.notify_one();
    return id;
  }

  void disarm(std::uint64_t id) {
    std::shared_ptr<Job> released;
    {
      std::lock_guard lock(mutex_);
      const auto found = due_by_id_.find(id);
      if (found == due_by_id_.end()) return;
      const auto entry = armed_.find(std::pair(found->second, id));
      released = std::move(entry->second);
      armed_.erase(entry);
      due_by_id_.erase(found);
    }
    // Released outside the lock: the last handle of a job kills its group.
  }

 private:
  Deadlines() = default;

  [[noreturn]] void keep() {
    std::unique_lock lock(mutex_);
    for (;;) {
      const auto first = armed_.begin();
      if (first == armed_.end() || first->first.first == Clock::time_point::max()) {
        sleeping_until_ = Clock::time_point::max();
        changed_.wait(lock);
        continue;
      }
      const Clock::time_point due = first->first.first;
      if (Clock::now() < due) {
        sleeping_until_ = due;
        changed_.wait_until(lock, due);
        continue;
      }
      std::shared_ptr<Job> expired = std::move(first->second);
      due_by_id_.erase(first->first.second);
      armed_.erase(first);
      sleeping_until_ = Clock::time_point::min();
      lock.unlock();
      expired->kill();
      expired.reset();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  std::uint64_t next_id_ = 0;
  Clock::time_point sleeping_until_ = Clock::time_point::min();
  std::map<std::pair<Clock::time_point, std::uint64_t>, std::shared_ptr<Job>> armed_;
  std::unordered_map<std::uint64_t, Clock::time_point> due_by_id_;
};

}  // namespace

Disarm& Disarm::operator=(Disarm&& other) noexcept {
  if (this != &other) {
    send();
    deadline_ = std::exchange(other.deadline_, std::nullopt);
  }
  return *this;
}

void Disarm::send() {
  if (const auto deadline = std::exchange(deadline_, std::nullopt)) {
    Deadlines::instance().disarm(*deadline);
  }
}

std::expected<std::shared_ptr<Job>, std::string> Job::create() {
  return std::shared_ptr<Job>(new Job());
}

std::expected<void, std::string> Job::assign(process::Child& child) {
  const pid_t pid = child.pid();
  if (::getpgid(pid) == pid || ::setpgid(pid, pid) == 0 || ::getpgid(pid) == pid) {
    pgid_.store(pid, std::memory_order_relaxed);
    return {};
  }
  std::string error = files::os_error_text(errno);
  (void)child.kill();
  (void)child.wait();
  return std::unexpected(std::move(error));
}

Disarm Job::deadline_for(std::shared_ptr<Job> job, std::uint64_t seconds) {
  auto armed = Deadlines::instance().arm(job, seconds);
  // Without a timer the deadline could not be kept, so it is kept now.
  if (!armed) job->kill();
  return Disarm(armed);
}

}  // namespace job
