/*
 * Exercises the channel's close and failure rules, Locked::try_lock, OnceCell, and spawn's naming
 * and panic reporting. Spawned threads are detached and cannot be joined, so those tests poll
 * shared state until a deadline scaled by tessary_testing::scaled, then clear the panic handler so
 * later tests do not report into it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sync/channel.h"
#include "sync/locked.h"
#include "sync/thread.h"
#include "testing/slowdown.h"

namespace tessary_sync {
namespace {

using namespace std::chrono_literals;

// The copy tx2 counts as a second sender; values sent before every sender is dropped are still
// delivered in order, and only then does recv return nullopt and recv_timeout report Closed
// without waiting.
TEST(Channel, ClosedOnlyWhenEmptyAndSendersGone) {
  auto [tx, rx] = channel<int>();
  {
    auto tx2 = tx;
    EXPECT_TRUE(tx2.send(1));
  }
  EXPECT_TRUE(tx.send(2));
  { auto drop = std::move(tx); }
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(rx.recv(), 2);
  EXPECT_EQ(rx.recv(), std::nullopt);
  auto [v, why] = rx.recv_timeout(10ms);
  EXPECT_FALSE(v.has_value());
  EXPECT_EQ(why, RecvError::Closed);
}

TEST(Channel, SendFailsWithoutReceiverAndTimeoutReported) {
  auto pair = channel<int>();
  // This copy keeps a sender alive, so the wait below ends with Timeout rather than Closed.
  auto tx = pair.first;
  {
    auto [v, why] = pair.second.recv_timeout(5ms);
    EXPECT_FALSE(v.has_value());
    EXPECT_EQ(why, RecvError::Timeout);
  }
  { auto gone = std::move(pair.second); }
  EXPECT_FALSE(tx.send(3));
}

TEST(Channel, ManySendersAcrossThreads) {
  auto [tx, rx] = channel<int>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread holds its own copy; once the original is dropped and the threads are joined no
    // sender is left, so the recv loop drains all 4000 values and then stops instead of blocking.
    threads.emplace_back([tx = tx] {
      for (int i = 0; i < 1000; ++i) tx.send(i);
    });
  }
  { auto drop = std::move(tx); }
  for (auto& t : threads) t.join();
  int count = 0;
  while (rx.recv()) ++count;
  EXPECT_EQ(count, 4000);
}

TEST(Locked, TryLockFailsWhileHeld) {
  Locked<int> v(1);
  auto g = v.lock();
  // Probed from another thread, because calling try_lock on a std::mutex that the calling thread
  // already owns is undefined.
  std::thread([&] { EXPECT_FALSE(v.try_lock().has_value()); }).join();
}

TEST(OnceCell, SetOnce) {
  OnceCell<int> c;
  EXPECT_EQ(c.get(), nullptr);
  EXPECT_TRUE(c.set(4));
  EXPECT_FALSE(c.set(5));
  EXPECT_EQ(*c.get(), 4);
}

std::atomic<int> g_panics{0};

TEST(Spawn, EscapingExceptionReachesHandlerAndEndsOnlyThatThread) {
  // PanicHandler is a plain function pointer, so the handler cannot capture and counts through the
  // global g_panics instead.
  set_panic_handler([](std::string_view thread, std::string_view message) {
    if (thread == "worker" && message == "boom") g_panics++;
  });
  std::atomic<bool> named{false};
  ASSERT_TRUE(spawn("worker", [&] {
    named = current_name() == "worker";
    throw std::runtime_error("boom");
  }));
  const auto until = std::chrono::steady_clock::now() + tessary_testing::scaled(20s);
  while (g_panics == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(g_panics, 1);
  EXPECT_TRUE(named);
  set_panic_handler(nullptr);
}

TEST(Channel, DroppingTheReceiverDropsQueuedSendersOfTheSameChannel) {
  // A queued job that owns a sender of its own channel: dropping the receiver must not take the
  // channel's lock a second time.
  using Job = std::function<void()>;
  auto [tx, rx] = channel<Job>();
  EXPECT_TRUE(tx.send([again = tx] { again.send([] {}); }));
  { auto drop = std::move(rx); }
  EXPECT_FALSE(tx.send([] {}));
  Sender<Job> moved = std::move(tx);
  EXPECT_FALSE(tx.send([] {})) << "a moved-from sender refuses instead of crashing";
}

std::mutex g_seen_mutex;
std::vector<std::pair<std::string, std::string>> g_seen;

TEST(Spawn, WhatEscapedIsGivenAsText) {
  set_panic_handler([](std::string_view thread, std::string_view message) {
    std::lock_guard l(g_seen_mutex);
    g_seen.emplace_back(thread, message);
  });
  struct Case {
    const char* thread;
    std::function<void()> body;
    const char* message;
  };
  const Case cases[] = {
      {"error", [] { throw std::runtime_error("bad state"); }, "bad state"},
      {"literal", [] { throw "a literal"; }, "a literal"},
      {"owned", [] { throw std::string("an owned text"); }, "an owned text"},
      {"number", [] { throw 42; }, "(not a text)"},
  };
  // The four threads run concurrently and may report in any order, so results are matched by
  // thread name below.
  for (const auto& c : cases) ASSERT_TRUE(spawn(c.thread, c.body));
  const auto until = std::chrono::steady_clock::now() + tessary_testing::scaled(20s);
  while (std::chrono::steady_clock::now() < until) {
    {
      std::lock_guard l(g_seen_mutex);
      if (g_seen.size() == std::size(cases)) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  set_panic_handler(nullptr);
  std::lock_guard l(g_seen_mutex);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.thread);
    const auto it = std::find_if(g_seen.begin(), g_seen.end(),
                                 [&](const auto& seen) { return seen.first == c.thread; });
    ASSERT_NE(it, g_seen.end());
    EXPECT_EQ(it->second, c.message);
  }
}

}  // namespace
}  // namespace tessary_sync
