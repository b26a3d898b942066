#pragma once

// The GTK main thread as a service to other threads: GTK and WebKit may only be touched from the
// thread that runs the main loop, so other threads hand it their work and wait for the outcome.
// Work may finish later than it starts (a dialog's answer, an asynchronous cookie read): it gets
// a `done` callback to call once, from the main thread, when its outcome is in place.

#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace gtk_shell {

class MainThread {
 public:
  // Adopts the calling thread, the one that runs (or will run) the default GLib main context.
  MainThread() : owner_(std::this_thread::get_id()) {}

  bool is_current() const { return std::this_thread::get_id() == owner_; }

  // Runs `start` on the main thread and returns once it has called its `done` argument. Called
  // on the main thread itself, `start` runs inline and the main context is iterated until then,
  // so nothing deadlocks. From another thread, the main loop must be running or come to run.
  void wait_for(const std::function<void(std::function<void()> done)>& start) const;

  // Runs `work` on the main thread and returns when it has run.
  void run(const std::function<void()>& work) const {
    wait_for([&work](std::function<void()> done) {
      work();
      done();
    });
  }

  // wait_for with an outcome: `start` hands the value to its `reply` argument.
  template <class T>
  T ask(const std::function<void(std::function<void(T)> reply)>& start) const {
    auto slot = std::make_shared<std::optional<T>>();
    wait_for([&start, slot](std::function<void()> done) {
      start([slot, done = std::move(done)](T value) {
        if (*slot) return;
        *slot = std::move(value);
        done();
      });
    });
    return std::move(**slot);
  }

 private:
  std::thread::id owner_;
};

}  // namespace gtk_shell
