#include "ui/host.h"

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "base/saturate.h"
#include "log/log.h"
#include "ui/focus.h"
#include "ui/font_atlas.h"
#include "ui/main_queue.h"
#include "ui/schedule.h"
#include "ui/x11.h"

namespace tessary_ui {

using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kTarget = "tessary_ui::host";

constexpr std::int64_t kNoDeadline = INT64_MAX;

std::int64_t ticks(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The last error GLFW reported (GUI thread).
std::string& last_error() {
  static auto* s = new std::string();
  return *s;
}

void on_glfw_error(int code, const char* description) {
  last_error() = description ? description : "GLFW error " + std::to_string(code);
}

std::string glfw_failure(std::string_view what) {
  std::string text(what);
  if (!last_error().empty()) text += ": " + last_error();
  return text;
}

// Set while the loop runs: glfwPostEmptyEvent is only valid between glfwInit and glfwTerminate.
void post_empty_event() {
  glfwPostEmptyEvent();
}

std::vector<std::function<void()>>& shutdown_hooks() {
  static auto* v = new std::vector<std::function<void()>>();
  return *v;
}

}  // namespace

struct Shared {
  // Any thread.
  std::atomic<bool> repaint{false};
  std::atomic<std::int64_t> deadline{kNoDeadline};
  std::atomic<bool> close{false};
  std::atomic<std::uint64_t> frames{0};
  std::mutex mutex;
  std::optional<FontDefinitions> pending_fonts;
  std::optional<std::pair<float, float>> pending_size;
  std::optional<std::string> pending_title;

  // GUI thread.
  GLFWwindow* window = nullptr;
  ImGuiContext* imgui = nullptr;
  FontDefinitions fonts = FontDefinitions::defaults();
  bool draw_hidden = false;
  Schedule schedule;
  int escapes = 0;
  // Keys pressed since the previous frame, and keys held down for one frame only (below).
  std::vector<int> key_presses;
  std::vector<int> held_keys;
  tessary_links::PluginList plugins;
  tessary_links::PlatformOutput output;
};

void Context::request_repaint() const {
  shared_->repaint.store(true);
  main_queue::wake();
}

void Context::repaint_after(std::chrono::milliseconds delay) const {
  // Saturated: a delay too long to count in nanoseconds is a deadline that never comes.
  const std::int64_t wait_ns = ambervane_base::sat::mul<std::int64_t>(
      std::max<std::int64_t>(delay.count(), 0), std::int64_t{1'000'000});
  const std::int64_t at = ambervane_base::sat::add(ticks(Clock::now()), wait_ns);
  std::int64_t cur = shared_->deadline.load();
  while (at < cur && !shared_->deadline.compare_exchange_weak(cur, at)) {
  }
  main_queue::wake();
}

void Context::close() const {
  shared_->close.store(true);
  main_queue::wake();
}

// A new size or title is applied at the start of a frame: one is asked for at once, or the
// change would wait for the next input.
void Context::set_inner_size(float width, float height) const {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->pending_size = std::pair{width, height};
  }
  request_repaint();
}

void Context::set_title(std::string title) const {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->pending_title = std::move(title);
  }
  request_repaint();
}

void Context::set_fonts(FontDefinitions fonts) const {
  std::lock_guard lock(shared_->mutex);
  shared_->pending_fonts = std::move(fonts);
}

const FontDefinitions& Context::fonts() const {
  return shared_->fonts;
}

float Context::pixels_per_point() const {
  if (!shared_->window) return 1.0f;
  float sx = 1.0f, sy = 1.0f;
  glfwGetWindowContentScale(shared_->window, &sx, &sy);
  return sx > 0.0f ? sx : 1.0f;
}

tessary_links::PluginList& Context::plugins() const {
  return shared_->plugins;
}
tessary_links::PlatformOutput& Context::output() const {
  return shared_->output;
}

std::uint64_t Context::frames() const {
  return shared_->frames.load();
}

GLFWwindow* Context::window() const {
  return shared_->window;
}
ImGuiContext* Context::imgui() const {
  return shared_->imgui;
}

void at_shutdown(std::function<void()> hook) {
  if (hook) shutdown_hooks().push_back(std::move(hook));
}

namespace {

Shared* shared_of(GLFWwindow* w) {
  return static_cast<Shared*>(glfwGetWindowUserPointer(w));
}

void note(GLFWwindow* w) {
  if (Shared* s = shared_of(w)) s->schedule.note_input();
}

// Our callbacks go in first; the toolkit's backend then installs its own and chains to these.
void install_input_notes(GLFWwindow* w) {
  glfwSetWindowFocusCallback(w, [](GLFWwindow* win, int) { note(win); });
  glfwSetCursorEnterCallback(w, [](GLFWwindow* win, int) { note(win); });
  glfwSetCursorPosCallback(w, [](GLFWwindow* win, double, double) { note(win); });
  glfwSetMouseButtonCallback(w, [](GLFWwindow* win, int, int, int) { note(win); });
  glfwSetScrollCallback(w, [](GLFWwindow* win, double, double) { note(win); });
  glfwSetCharCallback(w, [](GLFWwindow* win, unsigned int) { note(win); });
  glfwSetKeyCallback(w, [](GLFWwindow* win, int key, int, int action, int) {
    note(win);
    Shared* s = shared_of(win);
    if (s == nullptr) return;
    if (key == GLFW_KEY_ESCAPE && (action == GLFW_PRESS || action == GLFW_REPEAT)) ++s->escapes;
    // Bounded: a window that draws no frame for a while still takes key events.
    if (action == GLFW_PRESS && key >= 0 && key < IM_ARRAYSIZE(ImGuiIO::KeysDown) &&
        s->key_presses.size() < 64) {
      s->key_presses.push_back(key);
    }
  });
  glfwSetWindowRefreshCallback(w, note);
  glfwSetWindowSizeCallback(w, [](GLFWwindow* win, int, int) { note(win); });
  glfwSetFramebufferSizeCallback(w, [](GLFWwindow* win, int, int) { note(win); });
  glfwSetWindowContentScaleCallback(w, [](GLFWwindow* win, float, float) {
    if (Shared* s = shared_of(win)) {
      // Bake the fonts again for the new scale.
      std::lock_guard lock(s->mutex);
      if (!s->pending_fonts) s->pending_fonts = s->fonts;
    }
    note(win);
  });
}

// Whether the current context samples textures through a swizzle (OpenGL 3.3 and later).
bool has_swizzle() {
  const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  int major = 0, minor = 0;
  if (version == nullptr || std::sscanf(version, "%d.%d", &major, &minor) != 2) return false;
  return major > 3 || (major == 3 && minor >= 3);
}

// The backend uploads the atlas as RGBA, white with the coverage in alpha: four bytes where one
// says everything. Store one channel and let the sampler read it as white with that alpha, a
// quarter of the memory (which a software renderer takes from the process).
void shrink_font_texture() {
  ImGuiIO& io = ImGui::GetIO();
  const auto texture = static_cast<GLuint>(reinterpret_cast<std::intptr_t>(io.Fonts->TexID));
  unsigned char* alpha = nullptr;
  int width = 0, height = 0;
  io.Fonts->GetTexDataAsAlpha8(&alpha, &width, &height);
  if (texture == 0 || alpha == nullptr || width <= 0 || height <= 0 || !has_swizzle()) return;
  while (glGetError() != GL_NO_ERROR) {
  }
  GLint last = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &last);
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, alpha);
  if (glGetError() == GL_NO_ERROR) {
    const GLint swizzle[4] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
  }
  if (glGetError() != GL_NO_ERROR) {
    // Back to the backend's own form.
    unsigned char* rgba = nullptr;
    io.Fonts->GetTexDataAsRGBA32(&rgba, &width, &height);
    const GLint identity[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, identity);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    while (glGetError() != GL_NO_ERROR) {
    }
  }
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(last));
}

void apply_pending(Shared& s, float ppp) {
  std::optional<FontDefinitions> fonts;
  std::optional<std::pair<float, float>> size;
  std::optional<std::string> title;
  {
    std::lock_guard lock(s.mutex);
    fonts.swap(s.pending_fonts);
    size.swap(s.pending_size);
    title.swap(s.pending_title);
  }
  if (title) glfwSetWindowTitle(s.window, title->c_str());
  if (size) {
    glfwSetWindowSize(s.window, std::max(1, static_cast<int>(std::lround(size->first * ppp))),
                      std::max(1, static_cast<int>(std::lround(size->second * ppp))));
  }
  if (fonts) {
    ImGuiIO& io = ImGui::GetIO();
    build_atlas(*io.Fonts, *fonts, ppp);
    io.FontGlobalScale = 1.0f / ppp;
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
    shrink_font_texture();
    s.fonts = std::move(*fonts);
  }
}

// The toolkit sees a key only as down or up at each frame, so a key pressed and released again
// between two frames (a quick tap, or a scripted one) would go unseen: it stays down for one
// frame and takes its real state in the next, which the settle frame after input brings.
void hold_quick_presses(Shared& s) {
  ImGuiIO& io = ImGui::GetIO();
  std::vector<int> again;
  for (int key : s.held_keys) {
    io.KeysDown[key] = glfwGetKey(s.window, key) == GLFW_PRESS;
    // Pressed again meanwhile: up for this frame, down in the next, so that it counts twice.
    if (!io.KeysDown[key] &&
        std::find(s.key_presses.begin(), s.key_presses.end(), key) != s.key_presses.end()) {
      again.push_back(key);
    }
  }
  s.held_keys.clear();
  for (int key : s.key_presses) {
    if (io.KeysDown[key] || std::find(again.begin(), again.end(), key) != again.end()) continue;
    io.KeysDown[key] = true;
    s.held_keys.push_back(key);
  }
  s.key_presses = std::move(again);
  io.KeyCtrl = io.KeysDown[GLFW_KEY_LEFT_CONTROL] || io.KeysDown[GLFW_KEY_RIGHT_CONTROL];
  io.KeyShift = io.KeysDown[GLFW_KEY_LEFT_SHIFT] || io.KeysDown[GLFW_KEY_RIGHT_SHIFT];
  io.KeyAlt = io.KeysDown[GLFW_KEY_LEFT_ALT] || io.KeysDown[GLFW_KEY_RIGHT_ALT];
  io.KeySuper = io.KeysDown[GLFW_KEY_LEFT_SUPER] || io.KeysDown[GLFW_KEY_RIGHT_SUPER];
}

void draw_frame(Shared& s, const Context& context, App& app, bool close_requested = false) {
  glfwMakeContextCurrent(s.window);
  const float ppp = context.pixels_per_point();
  apply_pending(s, ppp);
  ImGui_ImplOpenGL3_NewFrame();
  // The font texture is on the renderer's side now; the atlas's pixels are not needed again
  // until the fonts change (each build makes them anew).
  ImGuiIO& atlas_io = ImGui::GetIO();
  if (atlas_io.Fonts->TexPixelsAlpha8 != nullptr || atlas_io.Fonts->TexPixelsRGBA32 != nullptr) {
    atlas_io.Fonts->ClearTexData();
  }
  ImGui_ImplGlfw_NewFrame();
  hold_quick_presses(s);
  // The toolkit works in points; the backend reported screen coordinates.
  ImGuiIO& io = ImGui::GetIO();
  if (ppp != 1.0f) {
    io.DisplaySize = {io.DisplaySize.x / ppp, io.DisplaySize.y / ppp};
    io.DisplayFramebufferScale = {io.DisplayFramebufferScale.x * ppp,
                                  io.DisplayFramebufferScale.y * ppp};
    if (io.MousePos.x > -FLT_MAX) io.MousePos = {io.MousePos.x / ppp, io.MousePos.y / ppp};
  }
  ImGui::NewFrame();
  Frame frame{context, FrameInput{}, io.DisplaySize.x, io.DisplaySize.y};
  frame.input.focused = glfwGetWindowAttrib(s.window, GLFW_FOCUSED) != 0;
  frame.input.escape_presses = s.escapes;
  frame.input.close_requested = close_requested;
  s.escapes = 0;
  app.frame(frame);
  // The frame's requests to the platform go through the window's plug-ins, then are dropped.
  s.plugins.run_output_hooks(s.output);
  s.output.commands.clear();
  ImGui::Render();
  int fw = 0, fh = 0;
  glfwGetFramebufferSize(s.window, &fw, &fh);
  glViewport(0, 0, fw, fh);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  glfwSwapBuffers(s.window);
  const std::uint64_t n = s.frames.fetch_add(1) + 1;
  if (tessary_log::enabled(tessary_log::Level::Trace)) {
    tessary_log::trace(kTarget, "frame " + std::to_string(n));
  }
}

void take_requests(Shared& s) {
  if (s.repaint.exchange(false)) s.schedule.request();
  const std::int64_t at = s.deadline.exchange(kNoDeadline);
  if (at != kNoDeadline) {
    s.schedule.request_at(Clock::time_point(std::chrono::nanoseconds(at)));
  }
}

// A hidden window draws nothing until it is shown: repaint requests, deadlines and the settle
// frame wait, and showing it draws them at once. Still drawn: the first frame (the
// application's set-up) and input, such as the loss of focus that comes with hiding, which the
// application must see. A minimised window is not hidden: its application goes on drawing. A
// window made to draw while hidden (WindowOptions::draw_hidden) always may.
bool may_draw(const Shared& s) {
  if (s.draw_hidden || s.frames.load() == 0 || s.schedule.input_waiting()) return true;
  return glfwGetWindowAttrib(s.window, GLFW_VISIBLE) != 0 ||
         glfwGetWindowAttrib(s.window, GLFW_ICONIFIED) != 0;
}

void loop(Shared& s, const Context& context, App& app) {
  s.schedule.request();  // the first frame
  for (;;) {
    main_queue::run_pending();
    take_requests(s);
    if (s.close.load()) return;
    if (glfwWindowShouldClose(s.window)) {
      // The application sees the close request in one last frame.
      draw_frame(s, context, app, true);
      return;
    }
    const Clock::time_point now = Clock::now();
    if (s.schedule.due(now)) {
      if (!may_draw(s)) {
        // What is due waits for the window to be shown; any event or post wakes this.
        glfwWaitEvents();
        continue;
      }
      draw_frame(s, context, app);
      s.schedule.frame_drawn(now);
      glfwPollEvents();
      continue;
    }
    const auto wait = s.schedule.wait(now);
    if (!wait) {
      glfwWaitEvents();
    } else {
      glfwWaitEventsTimeout(std::chrono::duration<double>(*wait).count());
    }
  }
}

void window_hints(const WindowOptions& o) {
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  glfwWindowHint(GLFW_RESIZABLE, o.resizable ? GLFW_TRUE : GLFW_FALSE);
  glfwWindowHint(GLFW_DECORATED, o.decorated ? GLFW_TRUE : GLFW_FALSE);
  glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, o.transparent ? GLFW_TRUE : GLFW_FALSE);
  // Always created hidden: the task-bar state must be in place before the first mapping.
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, "Ambervane");
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "ambervane");
}

}  // namespace

ambervane_base::Expected<void, std::string> run(const WindowOptions& options, Create create) {
  last_error().clear();
  glfwSetErrorCallback(on_glfw_error);
  if (!glfwInit()) return ambervane_base::unexpected(glfw_failure("cannot start the toolkit"));

  window_hints(options);
  GLFWwindow* window = glfwCreateWindow(std::max(1, static_cast<int>(std::lround(options.width))),
                                        std::max(1, static_cast<int>(std::lround(options.height))),
                                        options.title.c_str(), nullptr, nullptr);
  glfwDefaultWindowHints();
  if (!window) {
    std::string e = glfw_failure("cannot open the window");
    glfwTerminate();
    return ambervane_base::unexpected(std::move(e));
  }

  auto shared = std::make_shared<Shared>();
  shared->window = window;
  shared->draw_hidden = options.draw_hidden;
  glfwSetWindowUserPointer(window, shared.get());
  const Context context(shared);

  if (!options.taskbar) x11::skip_taskbar(window);
  if (options.decorated && (!options.minimize || !options.maximize)) {
    x11::functions(window, options.resizable, options.minimize, options.maximize);
  }
  if (options.position) {
    const float ppp = context.pixels_per_point();
    glfwSetWindowPos(window, static_cast<int>(std::lround(options.position->first * ppp)),
                     static_cast<int>(std::lround(options.position->second * ppp)));
  }
  if (options.icon && options.icon->width > 0 && options.icon->height > 0 &&
      options.icon->rgba.size() ==
          static_cast<std::size_t>(options.icon->width) * options.icon->height * 4) {
    GLFWimage image{options.icon->width, options.icon->height,
                    const_cast<unsigned char*>(options.icon->rgba.data())};
    glfwSetWindowIcon(window, 1, &image);
  }

  glfwMakeContextCurrent(window);
  glfwSwapInterval(0);

  IMGUI_CHECKVERSION();
  shared->imgui = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  ImGui::StyleColorsDark();
  // Arrow keys, Space and Return, Tab and Shift+Tab (focus.h).
  focus::enable(shared->imgui);
  install_input_notes(window);
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init("#version 130");
  // The renderer's objects now: made lazily by the first frame, they would come after the fonts
  // of the creation callback were uploaded, and the backend would upload them again into a
  // second texture, leaving the first one behind.
  ImGui_ImplOpenGL3_CreateDeviceObjects();

  if (options.visible) glfwShowWindow(window);

  main_queue::set_waker(post_empty_event);
  std::unique_ptr<App> app = create(CreationContext{context, window});
  if (app) loop(*shared, context, *app);

  main_queue::set_waker(nullptr);
  app.reset();
  for (auto& hook : shutdown_hooks()) hook();
  shutdown_hooks().clear();
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext(shared->imgui);
  forget_atlas();
  shared->imgui = nullptr;
  glfwDestroyWindow(window);
  shared->window = nullptr;
  glfwTerminate();
  return {};
}

unsigned upload_texture(const std::uint8_t* rgba, int width, int height) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  if (texture == 0) return 0;
  GLint last = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &last);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(last));
  return texture;
}

}  // namespace tessary_ui
