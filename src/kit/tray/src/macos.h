// The status item and the popover overlay of the menu-bar process, and the prompt window of the
// update-window process. Everything here belongs to the main thread: the slots are per thread,
// so calls from other threads see empty slots and do nothing. Other threads post jobs to the
// main-thread queue (tessary_ui::main_queue) instead.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "sync/locked.h"
#include "tray/look.h"
#include "tray/tray.h"
#include "ui/host.h"

struct GLFWwindow;

namespace tessary_tray::macos {

using ShowCallback = std::function<void()>;

// ON_SHOW: the process-wide, set-once callback run each time the popover is shown.
tessary_sync::OnceCell<ShowCallback>& ON_SHOW();

// The status button's click target.
struct Target {
  static Target create() { return {}; }
  // The click handler: shows the overlay under the status item, or hides it.
  static void clicked();
};

// On the main thread only: stores `on_show` in ON_SHOW (a second install keeps the first), and
// opens the status item "Ambervane status", 26 × 22 points at the top right of the primary
// monitor's work area, whose clicks go to Target::clicked. Elsewhere nothing happens.
void install(ShowCallback on_show);

// The toolkit window that becomes the overlay: 360 × 520 points, hidden, undecorated,
// transparent, not resizable and without a task-bar entry.
tessary_ui::WindowOptions overlay_options(std::string title);

// Makes the toolkit's window the hidden overlay (replacing an earlier one); null is ignored.
void adopt_overlay(GLFWwindow* window);
void hide_overlay();
void set_overlay_height(double height);
void keep_hidden_until_clicked();
// The outside-click handler (here: the overlay lost the keyboard focus while shown).
void hide_on_outside_click();

// Whether the menu bar is dark: the desktop's look as last read on the main thread (light until
// the first answer), false elsewhere or without a status item. Never waits for the portal.
bool bar();
// Whether the application's look is dark: the desktop's look on the main thread, false
// elsewhere. Without thread "appearance" the first call reads the portal (waiting for it);
// with it, the look as that thread last read it, light until its first answer.
bool dark_mode();
// Starts thread "appearance": it reads the desktop's look at once and then every 2 s, and after
// each read posts a job that runs `on_change` when LAST_ICON is set and its darkness differs
// from bar(). From here on the main thread never asks the portal itself. False when the thread
// could not start.
bool follow_bar(std::function<void()> on_change);
// Puts `source` in the portal's place as the look's source, for tests; only before the look was
// first read. False (and `source` dropped) when a source is in place already.
bool use_look(std::unique_ptr<Look> source);
// The job thread "appearance" posts: runs `on_change` when LAST_ICON is set and its darkness
// differs from bar().
void check_bar(const std::function<void()>& on_change);

// LAST_ICON: the change key of the icon last drawn into the status item and the darkness it was
// drawn for.
struct LastIcon {
  std::uint64_t key = 0;
  bool dark = false;
  bool operator==(const LastIcon&) const = default;
};
std::optional<LastIcon> last_icon();
void set_last_icon(LastIcon icon);

// Whether STATUS holds the status item (main thread).
bool has_status_item();
// Decodes PNG bytes for the status item's image (shown at 22 × 22 points). False when the
// bytes are no PNG; true otherwise, also when there is no status item to show it yet.
bool set_status_image(std::span<const std::uint8_t> png);

// The notification permission refresh run on each show before ON_SHOW (set by start-up).
void set_refresh_notices(std::function<void()> refresh);

// PROMPT_WINDOW: the window that front_prompt_window brings forward; null clears it.
void keep_prompt_window(GLFWwindow* window);
void front_prompt_window();

// The main thread's tray (its slots), for the shell and for tests.
Tray& tray();

}  // namespace tessary_tray::macos
