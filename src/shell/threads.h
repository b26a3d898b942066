#pragma once

// Detached threads whose failure to start ends the process: the application cannot work without
// any of them.

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

namespace shell {

template <class Body>
void start_detached(Body&& body) {
  try {
    std::thread(std::forward<Body>(body)).detach();
  } catch (const std::system_error&) {
    std::terminate();
  }
}

}  // namespace shell
