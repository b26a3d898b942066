#include "execution/job.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/files.h"

namespace job {

struct DeadlineChannel {
  std::mutex mutex;
  std::condition_variable signal;
  bool sent = false;
};

namespace {

// Longer waits would overflow the clock's arithmetic (about 292 years of nanoseconds); a
// hundred years is "never" for a process.
constexpr std::uint64_t kLongestWait = 100ull * 365 * 24 * 3600;

void run_timer(std::shared_ptr<Job> job, std::shared_ptr<DeadlineChannel> channel,
               std::uint64_t seconds) {
  std::unique_lock lock(channel->mutex);
  const auto disarmed = [&] { return channel->sent; };
  if (seconds > kLongestWait) {
    channel->signal.wait(lock, disarmed);
    return;
  }
  if (!channel->signal.wait_for(lock, std::chrono::seconds(seconds), disarmed)) job->kill();
}

}  // namespace

Disarm& Disarm::operator=(Disarm&& other) noexcept {
  if (this != &other) {
    send();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

void Disarm::send() {
  if (!channel_) return;
  {
    std::lock_guard lock(channel_->mutex);
    channel_->sent = true;
  }
  channel_->signal.notify_one();
  channel_.reset();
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
  auto channel = std::make_shared<DeadlineChannel>();
  try {
    std::thread(run_timer, job, channel, seconds).detach();
  } catch (const std::system_error&) {
    // Without a timer the deadline could not be kept, so it is kept now.
    job->kill();
  }
  return Disarm(std::move(channel));
}

}  // namespace job
