// An unbounded multi-sender channel. Receiving reports Closed only when the queue is empty and
// every sender is gone; sending fails once the receiver is gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tessary_sync {

enum class RecvError { Timeout, Closed };

namespace detail {
template <class T>
struct Shared {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::Shared<T>> s) : s_(std::move(s)) {
    std::lock_guard lock(s_->mutex);
    ++s_->senders;
  }
  Sender(const Sender& o) : Sender(o.s_) {}
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() {
    if (!s_) return;
    std::lock_guard lock(s_->mutex);
    if (--s_->senders == 0) s_->ready.notify_all();
  }

  // False when the receiver is gone (or this sender was moved from); the value is dropped then.
  bool send(T value) const {
    if (!s_) return false;
    std::lock_guard lock(s_->mutex);
    if (!s_->receiver_alive) return false;
    s_->queue.push_back(std::move(value));
    s_->ready.notify_one();
    return true;
  }

 private:
  std::shared_ptr<detail::Shared<T>> s_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::Shared<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  Receiver(const Receiver&) = delete;
  ~Receiver() {
    if (!s_) return;
    std::deque<T> left;
    {
      std::lock_guard lock(s_->mutex);
      s_->receiver_alive = false;
      left.swap(s_->queue);
    }
    // Dropped outside the lock: a value may own a sender of this very channel.
  }

  // Blocks until a value arrives or the channel is closed.
  std::optional<T> recv() {
    std::unique_lock lock(s_->mutex);
    s_->ready.wait(lock, [&] { return !s_->queue.empty() || s_->senders == 0; });
    return pop(lock);
  }

  // Waits at most `timeout`; the error says whether it timed out or the channel closed.
  template <class Rep, class Period>
  std::pair<std::optional<T>, RecvError> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(s_->mutex);
    const bool woke =
        s_->ready.wait_for(lock, timeout, [&] { return !s_->queue.empty() || s_->senders == 0; });
    if (!woke) return {std::nullopt, RecvError::Timeout};
    auto v = pop(lock);
    return {std::move(v), RecvError::Closed};
  }

  std::optional<T> try_recv() {
    std::unique_lock lock(s_->mutex);
    return pop(lock);
  }

 private:
  std::optional<T> pop(std::unique_lock<std::mutex>&) {
    if (s_->queue.empty()) return std::nullopt;
    T v = std::move(s_->queue.front());
    s_->queue.pop_front();
    return v;
  }

  std::shared_ptr<detail::Shared<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto shared = std::make_shared<detail::Shared<T>>();
  return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace tessary_sync
