/*
 * Draws the status item's icon through a Bar, with StatusBar as the process's Bar over the macOS
 * tray functions. set_icon always records the icon in LAST, but draws only on the main thread, and
 * only when the pair of change key and bar darkness differs from what the bar remembers. remember
 * is called only after show succeeds, so a failed drawing leaves the old pair and the next call
 * tries again. follow_bar registers redraw, which replays LAST when the bar's darkness changes.
 */
#include "app/shell.h"

#include <string>

#include "app/siphash.h"
#include "tray/macos.h"
#include "ui/main_queue.h"

namespace ambervane::shell {

namespace {

// Each thread has its own copy, so redraw replays only the icon last set on the thread that calls
// it.
thread_local std::optional<ambervane_core::icon::Icon> LAST;

class StatusBar final : public Bar {
 public:
  bool main_thread() const override { return tessary_ui::main_queue::is_main_thread(); }
  bool dark() const override { return tessary_tray::macos::bar(); }
  std::optional<Drawn> last() const override {
    const auto l = tessary_tray::macos::last_icon();
    if (!l) return std::nullopt;
    return Drawn{l->key, l->dark};
  }
  void remember(Drawn drawn) override {
    tessary_tray::macos::set_last_icon(tessary_tray::macos::LastIcon{drawn.key, drawn.dark});
  }
  bool show(std::span<const std::uint8_t> png) override {
    return tessary_tray::macos::set_status_image(png);
  }
};

}  // namespace

std::uint64_t change_key(const ambervane_core::icon::Icon& icon) {
  std::string bytes = ambervane_core::icon::debug(icon);
  bytes.push_back(static_cast<char>(0xFF));
  return siphash::sip13(0, 0, bytes);
}

Bar& status_bar() {
  static auto* bar = new StatusBar();  // never destroyed: detached threads may outlive main
  return *bar;
}

const std::optional<ambervane_core::icon::Icon>& last() {
  return LAST;
}

void set_icon(const ambervane_core::icon::Icon& icon) {
  set_icon(icon, status_bar());
}

void set_icon(const ambervane_core::icon::Icon& icon, Bar& bar) {
  LAST = icon;
  const std::uint64_t key = change_key(icon);
  if (!bar.main_thread()) return;
  const bool dark = bar.dark();
  const Drawn now{key, dark};
  // The same icon under an unchanged bar gives an equal key and darkness, so no PNG is encoded.
  if (bar.last() == now) return;
  const auto png = ambervane_core::icon::png(icon, dark, 2);
  if (png.empty() || !bar.show(png)) return;
  bar.remember(now);
}

void redraw(Bar& bar) {
  if (LAST) {
    const ambervane_core::icon::Icon copy = *LAST;
    set_icon(copy, bar);
  }
}

void follow_bar() {
  // A watcher that cannot start only means the icon follows the bar at its next change.
  (void)tessary_tray::macos::follow_bar([] { redraw(status_bar()); });
}

}  // namespace ambervane::shell
