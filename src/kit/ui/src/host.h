// The GUI host: one toolkit window (Dear ImGui on GLFW and OpenGL 3) driven by an event loop
// that draws only when something changed: input, a repaint request, or a due deadline. A hidden
// window draws nothing but its first frame and input until it is shown; what was asked for
// meanwhile is drawn as soon as it is. The GUI thread also runs the main-thread job queue
// (main_queue.h) between frames.
//
// A process runs the host once, on its first thread:
//
//   auto result = tessary_ui::run(options, [&](const tessary_ui::CreationContext& cc) {
//     tessary_ui::install_fonts(cc.context);
//     return std::make_unique<MyApp>(cc.context);
//   });
//   if (!result) log("window: " + result.error());
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"
#include "links/plugin.h"
#include "ui/fonts.h"

struct GLFWwindow;
struct ImGuiContext;

namespace tessary_ui {

// An RGBA picture, 8 bits per channel, rows top to bottom (a window icon).
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// Sizes and positions are in points (screen coordinates divided by the monitor's content scale).
struct WindowOptions {
  std::string title = "Ambervane";
  float width = 360.0f;
  float height = 520.0f;
  bool resizable = true;
  bool decorated = true;
  bool transparent = false;
  bool visible = true;
  // True: the window draws while hidden as it does when shown, for a window that measures its
  // content before it shows itself. Otherwise a hidden window draws only its first frame and input.
  bool draw_hidden = false;
  // False: the window asks the window manager for no task-bar (and pager) entry.
  bool taskbar = true;
  // False: the window asks the window manager for no minimize (or maximize) button; best effort.
  bool minimize = true;
  bool maximize = true;
  // Top-left corner on the screen, y growing downward; none lets the window manager place it.
  std::optional<std::pair<float, float>> position;
  std::optional<Pixels> icon;
};

struct Shared;

// A handle on the running window, cheap to copy. request_repaint, repaint_after and close may be
// called from any thread; the rest belongs to the GUI thread.
class Context {
 public:
  explicit Context(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  // Draw a frame soon (wakes the loop).
  void request_repaint() const;
  // Draw a frame within `delay` at the latest (a negative delay is now; one too long to count
  // never comes).
  void repaint_after(std::chrono::milliseconds delay) const;
  // End the loop after the current frame; run() then returns success.
  void close() const;

  // Resize the window's content area before the next frame, which this asks for (points).
  void set_inner_size(float width, float height) const;
  // Change the window's title before the next frame, which this asks for.
  void set_title(std::string title) const;
  // Install font definitions; they take effect before the next frame.
  void set_fonts(FontDefinitions fonts) const;
  // The definitions in effect (the toolkit's defaults until set_fonts took effect).
  const FontDefinitions& fonts() const;

  // The window's plug-ins, and what the current frame asks of the platform (open-URL and
  // copy commands): at the end of each frame the output goes through the plug-ins and is then
  // dropped. GUI thread only.
  tessary_links::PluginList& plugins() const;
  tessary_links::PlatformOutput& output() const;
  // Frames drawn so far (any thread). At the trace level each frame also logs "frame N".
  std::uint64_t frames() const;

  // Screen pixels per point of the window's monitor.
  float pixels_per_point() const;
  GLFWwindow* window() const;
  ImGuiContext* imgui() const;

 private:
  std::shared_ptr<Shared> shared_;
};

// What the creation callback receives: the context and the native window.
struct CreationContext {
  Context context;
  GLFWwindow* native_window = nullptr;
};

// Input of one frame, as a popover needs it.
struct FrameInput {
  // Whether the window has the keyboard focus; none when the toolkit has not said yet.
  std::optional<bool> focused;
  // Presses of Escape since the previous frame, repeats included.
  int escape_presses = 0;
  // The window's close button was used: this is the last frame, and the window closes after it.
  bool close_requested = false;
};

// One frame: the toolkit is between NewFrame and Render; draw with ImGui calls.
struct Frame {
  const Context& context;
  FrameInput input;
  // The content area in points.
  float width = 0.0f;
  float height = 0.0f;
};

// The application object returned by the creation callback and drawn every frame.
class App {
 public:
  virtual ~App() = default;
  virtual void frame(Frame& frame) = 0;
};

using Create = std::function<std::unique_ptr<App>(const CreationContext&)>;

// Opens the window, calls `create` once on this thread, then runs frames until the window is
// closed or close() is asked (a null application ends the run at once). The error text says why
// the toolkit could not run (for example no display). Call on the process's first thread.
ambervane_base::Expected<void, std::string> run(const WindowOptions& options, Create create);

// Runs `hook` on the GUI thread when run() ends, before the toolkit shuts down (owners of other
// toolkit windows drop them there). GUI thread only.
void at_shutdown(std::function<void()> hook);

// A new texture of the current OpenGL context holding an RGBA picture (`rgba`: width * height * 4
// bytes, rows top to bottom), filtered linearly and clamped at its edges; the texture bound
// before stays bound. 0 when none could be made.
unsigned upload_texture(const std::uint8_t* rgba, int width, int height);

}  // namespace tessary_ui
