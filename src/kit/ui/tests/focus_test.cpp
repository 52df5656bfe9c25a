/*
 * Drives the focus module through a toolkit context with no window system that holds three buttons
 * side by side, feeding it one frame of keys and pointer at a time. Items builds the context,
 * calls enable the given number of times and draws a first frame. Each later frame records which
 * items show the focus mark, whether the mark's colour reached the foreground draw list, and which
 * items were pressed. The tests cover Tab and Shift+Tab stepping with wrap-around, the activation
 * keys, the mouse hiding the mark, and enabling twice acting like enabling once.
 */
#include "ui/focus.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cfloat>
#include <string>
#include <vector>

namespace tessary_ui::focus {
namespace {

// Three items a, b, c side by side in one window of a context without a window system.
class Items {
 public:
  explicit Items(int enables = 1) {
    ctx_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = {300, 100};
    // Each key index maps to itself, so ImGuiKey values can be written straight into KeysDown in
    // frame().
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // The font atlas has to be built before the first NewFrame; the pixels themselves are never
    // used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    // The count exists so EnablingTwiceStepsOnce can call enable more than once on the same
    // context.
    for (int i = 0; i < enables; ++i) enable(ctx_);
    frame();
  }
  ~Items() { ImGui::DestroyContext(ctx_); }
  Items(const Items&) = delete;
  Items& operator=(const Items&) = delete;

  // One frame with the given keys down (ImGuiKey values) and the pointer at `at`.
  void frame(std::vector<int> keys = {}, ImVec2 at = {-FLT_MAX, -FLT_MAX}, bool button = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60.0f;
    io.MousePos = at;
    io.MouseDown[0] = button;
    // Every key and modifier is cleared at the start of each frame, so a key listed for one frame
    // is down for that frame only.
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeysDown[k] = false;
    io.KeyShift = io.KeyCtrl = false;
    // kShift and kCtrl are negative and so never clash with a real key index; they set the
    // modifier flags instead of an entry of KeysDown.
    for (int k : keys) {
      if (k == kShift) {
        io.KeyShift = true;
      } else if (k == kCtrl) {
        io.KeyCtrl = true;
      } else {
        io.KeysDown[k] = true;
      }
    }
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("items", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    marked_.clear();
    for (char name : std::string("abc")) {
      // The ID is hashed from the single character's bytes. Each box is 50 wide at x = 10 + 60 ×
      // index, so a covers 10..60, b 70..120 and c 130..180, all from y 10 to 40.
      const ImGuiID id = ImGui::GetID(&name, &name + 1);
      const float x = 10.0f + 60.0f * static_cast<float>(name - 'a');
      const ImRect bb({x, 10}, {x + 50, 40});
      // A clipped item is skipped entirely: it is neither registered with focus nor checked for a
      // press or mark.
      if (!ImGui::ItemAdd(bb, id)) continue;
      // Items are registered in frame order, and that is the order in which Tab steps through
      // them.
      item(id, bb.Min, bb.Max, 8.0f);
      bool hovered = false, held = false;
      // clicked_ collects presses across every frame of the object's life, from the mouse and from
      // the activation keys alike.
      if (ImGui::ButtonBehavior(bb, id, &hovered, &held)) clicked_ += name;
      if (marked(id)) marked_ += name;
    }
    ImGui::End();
    ImGui::Render();
    // The mark is painted on the foreground, in its colour.
    painted_ = false;
    // Any vertex on the foreground list in the NavHighlight colour counts as the mark being
    // painted.
    for (const ImDrawVert& v : ImGui::GetForegroundDrawList()->VtxBuffer) {
      painted_ = painted_ || v.col == ImGui::GetColorU32(ImGuiCol_NavHighlight);
    }
  }
  // A key press: down in one frame, up in the next.
  void press(std::vector<int> keys) {
    // The key is down in one frame and released in the next, so the press is seen as a single
    // edge.
    frame(std::move(keys));
    frame();
  }
  void click(ImVec2 at) {
    // First a hover, then the button down, then released at the same point, so the item sees one
    // full click.
    frame({}, at);
    frame({}, at, true);
    frame({}, at);
  }

  // These are sentinel values for frame()'s key list, not ImGuiKey values.
  static constexpr int kShift = -1;
  static constexpr int kCtrl = -2;

  // Cleared at the start of every frame, so it only ever reflects the last frame.
  std::string marked_;   // items showing the mark in the last frame
  std::string clicked_;  // items pressed so far
  bool painted_ = false;

 private:
  ImGuiContext* ctx_ = nullptr;
};

// Each case starts from a fresh Items and presses the listed chords in order. For example, four
// Tabs from no mark go a, b, c and then wrap back to a.
TEST(Focus, TabStepsAndTheActivationKeysPress) {
  using K = std::vector<std::vector<int>>;
  constexpr int kTab = ImGuiKey_Tab, kShift = Items::kShift;
  const struct {
    const char* what;
    K keys;
    const char* marked;
    const char* clicked;
  } cases[] = {
      {"Tab from no mark starts at the first", {{kTab}}, "a", ""},
      {"Tab steps in the order of the frame", {{kTab}, {kTab}}, "b", ""},
      {"and wraps after the last", {{kTab}, {kTab}, {kTab}, {kTab}}, "a", ""},
      {"Shift+Tab from no mark starts at the last", {{kTab, kShift}}, "c", ""},
      {"and goes back", {{kTab, kShift}, {kTab, kShift}}, "b", ""},
      {"and wraps before the first", {{kTab}, {kTab, kShift}}, "c", ""},
      {"Ctrl+Tab is not a step", {{kTab, Items::kCtrl}}, "", ""},
      {"the arrow keys are the toolkit's", {{ImGuiKey_RightArrow}}, "b", ""},
      {"Return presses the focused item", {{kTab}, {kTab}, {ImGuiKey_Enter}}, "b", "b"},
      {"so does the keypad's Enter", {{kTab}, {ImGuiKey_KeyPadEnter}}, "a", "a"},
      {"and Space", {{kTab, kShift}, {ImGuiKey_Space}}, "c", "c"},
      {"no key presses while no mark shows", {{ImGuiKey_Enter}, {ImGuiKey_Space}}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Items items;
    for (const auto& keys : c.keys) items.press(keys);
    EXPECT_EQ(items.marked_, c.marked);
    // The mark's colour must be on the foreground exactly when some item is marked.
    EXPECT_EQ(items.painted_, !std::string(c.marked).empty());
    EXPECT_EQ(items.clicked_, c.clicked);
  }
}

// The point (95, 25) lies inside b's box (70..120), and (155, 25) lies inside c's box (130..180).
TEST(Focus, TheMouseHidesTheMarkAndNeverShowsIt) {
  Items items;
  items.click({95, 25});
  EXPECT_EQ(items.clicked_, "b");
  EXPECT_EQ(items.marked_, "");
  EXPECT_FALSE(items.painted_);
  items.press({ImGuiKey_Space});
  // A mouse click leaves no mark, so Space has no item to press.
  EXPECT_EQ(items.clicked_, "b") << "the clicked item holds no hidden focus for Space";
  items.press({ImGuiKey_Tab});
  items.press({ImGuiKey_Tab});
  EXPECT_EQ(items.marked_, "b");
  items.click({155, 25});
  EXPECT_EQ(items.clicked_, "bc");
  EXPECT_EQ(items.marked_, "");
  EXPECT_FALSE(items.painted_);
}

// enabled() here is the focus namespace's own query, checked after two enable calls on the same
// context.
TEST(Focus, EnablingTwiceStepsOnce) {
  Items items(2);
  items.press({ImGuiKey_Tab});
  items.press({ImGuiKey_Tab});
  EXPECT_EQ(items.marked_, "b");
  EXPECT_TRUE(enabled());
}

}  // namespace
}  // namespace tessary_ui::focus
