#include "tray/macos.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "log/log.h"
#include "sync/thread.h"
#include "tray/glfw_surface.h"
#include "tray/png_decode.h"
#include "tray/portal.h"
#include "tray/status_window.h"
#include "ui/host.h"
#include "ui/main_queue.h"

namespace tessary_tray::macos {

namespace {

constexpr std::string_view kTarget = "tessary_tray::macos";
constexpr double kStatusLength = 26.0;
constexpr auto kAppearanceStep = std::chrono::seconds(2);

namespace main_queue = tessary_ui::main_queue;

// The desktop's look as last read: -1 unknown, 0 light, 1 dark. Written off the GUI thread.
std::atomic<int>& look_cache() {
  static auto* v = new std::atomic<int>(-1);
  return *v;
}

tessary_sync::Locked<std::function<void()>>& refresh_hook() {
  static auto* v = new tessary_sync::Locked<std::function<void()>>();
  return *v;
}

// Where the look is read: the portal unless use_look put another source first.
std::atomic<Look*>& look_slot() {
  static auto* v = new std::atomic<Look*>(nullptr);
  return *v;
}

Look& look() {
  Look* l = look_slot().load();
  if (l == nullptr) {
    std::unique_ptr<Look> made = portal::session_look();
    if (look_slot().compare_exchange_strong(l, made.get())) l = made.release();
  }
  return *l;
}

// Set while thread "appearance" keeps the cache: the GUI thread then never asks the portal.
std::atomic<bool>& followed() {
  static auto* v = new std::atomic<bool>(false);
  return *v;
}

void read_look() {
  const auto dark = look().dark();
  look_cache().store(dark ? (*dark ? 1 : 0) : 0);
}

bool cached_dark() {
  // Thread "appearance" makes the first read as soon as it starts, so the GUI thread never
  // waits on the bus; until it answers the look is light. A process without that thread (a
  // child window) reads once where the look is first wanted, before its window opens.
  if (look_cache().load() < 0 && !followed().load()) read_look();
  return look_cache().load() == 1;
}

// The slots. The main thread's are made on first use and never destroyed: the toolkit's windows
// they hold are dropped when the toolkit shuts down (at_shutdown), not at process exit.
struct Slots {
  Tray tray{Tray::Hooks{
      [] { return std::chrono::steady_clock::now(); },
      [] { return main_queue::is_main_thread(); },
      [](std::function<void()> job) { main_queue::post(std::move(job)); },
      [] {
        std::function<void()> f = *refresh_hook().lock();
        if (f) f();
      },
      [] {
        if (const ShowCallback* cb = ON_SHOW().get(); cb && *cb) (*cb)();
      },
  }};
  bool installed = false;
  bool shutdown_hooked = false;
  std::optional<LastIcon> last_icon;
  std::unique_ptr<Surface> prompt;
};

Slots& slots() {
  if (main_queue::is_main_thread()) {
    static Slots* main_slots = new Slots();
    return *main_slots;
  }
  // Other threads see slots of their own, which stay empty.
  thread_local Slots other;
  return other;
}

void hook_shutdown(Slots& s) {
  if (s.shutdown_hooked) return;
  s.shutdown_hooked = true;
  tessary_ui::at_shutdown([&s] {
    s.tray.set_status(nullptr);
    s.tray.adopt(nullptr);
    s.prompt.reset();
    s.installed = false;
    s.shutdown_hooked = false;
  });
}

}  // namespace

tessary_sync::OnceCell<ShowCallback>& ON_SHOW() {
  static auto* cell = new tessary_sync::OnceCell<ShowCallback>();
  return *cell;
}

Tray& tray() {
  return slots().tray;
}

void Target::clicked() {
  slots().tray.clicked();
}

void install(ShowCallback on_show) {
  if (!main_queue::is_main_thread()) return;
  ON_SHOW().set(std::move(on_show));
  Slots& s = slots();
  if (s.installed) return;  // one status item per process
  // The activation policy (no Dock icon, no menu bar) has no counterpart here.
  // Drawing never waits for the portal: until the first answer the bar is light.
  auto item = open_status_window(kStatusLength, [] { return look_cache().load() == 1; });
  if (!item) {
    tessary_log::warn(kTarget, "status item: the window could not be opened");
    return;
  }
  hook_shutdown(s);
  s.tray.set_status(std::move(item));
  s.installed = true;
}

tessary_ui::WindowOptions overlay_options(std::string title) {
  tessary_ui::WindowOptions options;
  options.title = std::move(title);
  options.width = 360.0f;
  options.height = 520.0f;
  options.resizable = false;
  options.decorated = false;
  options.transparent = true;
  options.visible = false;
  options.taskbar = false;
  return options;
}

void adopt_overlay(GLFWwindow* window) {
  if (!window || !main_queue::is_main_thread()) return;
  Slots& s = slots();
  hook_shutdown(s);
  s.tray.adopt(glfw_surface(window));
}

void hide_overlay() {
  slots().tray.hide_overlay();
}

void set_overlay_height(double height) {
  slots().tray.set_overlay_height(height);
}

void keep_hidden_until_clicked() {
  slots().tray.keep_hidden_until_clicked();
}

void hide_on_outside_click() {
  hide_overlay();
}

bool bar() {
  if (!main_queue::is_main_thread() || !slots().tray.status()) return false;
  // The status item never waits for the portal (its first icon comes before thread
  // "appearance" starts): light until the first answer.
  return look_cache().load() == 1;
}

bool dark_mode() {
  if (!main_queue::is_main_thread()) return false;
  return cached_dark();
}

bool follow_bar(std::function<void()> on_change) {
  followed().store(true);
  const bool started = tessary_sync::spawn("appearance", [on_change = std::move(on_change)] {
    // The first read at once, then one every step.
    for (;;) {
      read_look();
      main_queue::post([on_change] { check_bar(on_change); });
      std::this_thread::sleep_for(kAppearanceStep);
    }
  });
  if (!started) followed().store(false);
  return started;
}

bool use_look(std::unique_ptr<Look> source) {
  Look* none = nullptr;
  if (!source || !look_slot().compare_exchange_strong(none, source.get())) return false;
  (void)source.release();  // kept for the life of the process
  return true;
}

void check_bar(const std::function<void()>& on_change) {
  const auto last = last_icon();
  if (last && bar() != last->dark && on_change) on_change();
}

std::optional<LastIcon> last_icon() {
  return slots().last_icon;
}

void set_last_icon(LastIcon icon) {
  slots().last_icon = icon;
}

bool has_status_item() {
  return slots().tray.status() != nullptr;
}

bool set_status_image(std::span<const std::uint8_t> png) {
  if (StatusItem* item = slots().tray.status()) return item->set_image(png);
  return decode_png(png).has_value();
}

void set_refresh_notices(std::function<void()> refresh) {
  *refresh_hook().lock() = std::move(refresh);
}

void keep_prompt_window(GLFWwindow* window) {
  if (!main_queue::is_main_thread()) return;
  Slots& s = slots();
  hook_shutdown(s);
  s.prompt = glfw_surface(window);
}

void front_prompt_window() {
  if (Surface* p = slots().prompt.get()) p->front_and_key();
}

}  // namespace tessary_tray::macos
