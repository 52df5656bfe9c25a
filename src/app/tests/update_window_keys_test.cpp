// The update window's buttons from the keyboard, in frames of a toolkit context without a window
// system: Tab reaches each button of a step, and Return on it gives the action a click gives.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cfloat>
#include <optional>
#include <vector>

#include "app/update/window.h"
#include "testing/headless_toolkit.h"

namespace ambervane::update::window {
namespace {

namespace fl = tessary_update::flow;
using tessary_update::problem::Problem;
using Kind = Problem::Kind;

// Drives the update window's content for one Flow step with keyboard navigation on. After each
// frame it records the box where the toolkit drew its navigation highlight, the focus mark.
class Keys {
 public:
  // The offer is given a version, file and size for the view to show. One frame in the constructor
  // lays the window out before the first key arrives.
  explicit Keys(fl::Step step) {
    flow_.offer.manifest.version = "0.2.0";
    flow_.offer.manifest.file = "Ambervane-0.2.0.dmg";
    flow_.offer.manifest.size = 1000;
    flow_.state = std::move(step);
    toolkit_.enable_keyboard();
    frame();
  }
  // Not copyable: each object owns a toolkit context, and only one may exist at a time.
  Keys(const Keys&) = delete;
  Keys& operator=(const Keys&) = delete;

  // One frame of the window's content; the action it reported, if any.
  std::optional<Action> frame(int key = -1, ImVec2 at = {-FLT_MAX, -FLT_MAX}, bool down = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60.0f;
    io.MousePos = at;
    io.MouseDown[0] = down;
    // Every key is set each frame, so a key down in one frame is up in the next unless passed
    // again.
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeysDown[k] = k == key;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("update", nullptr, ImGuiWindowFlags_NoDecoration);
    const Viewed v = view(flow_, Colours::of(false));
    ImGui::End();
    ImGui::Render();
    mark_.reset();
    // Every vertex in the navigation highlight colour widens the box. `mark_` is reset first, so a
    // frame with no highlight leaves it empty.
    for (const ImDrawVert& vert : ImGui::GetForegroundDrawList()->VtxBuffer) {
      if (vert.col != ImGui::GetColorU32(ImGuiCol_NavHighlight)) continue;
      if (!mark_) mark_ = std::pair{vert.pos, vert.pos};
      mark_->first = {std::min(mark_->first.x, vert.pos.x), std::min(mark_->first.y, vert.pos.y)};
      mark_->second = {std::max(mark_->second.x, vert.pos.x),
                       std::max(mark_->second.y, vert.pos.y)};
    }
    return v.action;
  }
  // Key down for one frame, then up for one. The action may come from either frame, and the second
  // frame's action wins when there is one.
  std::optional<Action> press(int key) {
    auto a = frame(key);
    if (auto b = frame()) a = b;
    return a;
  }
  // Move, press and release on one spot over three frames. The action is the one reported by the
  // release frame.
  std::optional<Action> click(ImVec2 at) {
    frame(-1, at);
    frame(-1, at, true);
    return frame(-1, at);
  }
  // The centre of the highlight's box, where a click lands on the focused button.
  std::optional<ImVec2> mark_centre() const {
    if (!mark_) return std::nullopt;
    return ImVec2{(mark_->first.x + mark_->second.x) / 2, (mark_->first.y + mark_->second.y) / 2};
  }

 private:
  fl::Flow flow_;
  // One at a time: the toolkit has one current context.
  tessary_testing::HeadlessToolkit toolkit_{ImVec2{420, 300}};
  std::optional<std::pair<ImVec2, ImVec2>> mark_;
};

// For each step and each button in Tab order, a fresh window with i+1 Tabs must focus that button,
// and Return must give its action. A fresh window clicked at the same spot must give the same
// action and show no focus mark. Finally, one Tab more than there are buttons wraps back to the
// first.
TEST(UpdateWindowKeys, TabReachesEachButtonAndReturnActsAsAClick) {
  const struct {
    const char* what;
    fl::Step step;
    std::vector<Action> actions;  // in Tab order
  } cases[] = {
      {"Offered", fl::Offered{}, {Action::Skip, Action::Dismiss, Action::Start}},
      {"Downloading", fl::Downloading{0.5}, {Action::Cancel}},
      {"Downloaded",
       fl::Downloaded{"/tmp/A.dmg", Problem{Kind::NotBundle}},
       {Action::OpenDownload, Action::Dismiss}},
      {"Failed", fl::Failed{Problem{Kind::Offline}}, {Action::OpenInBrowser, Action::Dismiss}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<ImVec2> first;
    for (std::size_t i = 0; i < c.actions.size(); ++i) {
      std::optional<ImVec2> centre;
      {
        Keys keys(c.step);
        // i+1 presses: with i = 0, one Tab focuses the first button. No Tab may itself trigger an
        // action.
        for (std::size_t t = 0; t <= i; ++t) EXPECT_FALSE(keys.press(ImGuiKey_Tab));
        centre = keys.mark_centre();
        ASSERT_TRUE(centre) << "no focus mark after Tab";
        EXPECT_EQ(keys.press(ImGuiKey_Enter), c.actions[i]);
      }
      if (i == 0) first = centre;
      Keys mouse(c.step);
      EXPECT_EQ(mouse.click(*centre), c.actions[i]);
      EXPECT_FALSE(mouse.mark_centre()) << "a focus mark after the mouse alone";
    }
    Keys keys(c.step);
    for (std::size_t t = 0; t <= c.actions.size(); ++t) keys.press(ImGuiKey_Tab);
    ASSERT_TRUE(keys.mark_centre());
    // Only the x of the centre is compared with the first button's.
    EXPECT_EQ(keys.mark_centre()->x, first->x) << "Tab wraps to the first button";
  }
}

}  // namespace
}  // namespace ambervane::update::window
