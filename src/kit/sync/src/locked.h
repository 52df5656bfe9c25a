// Locked<T>: a value that is only reachable under its mutex. OnceCell<T>: set at most once,
// read by anyone afterwards.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

namespace tessary_sync {

template <class T>
class Locked {
 public:
  template <class... A>
  explicit Locked(A&&... args) : value_(std::forward<A>(args)...) {}

  class Guard {
   public:
    Guard(std::mutex& m, T& v) : lock_(m), v_(v) {}
    Guard(std::unique_lock<std::mutex> lock, T& v) : lock_(std::move(lock)), v_(v) {}
    T& operator*() { return v_; }
    T* operator->() { return &v_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T& v_;
  };

  Guard lock() { return Guard(mutex_, value_); }
  // Empty when the lock is busy; never blocks (for crash and exit hooks).
  std::optional<Guard> try_lock() {
    std::unique_lock<std::mutex> l(mutex_, std::try_to_lock);
    if (!l.owns_lock()) return std::nullopt;
    return Guard(std::move(l), value_);
  }

  template <class F>
  auto with(F&& f) {
    std::lock_guard l(mutex_);
    return f(value_);
  }

 private:
  std::mutex mutex_;
  T value_;
};

template <class T>
class OnceCell {
 public:
  // False when a value was already set (the new one is dropped).
  bool set(T value) {
    std::lock_guard l(mutex_);
    if (ready_.load(std::memory_order_relaxed)) return false;
    value_.emplace(std::move(value));
    ready_.store(true, std::memory_order_release);
    return true;
  }
  // Null until set; the value never changes afterwards.
  const T* get() const { return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr; }

 private:
  std::mutex mutex_;
  std::optional<T> value_;
  std::atomic<bool> ready_{false};
};

}  // namespace tessary_sync
