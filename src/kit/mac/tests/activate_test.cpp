/*
 * Tests that activation picks whichever call the front object offers, does nothing away from the
 * main thread, and raises through the callback given to set_raise. RecordingFront stands in for
 * the front object and records each call as a string, so each test can compare the exact sequence.
 */
#include "mac/activate.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tessary_mac::mac {
namespace {

class RecordingFront final : public Front {
 public:
  explicit RecordingFront(bool has) : has_(has) {}
  bool has_activate() const override { return has_; }
  void activate() override { calls.push_back("activate"); }
  void activate_ignoring_other_apps(bool ignore) override {
    calls.push_back(ignore ? "ignoring(true)" : "ignoring(false)");
  }
  bool has_;
  std::vector<std::string> calls;
};

TEST(Activate, ChoosesTheCallTheObjectOffers) {
  RecordingFront modern(true), old(false);
  activate_with(modern);
  activate_with(old);
  EXPECT_EQ(modern.calls, std::vector<std::string>{"activate"});
  EXPECT_EQ(old.calls, std::vector<std::string>{"ignoring(true)"});
}

TEST(Activate, NothingOffTheMainThread) {
  RecordingFront front(true);
  // Starts true so that reading false proves the thread saw itself off the main thread.
  bool main = true;
  std::thread([&] {
    main = on_main_thread();
    activate_with(front);
  }).join();
  EXPECT_FALSE(main);
  EXPECT_TRUE(front.calls.empty());
}

TEST(Activate, RaisesThroughTheRegisteredCallback) {
  activate();  // nothing registered: nothing happens
  int raised = 0;
  set_raise([](void* c) { ++*static_cast<int*>(c); }, &raised);
  activate();
  std::thread([] { activate(); }).join();
  set_raise(nullptr, nullptr);
  activate();
  // Exactly one raise: the first call had no callback, the thread's call ran off the main thread,
  // and the last came after the callback was cleared.
  EXPECT_EQ(raised, 1);
}

}  // namespace
}  // namespace tessary_mac::mac
