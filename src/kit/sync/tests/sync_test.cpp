#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "channel.h"
#include "locked.h"
#include "thread.h"

namespace tessary_sync {
namespace {

using namespace std::chrono_literals;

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
  set_panic_handler([](std::string_view thread, std::string_view message) {
    if (thread == "worker" && message == "boom") g_panics++;
  });
  std::atomic<bool> named{false};
  ASSERT_TRUE(spawn("worker", [&] {
    named = current_name() == "worker";
    throw std::runtime_error("boom");
  }));
  for (int i = 0; i < 200 && g_panics == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(g_panics, 1);
  EXPECT_TRUE(named);
  set_panic_handler(nullptr);
}

}  // namespace
}  // namespace tessary_sync
