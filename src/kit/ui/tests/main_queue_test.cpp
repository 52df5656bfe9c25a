/*
 * Tests the process-wide main queue. Other threads post jobs, and the main thread drains them with
 * run_pending, which returns how many ran. An optional waker is called when a job is posted, or
 * when wake is called. Each fixture drains leftovers before and after a test so that counts start
 * at zero.
 */
#include "ui/main_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace tessary_ui {
namespace {

// Counts waker calls. It is a global atomic because set_waker takes a plain function, and one post
// below comes from another thread.
std::atomic<int> wakes{0};
void count_wake() {
  ++wakes;
}

class MainQueue : public ::testing::Test {
 protected:
  // Jobs left over from an earlier test would inflate this test's pending and run_pending counts,
  // so they are drained first.
  void SetUp() override {
    main_queue::run_pending();
    wakes = 0;
  }
  // The waker is cleared before the final drain, so later tests start with no waker and no queued
  // jobs that point at this test's dead locals.
  void TearDown() override {
    main_queue::set_waker(nullptr);
    main_queue::run_pending();
  }
};

TEST_F(MainQueue, RunsJobsInPostingOrder) {
  std::vector<int> seen;
  for (int i = 0; i < 5; ++i) main_queue::post([&seen, i] { seen.push_back(i); });
  main_queue::post(nullptr);  // dropped
  EXPECT_EQ(main_queue::pending(), 5u);
  EXPECT_EQ(main_queue::run_pending(), 5u);
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(main_queue::run_pending(), 0u);
}

// A run covers only the jobs queued when it starts. Job 3, posted from inside job 1, stays queued
// until the second run_pending.
TEST_F(MainQueue, JobsPostedByAJobWaitForTheNextRound) {
  std::vector<int> seen;
  main_queue::post([&] {
    seen.push_back(1);
    main_queue::post([&] { seen.push_back(3); });
  });
  main_queue::post([&] { seen.push_back(2); });
  EXPECT_EQ(main_queue::run_pending(), 2u);
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  EXPECT_EQ(main_queue::run_pending(), 1u);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

// Eight threads post 500 jobs each while this thread drains. Jobs from different threads may
// interleave, but each thread's own sequence must arrive complete and in order.
TEST_F(MainQueue, ManyPostersKeepTheirOwnOrderAndLoseNothing) {
  constexpr int kThreads = 8;
  constexpr int kEach = 500;
  std::mutex m;
  std::vector<std::vector<int>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        main_queue::post([&, t, i] {
          std::lock_guard lock(m);
          seen[t].push_back(i);
        });
      }
    });
  }
  std::size_t ran = 0;
  // Drain while the posters run, as the GUI thread does.
  while (ran < static_cast<std::size_t>(kThreads * kEach)) {
    ran += main_queue::run_pending();
    std::this_thread::yield();
  }
  for (auto& th : threads) th.join();
  ran += main_queue::run_pending();
  EXPECT_EQ(ran, static_cast<std::size_t>(kThreads * kEach));
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kEach));
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
}

// Counts: the posts on this thread and on another thread make 2, and the explicit wake makes 3.
// The post after the waker is cleared adds nothing, yet all four jobs still run.
TEST_F(MainQueue, PostingWakesTheLoopOnlyWhileAWakerIsSet) {
  main_queue::post([] {});
  EXPECT_EQ(wakes, 0);
  main_queue::set_waker(count_wake);
  main_queue::post([] {});
  std::thread([] { main_queue::post([] {}); }).join();
  EXPECT_EQ(wakes, 2);
  main_queue::wake();
  EXPECT_EQ(wakes, 3);
  main_queue::set_waker(nullptr);
  main_queue::post([] {});
  EXPECT_EQ(wakes, 3);
  EXPECT_EQ(main_queue::run_pending(), 4u);
}

// The thread running the test body counts as the main thread, and a freshly spawned thread does
// not.
TEST_F(MainQueue, KnowsTheMainThread) {
  EXPECT_TRUE(main_queue::is_main_thread());
  bool elsewhere = true;
  std::thread([&] { elsewhere = main_queue::is_main_thread(); }).join();
  EXPECT_FALSE(elsewhere);
}

}  // namespace
}  // namespace tessary_ui
