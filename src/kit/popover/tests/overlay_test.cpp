#include "popover/overlay.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tessary_popover::overlay {
namespace {

class Recording final : public Window {
 public:
  void keep_hidden_until_clicked() override { calls.push_back("keep"); }
  void hide() override { calls.push_back("hide"); }
  void set_height(double height) override {
    calls.push_back("height " + std::to_string(int(height)));
  }
  std::vector<std::string> calls;
};

struct Step {
  std::optional<bool> focused;
  int escapes;
  bool hid;
};

TEST(Overlay, HidesOnEscapeAndOnceOnEachLossOfFocus) {
  const struct {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"focused, no Escape", {{true, 0, false}, {true, 0, false}}},
      {"Escape while focused", {{true, 0, false}, {true, 1, true}}},
      {"repeated Escapes hide once in their frame", {{true, 3, true}}},
      {"focus lost: one hide, then none while it stays away",
       {{true, 0, false}, {false, 0, true}, {false, 0, false}, {false, 0, false}}},
      {"never focused: losing nothing, Escape still hides",
       {{false, 0, false}, {std::nullopt, 0, false}, {false, 1, true}}},
      {"focus not reported counts as not focused", {{true, 0, false}, {std::nullopt, 0, true}}},
      // The window manager reports a shown window's focus a frame late: the frame that hid it
      // on Escape must count as unfocused, or the first frame of the next show (still not
      // focused) reads as a loss of focus and hides again at once.
      {"Escape, then shown again before the focus arrives",
       {{true, 1, true}, {false, 0, false}, {true, 0, false}}},
      {"Escape and a loss of focus in one frame hide once", {{true, 0, false}, {false, 2, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Overlay o;
    Recording w;
    std::vector<std::string> want;
    for (const Step& s : c.steps) {
      EXPECT_EQ(o.frame({s.focused, s.escapes}, 520, w), s.hid);
      want.push_back("keep");
      if (s.hid) want.push_back("hide");
      want.push_back("height 520");
    }
    EXPECT_EQ(w.calls, want);
  }
}

TEST(Overlay, PassesTheHeightOnEveryFrame) {
  Overlay o;
  Recording w;
  o.frame({true, 0}, 652, w);
  o.frame({true, 1}, 520, w);
  EXPECT_EQ(w.calls,
            (std::vector<std::string>{"keep", "height 652", "keep", "hide", "height 520"}));
}

}  // namespace
}  // namespace tessary_popover::overlay
