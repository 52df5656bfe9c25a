// The status item's image: icons computed anywhere are drawn on the main thread, and only when
// something visible changed (the icon's change key or the menu bar's darkness).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/icon.h"

namespace ambervane::shell {

// SipHash-1-3 with a zero key over the icon's identity text followed by one 0xFF byte.
std::uint64_t change_key(const ambervane_core::icon::Icon& icon);

// What the status item was last drawn with.
struct Drawn {
  std::uint64_t key = 0;
  bool dark = false;
  bool operator==(const Drawn&) const = default;
};

// Where the icon goes: the status item and its slots, or a fake in tests.
class Bar {
 public:
  virtual ~Bar() = default;
  virtual bool main_thread() const = 0;
  // The menu bar's darkness (main thread).
  virtual bool dark() const = 0;
  virtual std::optional<Drawn> last() const = 0;
  virtual void remember(Drawn drawn) = 0;
  // Shows a PNG at 22 × 22 points; false when no image could be made of the bytes.
  virtual bool show(std::span<const std::uint8_t> png) = 0;
};

// The status item of this process.
Bar& status_bar();

// The icon last given to set_icon on this thread (LAST).
const std::optional<ambervane_core::icon::Icon>& last();

// Remembers the icon, and on the main thread draws it at scale 2 unless its key and the bar's
// darkness are what was drawn last. A failed drawing changes nothing, so the next call retries.
void set_icon(const ambervane_core::icon::Icon& icon);
void set_icon(const ambervane_core::icon::Icon& icon, Bar& bar);

// Redraws the last icon (for the bar's new darkness); nothing without one.
void redraw(Bar& bar);

// Starts the kit's appearance watcher with redraw() of the status bar as its callback.
void follow_bar();

}  // namespace ambervane::shell
