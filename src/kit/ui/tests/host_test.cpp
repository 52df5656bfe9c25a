/*
 * Runs the host's event loop against a virtual X display and checks when it draws frames. Each
 * test starts Xvfb (skipping if it is not ready) and calls run with window options and a creation
 * callback. The callback checks the native window, may install fonts or plug-ins, and starts a
 * script thread that drives the loop through a copy of the Context and main_queue::post before
 * closing it. The App subclasses only record what each frame saw, into variables that the test
 * reads after run returns and the script is joined. The checks cover drawing only when asked,
 * hidden windows, plug-in output, the close button, size and title changes, key taps and running
 * without a display.
 */
#include "ui/host.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "testing/slowdown.h"
#include "ui/fonts.h"
#include "ui/main_queue.h"
#include "xvfb.h"

// Xlib's macros (None, Bool, Status) go last: they clash with GoogleTest's names.
#include <GLFW/glfw3.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

// GLFW's X11 native-access functions, declared with C linkage so the calls bind to the library's
// own symbols.
extern "C" Display* glfwGetX11Display(void);
extern "C" ::Window glfwGetX11Window(GLFWwindow* window);

namespace tessary_ui {
namespace {

using namespace std::chrono_literals;

// Waits up to `limit` (stretched on a slow machine) for `done`.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 15000ms) {
  // The limit is stretched by scaled() on slow machines. The loop polls every 5 ms and returns
  // true as soon as done() holds (even before the first sleep), or false once the stretched
  // deadline has passed.
  const auto end = std::chrono::steady_clock::now() + tessary_testing::scaled(limit);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The fonts of the creation callback live in one texture of one channel; no earlier upload is
// left behind.
void font_texture_checks() {
  // TexID carries the GL texture name as a pointer-sized integer.
  const auto texture =
      static_cast<GLuint>(reinterpret_cast<std::intptr_t>(ImGui::GetIO().Fonts->TexID));
  ASSERT_NE(texture, 0u);
  // Every texture name from 1 up to the font texture's must be unused, so no earlier upload of the
  // atlas survives.
  for (GLuint id = 1; id < texture; ++id) {
    EXPECT_FALSE(glIsTexture(id)) << "texture " << id << " left behind";
  }
  // The 2D binding is saved and restored, so the check leaves the host's GL state as it found it.
  GLint last = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &last);
  glBindTexture(GL_TEXTURE_2D, texture);
  GLint format = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(last));
  // A single 8-bit red channel: the fonts need coverage only, not RGBA.
  EXPECT_EQ(format, GL_R8);
}

class Counter final : public App {
 public:
  explicit Counter(std::atomic<int>& frames, std::atomic<float>& height)
      : frames_(frames), height_(height) {}
  void frame(Frame& f) override {
    // Checked in the first frame only, since that is the first point at which the fonts installed
    // in the creation callback can be in place.
    if (frames_ == 0) {
      // Fonts set in the creation callback are in place for the first frame.
      EXPECT_EQ(medium_family(f.context), std::optional<std::string>("tessary-medium"));
      EXPECT_NE(family_font(kMedium), nullptr);
      EXPECT_EQ(ImGui::GetFont(), family_font(kProportional));
      EXPECT_EQ(f.input.escape_presses, 0);
      EXPECT_EQ(f.input.focused, std::optional<bool>(false)) << "hidden windows have no focus";
      font_texture_checks();
    }
    // Atomic because the script thread polls the height while the loop thread writes it.
    height_ = f.height;
    ++frames_;
  }

 private:
  std::atomic<int>& frames_;
  std::atomic<float>& height_;
};

// Hidden, undecorated, transparent and fixed at 360 × 520 with no task-bar entry; each test
// changes single fields from this.
WindowOptions popover_options() {
  WindowOptions o;
  o.title = "Ambervane";
  o.width = 360;
  o.height = 520;
  o.resizable = false;
  o.decorated = false;
  o.transparent = true;
  o.visible = false;
  o.taskbar = false;
  return o;
}

// Reads up to 64 atoms of _NET_WM_STATE and looks for the wanted one. It returns false when the
// property is absent or the read fails, and frees the returned data after scanning it.
bool has_state(GLFWwindow* w, const char* wanted) {
  Display* d = glfwGetX11Display();
  const Atom state = XInternAtom(d, "_NET_WM_STATE", False);
  const Atom want = XInternAtom(d, wanted, False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, rest = 0;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(d, glfwGetX11Window(w), state, 0, 64, False, XA_ATOM, &type, &format,
                         &count, &rest, &data) == Success &&
      data) {
    const Atom* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) found = found || atoms[i] == want;
    XFree(data);
  }
  return found;
}

TEST(Host, DrawsOnlyWhenAskedAndPostedJobsDrawNothing) {
  testing::Xvfb xvfb;
  if (!xvfb.ready()) GTEST_SKIP() << "no Xvfb";
  std::atomic<int> frames{0};
  std::atomic<float> height{0};
  std::atomic<int> jobs{0};
  std::atomic<bool> script_ok{false};
  std::string script_failure;
  // Kept in an optional so that, after run returns, the test can still read the host's frame count
  // and send requests to the finished loop.
  std::optional<Context> context;
  std::thread script;

  // run blocks until the loop ends. The callback runs on the main thread before any frame is
  // drawn.
  auto result = run(popover_options(), [&](const CreationContext& cc) -> std::unique_ptr<App> {
    GLFWwindow* w = cc.native_window;
    EXPECT_NE(w, nullptr);
    EXPECT_EQ(glfwGetWindowAttrib(w, GLFW_VISIBLE), 0);
    EXPECT_EQ(glfwGetWindowAttrib(w, GLFW_DECORATED), 0);
    EXPECT_EQ(glfwGetWindowAttrib(w, GLFW_RESIZABLE), 0);
    int ww = 0, wh = 0;
    glfwGetWindowSize(w, &ww, &wh);
    EXPECT_EQ(ww, 360);
    EXPECT_EQ(wh, 520);
    // The window is still hidden here, yet it already carries the skip-taskbar state the window
    // manager reads when it is mapped.
    EXPECT_TRUE(has_state(w, "_NET_WM_STATE_SKIP_TASKBAR"));
    EXPECT_TRUE(main_queue::is_main_thread());
    install_fonts(cc.context);
    EXPECT_FALSE(medium_family(cc.context)) << "fonts take effect with the next frame";
    context.emplace(cc.context);
    // The thread copies the context and window and captures the rest by reference; it is joined
    // after run returns.
    script = std::thread([&, ctx = cc.context, w] {
      // Recording the reason and closing the loop lets run return, so the join below cannot hang.
      auto fail = [&](const char* why) {
        script_failure = why;
        ctx.close();
      };
      if (!eventually([&] { return frames >= 1; })) return fail("no first frame");
      // The rest asks a shown window for its frames.
      main_queue::post([w] { glfwShowWindow(w); });
      if (!eventually([&] { return frames >= 2; })) return fail("no frame after showing");
      // After the show, the loop is given time to go idle before the count is taken; 200 ms more
      // with no new frame shows the loop does not draw on its own.
      std::this_thread::sleep_for(150ms);
      const int settled = frames;
      std::this_thread::sleep_for(200ms);
      if (frames != settled) return fail("frames while idle");

      // The largest possible delay must never come due within the wait that follows.
      ctx.repaint_after(std::chrono::milliseconds::max());
      std::this_thread::sleep_for(150ms);
      if (frames != settled) return fail("a deadline too far to count drew a frame");

      // Fifty jobs wake the loop to run them, but none of them may lead to a frame.
      for (int i = 0; i < 50; ++i) main_queue::post([&] { ++jobs; });
      if (!eventually([&] { return jobs == 50; })) return fail("jobs did not run");
      std::this_thread::sleep_for(150ms);
      if (frames != settled) return fail("a posted job drew a frame");

      // One request must give exactly one frame; the 150 ms wait afterwards catches any extra one.
      ctx.request_repaint();
      if (!eventually([&] { return frames == settled + 1; })) return fail("no repaint");
      std::this_thread::sleep_for(150ms);
      if (frames != settled + 1) return fail("more than one frame for one request");

      // At 100 ms the count must still be settled + 1, unless this thread overslept past the 300
      // ms deadline. The deadline frame then brings the count to settled + 2.
      const auto asked = std::chrono::steady_clock::now();
      ctx.repaint_after(300ms);
      std::this_thread::sleep_for(100ms);
      // Only a frame seen before the deadline came early (this thread may oversleep it).
      const int seen = frames;
      if (std::chrono::steady_clock::now() - asked < 300ms && seen != settled + 1) {
        return fail("deadline frame came early");
      }
      if (!eventually([&] { return frames == settled + 2; })) return fail("no deadline frame");

      // Asked from the script thread; the new height is seen through f.height in a later frame.
      ctx.set_inner_size(360, 300);
      ctx.request_repaint();
      if (!eventually([&] { return height == 300.0f; })) return fail("size not applied");

      script_ok = true;
      ctx.close();
    });
    return std::make_unique<Counter>(frames, height);
  });
  // The join must come before the checks, because the script thread writes script_ok and
  // script_failure.
  script.join();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(script_ok) << script_failure;
  // The host's own count, which the journal's trace lines carry, is the frames drawn.
  EXPECT_EQ(context->frames(), static_cast<std::uint64_t>(frames.load()));
  // The loop has ended: repaint requests and posts from anywhere are harmless now.
  context->request_repaint();
  main_queue::post([] {});
  // The job posted after the loop is still queued, and run_pending runs it and reports one.
  EXPECT_EQ(main_queue::run_pending(), 1u);
}

// Counts its frames.
class Tally final : public App {
 public:
  explicit Tally(std::atomic<int>& frames) : frames_(frames) {}
  void frame(Frame&) override { ++frames_; }

 private:
  std::atomic<int>& frames_;
};

// A hidden popover draws its first frame for the application's set-up, then nothing until it is
// shown, both before the first show and after it is hidden again.
TEST(Host, AHiddenWindowDrawsNothingUntilItIsShown) {
  testing::Xvfb xvfb;
  if (!xvfb.ready()) GTEST_SKIP() << "no Xvfb";
  std::atomic<int> frames{0};
  std::string failure;
  std::optional<Context> context;
  std::thread script;
  auto result = run(popover_options(), [&](const CreationContext& cc) -> std::unique_ptr<App> {
    context.emplace(cc.context);
    script = std::thread([&, ctx = cc.context, w = cc.native_window] {
      auto fail = [&](const char* why) {
        failure = why;
        ctx.close();
      };
      // Requests of every kind while hidden: the first frame (the application's set-up) only.
      auto ask_while_hidden = [&] {
        // Three rounds of a repaint request, a short deadline and an empty post, 100 ms apart; on
        // a shown window each of these could draw.
        for (int i = 0; i < 3; ++i) {
          ctx.request_repaint();
          ctx.repaint_after(10ms);
          main_queue::post([] {});
          std::this_thread::sleep_for(100ms);
        }
      };
      if (!eventually([&] { return frames >= 1; })) return fail("no first frame");
      std::this_thread::sleep_for(100ms);
      const int first = frames;
      ask_while_hidden();
      if (frames != first) return fail("frames for requests before the first show");
      main_queue::post([w] { glfwShowWindow(w); });
      if (!eventually([&] { return frames > first; })) return fail("showing drew no frame");

      // Hidden again after being shown; the loss of focus that comes with hiding may still draw,
      // so the count is taken once it has stood still for a while.
      std::this_thread::sleep_for(150ms);
      main_queue::post([w] { glfwHideWindow(w); });
      // Waits until two samples in a row, 150 ms apart, see no new frame, giving up after 100
      // tries. last starts at −1, so the first sample never counts as still.
      for (int still = 0, last = -1, tries = 0; still < 2 && tries < 100; ++tries) {
        std::this_thread::sleep_for(tessary_testing::scaled(150ms));
        still = frames == last ? still + 1 : 0;
        last = frames;
      }
      const int hidden = frames;
      ask_while_hidden();
      if (frames != hidden) return fail("frames for requests while hidden again");
      main_queue::post([w] { glfwShowWindow(w); });
      if (!eventually([&] { return frames > hidden; })) return fail("showing again drew no frame");
      ctx.close();
    });
    return std::make_unique<Tally>(frames);
  });
  script.join();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(failure, "");
  EXPECT_EQ(context->frames(), static_cast<std::uint64_t>(frames.load()));
}

// With draw_hidden set, a repaint requested while the window is hidden must still draw.
TEST(Host, AWindowMadeToDrawHiddenDrawsWhatItIsAskedWhileHidden) {
  testing::Xvfb xvfb;
  if (!xvfb.ready()) GTEST_SKIP() << "no Xvfb";
  std::atomic<int> frames{0};
  // A plain bool is enough here: the script thread writes it and the test reads it only after the
  // join.
  bool drawn = false;
  std::thread script;
  WindowOptions o = popover_options();
  o.draw_hidden = true;
  auto result = run(o, [&](const CreationContext& cc) -> std::unique_ptr<App> {
    script = std::thread([&, ctx = cc.context] {
      if (eventually([&] { return frames >= 1; })) {
        ctx.request_repaint();
        drawn = eventually([&] { return frames >= 2; });
      }
      ctx.close();
    });
    return std::make_unique<Tally>(frames);
  });
  script.join();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(drawn) << "a repaint asked while hidden was not drawn";
}

// Records what reaches the plug-ins at the end of each frame.
class Recorder final : public tessary_links::Plugin {
 public:
  explicit Recorder(std::vector<std::vector<tessary_links::OutputCommand>>& seen) : seen_(seen) {}
  std::string_view debug_name() const override { return "recorder"; }
  // The commands are copied at the end of every frame, so seen gets exactly one entry per frame.
  void output_hook(tessary_links::PlatformOutput& output) override {
    seen_.push_back(output.commands);
  }

 private:
  std::vector<std::vector<tessary_links::OutputCommand>>& seen_;
};

// Frame 1 asks to open a URL and copy a text; frame 2 asks nothing.
class Asker final : public App {
 public:
  void frame(Frame& f) override {
    // The first frame asks for two commands and a repaint so that a second frame follows; the
    // second frame closes the loop. Exactly two frames therefore reach the plug-ins.
    if (frames_++ == 0) {
      f.context.output().commands.push_back(
          {tessary_links::OutputCommand::Kind::OpenUrl, "https://a.invalid/x"});
      f.context.output().commands.push_back({tessary_links::OutputCommand::Kind::CopyText, "t"});
      f.context.request_repaint();
    } else {
      f.context.close();
    }
  }

 private:
  int frames_ = 0;
};

TEST(Host, EachFramesOutputGoesThroughThePluginsThenIsDropped) {
  testing::Xvfb xvfb;
  if (!xvfb.ready()) GTEST_SKIP() << "no Xvfb";
  std::vector<std::vector<tessary_links::OutputCommand>> seen;
  WindowOptions o = popover_options();
  o.visible = true;
  auto result = run(o, [&](const CreationContext& cc) -> std::unique_ptr<App> {
    cc.context.plugins().add(std::make_unique<Recorder>(seen));
    return std::make_unique<Asker>();
  });
  ASSERT_TRUE(result.has_value()) << result.error();
  // The second frame's output is empty, so the first frame's commands were dropped after the
  // plug-ins saw them.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].size(), 2u);
  EXPECT_EQ(seen[0][0].text, "https://a.invalid/x");
  EXPECT_TRUE(seen[1].empty()) << "the first frame's commands were not dropped";
}

// Sees the close request and the title of each frame.
class Closing final : public App {
 public:
  explicit Closing(std::vector<bool>& requests, std::vector<std::string>& titles)
      : requests_(requests), titles_(titles) {}
  void frame(Frame& f) override {
    // Records every frame's close flag and the window's X title; the fetched name is freed after
    // it is copied.
    requests_.push_back(f.input.close_requested);
    char* name = nullptr;
    Display* d = glfwGetX11Display();
    XFetchName(d, glfwGetX11Window(f.context.window()), &name);
    titles_.push_back(name ? name : "");
    if (name) XFree(name);
  }

 private:
  std::vector<bool>& requests_;
  std::vector<std::string>& titles_;
};

TEST(Host, TheCloseButtonGivesOneLastFrameAndTitlesChangeBetweenFrames) {
  testing::Xvfb xvfb;
  if (!xvfb.ready()) GTEST_SKIP() << "no Xvfb";
  std::vector<bool> requests;
  std::vector<std::string> titles;
  std::thread script;
  WindowOptions o = popover_options();
  o.title = "first";
  o.visible = true;
  o.decorated = true;
  o.minimize = false;
  o.maximize = false;
  auto result = run(o, [&](const CreationContext& cc) -> std::unique_ptr<App> {
    // Moving and closing only: the window is not resizable and asked for no minimize or
    // maximize button.
    Display* d = glfwGetX11Display();
    // Reads the five words of _MOTIF_WM_HINTS. The first word's 1 marks the functions field as
    // set, and the second holds the move (4) and close (32) bits.
    const Atom motif = XInternAtom(d, "_MOTIF_WM_HINTS", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, rest = 0;
    unsigned char* data = nullptr;
    EXPECT_EQ(XGetWindowProperty(d, glfwGetX11Window(cc.native_window), motif, 0, 5, False, motif,
                                 &type, &format, &count, &rest, &data),
              Success);
    EXPECT_EQ(count, 5u);
    if (data != nullptr && count == 5) {
      const long* hints = reinterpret_cast<const long*>(data);
      EXPECT_EQ(hints[0], 1);
      EXPECT_EQ(hints[1], 4 | 32);
    }
    if (data != nullptr) XFree(data);
    script = std::thread([&, ctx = cc.context, w = cc.native_window] {
      // The title changes 200 ms in, and the close comes 200 ms after that, each taking effect in
      // its own frame.
      std::this_thread::sleep_for(200ms);
      ctx.set_title("second");
      ctx.request_repaint();
      std::this_thread::sleep_for(200ms);
      // What the window manager does when the close button is used.
      main_queue::post([w] { glfwSetWindowShouldClose(w, GLFW_TRUE); });
    });
    return std::make_unique<Closing>(requests, titles);
  });
  script.join();
  ASSERT_TRUE(result.has_value()) << result.error();
  // There are at least three frames: the first, the one after the title change, and the last,
  // which sees the close request. Only that last frame may see the request.
  ASSERT_GE(requests.size(), 3u);
  EXPECT_TRUE(requests.back());
  EXPECT_EQ(std::count(requests.begin(), requests.end(), true), 1);
  EXPECT_EQ(titles.front(), "first");
  EXPECT_EQ(titles.back(), "second");
}

// Once told, one frame asks for a new size and title, as a window does when its content changes;
// every frame notes its height and the window's title.
class Resizer final : public App {
 public:
  void frame(Frame& f) override {
    char* name = nullptr;
    XFetchName(glfwGetX11Display(), glfwGetX11Window(f.context.window()), &name);
    // The lock guards title and height, which the script thread compares through seen().
    std::lock_guard lock(mutex);
    title = name ? name : "";
    if (name) XFree(name);
    height = f.height;
    // exchange(false) makes the change happen in one frame only, however many frames follow.
    if (resize.exchange(false)) {
      f.context.set_inner_size(360, 300);
      f.context.set_title("second");
    }
  }

  std::atomic<bool> resize{false};
  std::mutex mutex;
  float height = 0;
  std::string title;
};

// A size and title asked for inside a frame must be applied and show up in a later frame, with no
// further input or request from the script.
TEST(Host, ASizeOrTitleAskedInAFrameTakesEffectWithoutInput) {
  testing::Xvfb xvfb;
  if (!xvfb.ready()) GTEST_SKIP() << "no Xvfb";
  WindowOptions o = popover_options();
  o.title = "first";
  o.visible = true;
  o.height = 200;
  Resizer* app = nullptr;
  std::thread script;
  bool applied = false;
  auto result = run(o, [&](const CreationContext& cc) -> std::unique_ptr<App> {
    auto made = std::make_unique<Resizer>();
    app = made.get();
    script = std::thread([&, ctx = cc.context] {
      auto seen = [&](float h, const char* t) {
        std::lock_guard lock(app->mutex);
        return app->height == h && app->title == t;
      };
      // The first frame must show the initial height of 200 and the title "first" before the
      // change is asked for.
      if (eventually([&] { return seen(200, "first"); })) {
        // Idle, then one frame that asks for the change; nothing else comes in.
        std::this_thread::sleep_for(200ms);
        app->resize = true;
        ctx.request_repaint();
        applied = eventually([&] { return seen(300, "second"); });
      }
      ctx.close();
    });
    return made;
  });
  script.join();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(applied) << "the new size and title waited for input";
}

// What each frame saw of the keyboard.
struct KeyFrame {
  // Whether Tab was pressed in this frame, with key repeat ignored.
  bool tab_pressed = false;
  bool tab_down = false;
  // The host's count of Escape presses for this frame.
  int escapes = 0;
};

class KeyWatcher final : public App {
 public:
  explicit KeyWatcher(std::vector<KeyFrame>& seen) : seen_(seen) {}
  void frame(Frame& f) override {
    // Keyboard navigation is on in every frame, which is why the test checks that Escape still
    // reaches the application.
    EXPECT_TRUE(ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard);
    seen_.push_back({ImGui::IsKeyPressed(GLFW_KEY_TAB, false), ImGui::IsKeyDown(GLFW_KEY_TAB),
                     f.input.escape_presses});
  }

 private:
  std::vector<KeyFrame>& seen_;
};

TEST(Host, AKeyTappedBetweenFramesIsSeenOnceAndEscapeStillCounts) {
  testing::Xvfb xvfb;
  if (!xvfb.ready()) GTEST_SKIP() << "no Xvfb";
  std::vector<KeyFrame> seen;
  std::atomic<std::size_t> frames{0};
  std::size_t before_tab = 0, before_escape = 0;
  std::thread script;
  // Shown: a hidden window would hold back the settle frame.
  WindowOptions o = popover_options();
  o.visible = true;
  auto result = run(o, [&](const CreationContext& cc) -> std::unique_ptr<App> {
    // The toolkit's key handler, which hands each event to the host's first.
    GLFWwindow* w = cc.native_window;
    // glfwSetKeyCallback returns the previous handler; setting nullptr and then putting that
    // handler back fetches it without changing it.
    const GLFWkeyfun keys = glfwSetKeyCallback(w, nullptr);
    glfwSetKeyCallback(w, keys);
    // Press and release in one batch of events, as a quick tap or a script brings them.
    auto tap = [w, keys](int key) {
      main_queue::post([w, keys, key] {
        keys(w, key, 0, GLFW_PRESS, 0);
        keys(w, key, 0, GLFW_RELEASE, 0);
      });
    };
    script = std::thread([&, tap, ctx = cc.context] {
      // At least `at_least` frames drawn, then no new one for a while: the count once the loop is
      // idle.
      auto settle = [&](std::uint64_t at_least) {
        // The result of eventually is not checked; the sampling below still waits for the count to
        // stand still.
        eventually([&] { return ctx.frames() >= at_least; });
        std::uint64_t last = ctx.frames();
        for (int still = 0, tries = 0; still < 2 && tries < 100; ++tries) {
          std::this_thread::sleep_for(tessary_testing::scaled(150ms));
          const std::uint64_t now = ctx.frames();
          still = now == last ? still + 1 : 0;
          last = now;
        }
        return static_cast<std::size_t>(last);
      };
      // Frames are counted from 0, so seen[before_tab] is the first frame drawn after this count:
      // the one the tap causes.
      before_tab = settle(1);
      tap(GLFW_KEY_TAB);
      // A tap draws two frames, its own and the settle frame after it.
      before_escape = settle(before_tab + 2);
      tap(GLFW_KEY_ESCAPE);
      settle(before_escape + 1);
      ctx.close();
    });
    return std::make_unique<KeyWatcher>(seen);
  });
  script.join();
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_GE(before_escape, before_tab + 2) << "a tap draws its frame and the settle frame";
  // Without this check, the read of seen[before_escape − 1] below could fall outside the vector.
  ASSERT_LE(before_escape, seen.size());
  int pressed = 0, escapes = 0;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    pressed += seen[i].tab_pressed;
    escapes += seen[i].escapes;
    if (seen[i].tab_pressed) {
      EXPECT_EQ(i, before_tab) << "the tap is seen in the frame it causes";
    }
  }
  EXPECT_EQ(pressed, 1);
  // seen[before_escape − 1] is the last frame before the Escape tap, i.e. the settle frame after
  // the Tab.
  EXPECT_FALSE(seen[before_escape - 1].tab_down) << "the key goes up again in the next frame";
  EXPECT_EQ(escapes, 1) << "Escape reaches the application with navigation on";
}

// With DISPLAY and WAYLAND_DISPLAY unset, the host cannot open a display, so run must return an
// error text and never call the creation callback.
TEST(Host, WithoutADisplayTheRunFailsWithAText) {
  const char* old = std::getenv("DISPLAY");
  const std::string saved = old ? old : "";
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  bool created = false;
  auto result = run(popover_options(), [&](const CreationContext&) -> std::unique_ptr<App> {
    created = true;
    return nullptr;
  });
  // DISPLAY is restored before any ASSERT can return early, so later tests still find the display.
  if (old) ::setenv("DISPLAY", saved.c_str(), 1);
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(result.error().empty());
  EXPECT_FALSE(created);
}

}  // namespace
}  // namespace tessary_ui
