// The popover object in frames of a toolkit context without a window system: what clicks do to
// the state, the settings file, the polling thread's channel and the window, and how often the
// rings are drawn.
#include "app/popover.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "log/log.h"
#include "testing/headless_toolkit.h"
#include "ui/fonts.h"

namespace ambervane::popover {
namespace {

namespace fs = std::filesystem;
using ambervane_core::usage::Gauge;
using ambervane_core::usage::Usage;

// Fixed clock in seconds; the now_ms hook multiplies now_ by 1000, and give_claude_a_reading puts
// its week reset 86400 s and its session reset 600 s after this value.
constexpr std::int64_t kNow = 1'765'800'000;

// The store is a function-local static so that capture, a plain function with no captures, can
// append to it; SetUp clears it before each test.
std::vector<std::string>& lines() {
  static std::vector<std::string> v;
  return v;
}
// Formats each record as "LEVEL target message", the exact form the tests compare, e.g. "INFO
// ambervane::popover provider switch: claude".
void capture(const tessary_log::Record& r) {
  lines().push_back(std::string(tessary_log::level_name(r.level)) + " " + std::string(r.target) +
                    " " + std::string(r.message));
}

// Hands out ids 1, 2, 3… in upload order, so tests can check both the side of each texture and the
// order in which the popover releases them.
class CountingTextures final : public Textures {
 public:
  // Records the side in pixels and checks that the buffer holds px × px RGBA pixels, e.g. 168 →
  // 168 × 168 × 4 = 112896 bytes.
  ImTextureID upload(const std::vector<std::uint8_t>& rgba, std::uint32_t px) override {
    sizes.push_back(px);
    EXPECT_EQ(rgba.size(), std::size_t{px} * px * 4);
    // made is incremented before the cast, so the first texture is 1 and id 0 is never handed out.
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(++made));
  }
  void release(ImTextureID t) override { released.push_back(reinterpret_cast<std::uintptr_t>(t)); }
  std::uintptr_t made = 0;
  std::vector<std::uint32_t> sizes;
  std::vector<std::uintptr_t> released;
};

// Counts hide calls and keeps only the last height the popover asked for;
// keep_hidden_until_clicked does nothing.
class RecordingWindow final : public tessary_popover::overlay::Window {
 public:
  void keep_hidden_until_clicked() override {}
  void hide() override { ++hides; }
  void set_height(double h) override { height = h; }
  int hides = 0;
  double height = 0;
};

// A headless toolkit with a 360×520 display, a temp settings folder per test, captured log lines,
// and a Popover whose hooks feed the counters and flags below.
class PopoverFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    toolkit_.emplace(ImVec2{360, 520});
    toolkit_->enable_keyboard();

    // The pid and the test name go into the folder name, so parallel runs and separate tests never
    // share a settings file; the folder is removed first in case an earlier run left it behind.
    dir_ = fs::temp_directory_path() /
           ("ambervane-popover-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    lines().clear();
    tessary_log::set_sink(capture);
    // Info is the level of the provider-switch line, so that line is captured.
    tessary_log::set_max_level(tessary_log::Level::Info);

    state_ = state::create({});
    // The sender goes into the popover; the receiver stays in the fixture, so tests can drain what
    // the popover sends to the polling thread.
    auto [tx, rx] = tessary_sync::channel<poll::Ask>();
    asks_.emplace(std::move(rx));
    textures_ = std::make_shared<CountingTextures>();
    Hooks h;
    h.repaint = [this] { ++repaints_; };
    h.now_ms = [this] { return now_ * 1000; };
    h.dark_mode = [this] { return dark_; };
    h.login_enabled = [this] { return login_; };
    // Always reports success and mirrors the new value into login_, which login_enabled then
    // returns.
    h.set_login = [this](std::string_view, bool on) {
      login_ = on;
      return true;
    };
    h.quit = [this] { ++quits_; };
    h.textures = textures_;
    h.window = &window_;
    h.notices_off = &notices_off_;
    popover_ =
        std::make_unique<Popover>(popover::Setup{std::move(tx), state_, dir_ / "settings.json",
                                                 "0.1.8", tessary_ui::Appearance{}},
                                  std::move(h));
  }
  // The popover is destroyed first, while the log sink and the toolkit context still exist; its
  // last texture release is checked by the ring test.
  void TearDown() override {
    popover_.reset();
    tessary_log::set_sink(nullptr);
    toolkit_.reset();
    fs::remove_all(dir_);
  }

  // Runs one toolkit frame. The default position puts the mouse nowhere, down holds the left
  // button, and ppp is passed to ui as the pixel scale. Afterwards mark_ is the bounding box of
  // the foreground vertices that have the focus mark's colour, or empty if there are none.
  void frame(ImVec2 at = {-FLT_MAX, -FLT_MAX}, bool down = false, float ppp = 1.0f) {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60.0f;
    io.MousePos = at;
    io.MouseDown[0] = down;
    // Holds only the key in key_; the value -1 matches no key, so all keys are up.
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeysDown[k] = k == key_;
    ImGui::NewFrame();
    popover_->ui({true, 0}, ppp);
    ImGui::Render();
    // Only the focus mark is painted on the foreground.
    mark_.reset();
    for (const ImDrawVert& v : ImGui::GetForegroundDrawList()->VtxBuffer) {
      if (v.col != tessary_popover::focus_mark(dark_)) continue;
      if (!mark_) mark_ = Box{v.pos, v.pos};
      mark_->min = {std::min(mark_->min.x, v.pos.x), std::min(mark_->min.y, v.pos.y)};
      mark_->max = {std::max(mark_->max.x, v.pos.x), std::max(mark_->max.y, v.pos.y)};
    }
  }
  // A key down in one frame, up in the next, then the settle frame.
  void key(ImGuiKey k) {
    key_ = k;
    frame();
    key_ = -1;
    frame();
    frame();
  }
  // Tab until the focus mark surrounds `at`; false when a round of Tab never gets there.
  bool tab_to(ImVec2 at) {
    // Makes at most 40 Tab presses. The containment test is strict, so a point that lies exactly
    // on the mark's edge does not count as inside.
    for (int i = 0; i < 40; ++i) {
      key(ImGuiKey_Tab);
      if (mark_ && mark_->min.x < at.x && at.x < mark_->max.x && mark_->min.y < at.y &&
          at.y < mark_->max.y) {
        return true;
      }
    }
    return false;
  }
  // Hover, press and release at the same point. The hover frame comes first so that the item under
  // the mouse is already hovered when the button goes down.
  void click(ImVec2 at) {
    frame(at);
    frame(at, true);
    frame(at);
    frame();  // the settle frame after input
  }

  // Empties the channel without blocking and stops at the first empty try_recv.
  std::vector<poll::Ask> drained() {
    std::vector<poll::Ask> out;
    while (auto a = asks_->try_recv()) out.push_back(std::move(*a));
    return out;
  }
  // Returns an empty string when the file does not exist, because the stream then fails to open
  // and nothing is copied out of it; the Return test relies on this.
  std::string settings_file() const {
    std::ifstream in(dir_ / "settings.json");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Gives Claude a reading, with week at 40 and session at 10, taken at kNow. The lock is held
  // only for the duration of this function.
  void give_claude_a_reading() {
    auto st = state_->lock();
    Usage u;
    u.week = Gauge{kNow + 86400, 40};
    u.session = Gauge{kNow + 600, 10};
    u.at = kNow;
    st->claude = u;
  }

  // Kept in an optional so that SetUp and TearDown can create and destroy the context explicitly;
  // the Return test calls both repeatedly.
  std::optional<tessary_testing::HeadlessToolkit> toolkit_;
  fs::path dir_;
  state::Shared state_;
  std::optional<poll::AskReceiver> asks_;
  std::shared_ptr<CountingTextures> textures_;
  // window_ and notices_off_ are passed to the popover by address and are declared before
  // popover_, so they are destroyed after it.
  RecordingWindow window_;
  std::atomic<bool> notices_off_{false};
  std::unique_ptr<Popover> popover_;
  std::int64_t now_ = kNow;
  bool dark_ = false;
  bool login_ = false;
  int repaints_ = 0;
  int quits_ = 0;
  int key_ = -1;
  struct Box {
    ImVec2 min, max;
  };
  // Bounding box of the focus mark in the last frame, or empty when no mark was drawn.
  std::optional<Box> mark_;
};

TEST_F(PopoverFrames, RingsAreDrawnOnlyWhenTheIconScaleOrLookChanges) {
  // A hundred identical frames draw the rings once, at a scale of 1 with a 168-pixel texture.
  for (int i = 0; i < 100; ++i) frame();
  EXPECT_EQ(popover_->ring_draws(), 1u);
  // Two frames at scale 2 redraw only once, and the texture side doubles to 336.
  frame({-FLT_MAX, -FLT_MAX}, false, 2.0f);
  frame({-FLT_MAX, -FLT_MAX}, false, 2.0f);
  EXPECT_EQ(popover_->ring_draws(), 2u);
  // Turning on dark mode and then adding a new reading each cause one more draw, giving 4 draws in
  // total.
  dark_ = true;
  frame({-FLT_MAX, -FLT_MAX}, false, 2.0f);
  give_claude_a_reading();
  frame({-FLT_MAX, -FLT_MAX}, false, 2.0f);
  frame({-FLT_MAX, -FLT_MAX}, false, 2.0f);
  EXPECT_EQ(popover_->ring_draws(), 4u);
  EXPECT_EQ(textures_->sizes, (std::vector<std::uint32_t>{168, 336, 336, 336}));
  EXPECT_EQ(textures_->released, (std::vector<std::uintptr_t>{1, 2, 3})) << "each old one freed";
  popover_.reset();
  EXPECT_EQ(textures_->released.back(), 4u) << "and the last one with the popover";
}

TEST_F(PopoverFrames, OddPixelScalesStillDrawAPicture) {
  // Zero, a negative value and NaN together upload a single texture of side 1, with no redraw
  // between them; 1.5 then gives 168 × 1.5 = 252.
  for (float ppp : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), 1.5f})
    frame({}, false, ppp);
  EXPECT_EQ(textures_->sizes, (std::vector<std::uint32_t>{1, 252}));
}

TEST_F(PopoverFrames, ChoosingAProviderSetsSavesAndTellsThePollingThread) {
  frame();
  // A pill is as wide as its label plus 36. The selected Auto pill's label is measured with
  // width_medium and unselected labels with the proportional font, so Claude's centre lies at 23 +
  // auto_w + 2 + claude_w / 2, at height 38.
  const float auto_w = 36 + tessary_ui::width_medium("Auto", 13);
  const float claude_w = 36 + tessary_ui::text_size(tessary_ui::kProportional, "Claude", 13).x;
  const ImVec2 claude{23 + auto_w + 2 + claude_w / 2, 38};
  click(claude);
  EXPECT_EQ(state_->lock()->provider, state::Choice::Claude);
  EXPECT_NE(settings_file().find("\"provider\": \"claude\""), std::string::npos);
  const auto asks = drained();
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<poll::Changed>(asks[0]));
  EXPECT_EQ(lines(), (std::vector<std::string>{"INFO ambervane::popover provider switch: claude"}));
  EXPECT_GE(repaints_, 1);

  // The selected pill is inert: nothing is written or sent.
  fs::remove(dir_ / "settings.json");
  // Claude is now the selected pill, so its label is measured with width_medium, just as Auto's
  // was before.
  const float selected_w = 36 + tessary_ui::width_medium("Claude", 13);
  click({23 + auto_w + 2 + selected_w / 2, 38});
  EXPECT_FALSE(fs::exists(dir_ / "settings.json"));
  EXPECT_TRUE(drained().empty());
}

TEST_F(PopoverFrames, GearOpensTheSettingsSlotWithTheLoginState) {
  login_ = true;
  frame();
  EXPECT_EQ(window_.height, 520);
  // The gear opens page 1 and asks the window for 652, which is 132 more than the main page.
  click({325, 38});
  EXPECT_EQ(popover_->page(), 1);
  EXPECT_EQ(window_.height, 652);
  click({35, 35});  // back
  // Back leads to page 2, the page the other tests find after setup, and the height returns to
  // 520.
  EXPECT_EQ(popover_->page(), 2);
  EXPECT_EQ(window_.height, 520);
}

TEST_F(PopoverFrames, TodayRowOpensTheWeekPageOnlyWithAReading) {
  // A point in the third row down, starting at 279.788 and moving in steps of 56.874, placed 28
  // below that row's top.
  const ImVec2 today{100, 279.788f + 2 * 56.874f + 28};
  click(today);
  EXPECT_FALSE(popover_->week_open()) << "no reading: the row has no chevron";
  give_claude_a_reading();
  const int before = repaints_;
  click(today);
  EXPECT_TRUE(popover_->week_open());
  EXPECT_GT(repaints_, before);
  click({35, 35});  // back
  EXPECT_FALSE(popover_->week_open());
  click(today);
  EXPECT_TRUE(popover_->week_open());
  {
    // The problem is set under the lock, so the next frame sees it.
    auto st = state_->lock();
    st->problem = state::Problem::refused();
  }
  frame();
  EXPECT_FALSE(popover_->week_open()) << "nothing left to show: the week page closes";
}

TEST_F(PopoverFrames, RefreshAndQuit) {
  click({287, 38});
  const auto asks = drained();
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<poll::Refresh>(asks[0]));
  asks_.reset();  // the polling thread is gone: sends fail and are ignored
  // The second refresh sends into a channel with no receiver; the click must neither crash nor
  // quit.
  click({287, 38});
  EXPECT_EQ(quits_, 0);
  // Quit sits in the footer, near the bottom of the 520-high window.
  click({330, 485});
  EXPECT_EQ(quits_, 1);
}

// What a click or a key did to the popover and what it drives.
struct Effects {
  state::Choice provider;
  double budget;
  int page;
  bool login;
  int quits;
  int repaints;
  std::size_t asks;
  std::vector<std::string> lines;
  std::string file;
  // The defaulted comparison covers every field, so any effect that differs between the click and
  // the key fails the test.
  bool operator==(const Effects&) const = default;
  // Prints the file as its size in bytes rather than its contents, which keeps failure messages
  // short.
  friend void PrintTo(const Effects& e, std::ostream* os) {
    *os << "provider " << static_cast<int>(e.provider) << ", budget " << e.budget << ", page "
        << e.page << ", login " << e.login << ", quits " << e.quits << ", repaints " << e.repaints
        << ", asks " << e.asks << ", lines " << ::testing::PrintToString(e.lines) << ", file "
        << e.file.size() << " bytes";
  }
};

// The keyboard reaches the header, the settings page's controls and the footer, and Return on the
// focused element does what a click on it does, down to the repaint it asks for; the mouse alone
// never brings up the focus mark.
TEST_F(PopoverFrames, ReturnOnTheFocusedElementDoesWhatAClickDoes) {
  const float auto_w = 36 + tessary_ui::width_medium("Auto", 13);
  const float claude_w = 36 + tessary_ui::text_size(tessary_ui::kProportional, "Claude", 13).x;
  const struct {
    const char* what;
    bool settings_page;
    ImVec2 at;
  } cases[] = {
      {"the Claude pill", false, {23 + auto_w + 2 + claude_w / 2, 38}},
      {"the gear", false, {325, 38}},
      {"Quit", false, {330, 485}},
      {"the + stepper", true, {313, 96}},
      {"the login switch", true, {307, 148}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each run rebuilds the fixture through TearDown and SetUp, so the click run and the key run
    // start from the same state.
    const auto run = [&](bool by_key) {
      TearDown();
      SetUp();
      quits_ = 0;
      login_ = false;
      // The display is made as tall as the settings page, which asks for 652, so that page's
      // controls lie on screen.
      ImGui::GetIO().DisplaySize = {360, c.settings_page ? 652.0f : 520.0f};
      frame();
      if (c.settings_page) click({325, 38});  // the gear, by mouse
      EXPECT_FALSE(mark_) << "a focus mark after the mouse alone";
      // Output from setup and from opening the settings page is discarded, so Effects holds only
      // what the click or key itself caused.
      lines().clear();
      (void)drained();
      fs::remove(dir_ / "settings.json");
      const int repaints = repaints_;
      if (by_key) {
        EXPECT_TRUE(tab_to(c.at));
        EXPECT_EQ(repaints_, repaints) << "Tab alone changes nothing";
        // Return is pressed only once the mark surrounds the target, i.e. once the target element
        // has focus.
        key(ImGuiKey_Enter);
      } else {
        click(c.at);
        EXPECT_FALSE(mark_);
      }
      // Copied out under the lock, which ends with this statement, before drained and
      // settings_file run.
      const state::State st = *state_->lock();
      return Effects{st.provider,      st.daily_budget, popover_->page(),
                     login_,           quits_,          repaints_ - repaints,
                     drained().size(), lines(),         settings_file()};
    };
    const Effects clicked = run(false);
    const Effects keyed = run(true);
    EXPECT_EQ(keyed, clicked);
    // At least one effect has to differ from the untouched popover; otherwise click and key could
    // match only because both did nothing.
    EXPECT_TRUE(clicked.quits > 0 || !clicked.file.empty() || clicked.page != 2 ||
                !clicked.lines.empty())
        << "the click did nothing, so the comparison shows nothing";
  }
}

TEST_F(PopoverFrames, AFailedSaveIsLoggedAndTheChangeHolds) {
  // The settings path's folder is a file.
  std::ofstream(dir_ / "blocker") << "x";
  // Uses its own channel, so this popover's asks never reach the fixture's receiver.
  auto [tx, rx] = tessary_sync::channel<poll::Ask>();
  Hooks h;
  h.now_ms = [] { return kNow * 1000; };
  // The path goes through "blocker", which is a file, so creating or writing settings.json fails.
  Popover p(popover::Setup{std::move(tx), state_, dir_ / "blocker" / "settings.json", "0.1.8", {}},
            h);
  {
    auto st = state_->lock();
    st->provider = state::Choice::Codex;
  }
  p.save_settings(20);
  // The failed save logs exactly one line, a warning naming the settings target.
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0].rfind("WARN ambervane::settings settings not saved: ", 0), 0u) << lines()[0];
  // The state keeps Codex even though nothing was written.
  EXPECT_EQ(state_->lock()->provider, state::Choice::Codex);

  // The fixture's popover shares state_, so it saves Codex together with the budget of 20 passed
  // here into its own file.
  popover_->save_settings(20);
  EXPECT_EQ(settings_file(),
            "{\n  \"daily_budget\": 20.0,\n  \"appearance\": \"system\",\n  \"provider\": "
            "\"codex\",\n  \"at_zero\": \"dot\",\n  \"work_days\": [\n    \"mon\",\n    \"tue\",\n"
            "    \"wed\",\n    \"thu\",\n    \"fri\",\n    \"sat\",\n    \"sun\"\n  ]\n}");
}

}  // namespace
}  // namespace ambervane::popover
