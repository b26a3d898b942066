#pragma once

// A value behind its own mutex. Callers lock, copy or edit, and release before calling out.

#include <mutex>
#include <utility>

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Holds the lock for as long as it lives, for the few callers that must keep a part locked
  // across several steps.
  class Locked {
   public:
    explicit Locked(Guarded& owner) : lock_(owner.mutex_), value_(owner.value_) {}
    T& operator*() { return value_; }
    T* operator->() { return &value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T& value_;
  };

  Locked lock() { return Locked(*this); }

  // Runs `edit` on the value under the lock and returns its result.
  template <class F>
  decltype(auto) with(F&& edit) {
    std::lock_guard guard(mutex_);
    return std::forward<F>(edit)(value_);
  }

  T get() {
    std::lock_guard guard(mutex_);
    return value_;
  }

  void set(T value) {
    std::lock_guard guard(mutex_);
    value_ = std::move(value);
  }

  // Replaces the value and hands back the old one, so it is destroyed outside the lock.
  T exchange(T value) {
    std::lock_guard guard(mutex_);
    return std::exchange(value_, std::move(value));
  }

 private:
  std::mutex mutex_;
  T value_{};
};
