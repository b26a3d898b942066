#pragma once

// The switch that ends the link loop for good when the main window is gone. Once it is off, the
// loop sends no heartbeat and acts on no answer, even one already on its way, so that no
// command, task or request is taken while the process waits to exit. Copies share one switch;
// any thread may turn it off.

#include <atomic>
#include <memory>

namespace bridge {

class LinkStop {
 public:
  void stop() { stopped_->store(true); }
  bool stopped() const { return stopped_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace bridge
