#include "platform/gtk/main_thread.h"

#include <glib.h>

#include <condition_variable>
#include <mutex>

namespace gtk_shell {
namespace {

struct Completion {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;

  bool finished() {
    std::lock_guard lock(mutex);
    return done;
  }
};

struct Posted {
  std::function<void()> work;
};

gboolean run_posted(gpointer data) {
  static_cast<Posted*>(data)->work();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) {
  delete static_cast<Posted*>(data);
}

}  // namespace

void MainThread::wait_for(const std::function<void(std::function<void()> done)>& start) const {
  auto completion = std::make_shared<Completion>();
  auto done = [completion] {
    {
      std::lock_guard lock(completion->mutex);
      completion->done = true;
    }
    completion->changed.notify_all();
    // A main thread that waits inside wait_for sleeps in the main context until woken.
    g_main_context_wakeup(nullptr);
  };

  if (is_current()) {
    start(done);
    while (!completion->finished())
      g_main_context_iteration(nullptr, TRUE);
    return;
  }

  // An idle source, not g_main_context_invoke: that would run the work on this thread whenever
  // the main loop happens not to hold the context.
  auto* posted = new Posted{[&start, done] { start(done); }};
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, posted, free_posted);
  std::unique_lock lock(completion->mutex);
  completion->changed.wait(lock, [&] { return completion->done; });
}

}  // namespace gtk_shell
