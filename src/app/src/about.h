// The About window's process (started with "--about") and, on the menu-bar side, opening it:
// at most one About process runs; opening again replaces it with a fresh one.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "about/about.h"
#include "base/expected.h"
#include "config/build.h"
#include "process/process.h"
#include "sync/locked.h"
#include "ui/appearance.h"
#include "ui/host.h"

namespace ambervane::about {

// The author and contact shown in the credits line: texts of this build.
inline constexpr std::string_view AUTHOR = ambervane_config::kAboutAuthor;
inline constexpr std::string_view CONTACT = ambervane_config::kAboutContact;

// The window's contents: the product, the version, the build's author and contact, no notes,
// no website, the embedded picture.
tessary_about::AboutInfo info_for(std::string_view version);

// The look chosen at start: Light and Dark force one, System takes the desktop's look.
bool dark_for(tessary_ui::Appearance appearance, bool system_dark);

// The window height to ask for when the content took `content` points and the window was last
// asked for `asked`: the content and both margins, unless that is within 0.5 points of `asked`.
std::optional<float> new_height(float asked, float content);

// The window's application object: the content in one panel, in the look chosen at start.
// The window is created hidden: `show` is called once, in the first frame whose content needs no
// other height (at the latest in frame kShowBy), so that it appears at its content's height.
class AboutApp final : public tessary_ui::App {
 public:
  static constexpr int kShowBy = 4;

  AboutApp(tessary_about::AboutInfo info, bool dark, std::function<void()> show = {})
      : info_(std::move(info)), dark_(dark), show_(std::move(show)) {}
  void frame(tessary_ui::Frame& frame) override;

  // The window height last asked for (0 until the first frame).
  float height() const { return height_; }

 private:
  tessary_about::AboutInfo info_;
  float height_ = 0.0f;
  bool dark_ = false;
  std::function<void()> show_;
  int hidden_frames_ = 0;
};

// Runs the About window until it is closed; true when the window could not be run.
bool run(std::string_view version, const std::filesystem::path& settings);

// The About process this menu-bar process started last (CHILD), under its mutex.
using Slot = tessary_sync::Locked<std::optional<tessary_process::Child>>;
Slot& CHILD();

// Why no About process could be started.
struct OpenError {
  std::string text;
};

// Stops the held process when it still runs (SIGKILL, then reaped), then starts `exe` with the
// single argument "--about" and the standard streams inherited and holds it. On failure the held
// process stays as it was.
ambervane_base::Expected<void, OpenError> open_in(Slot& slot,
                                                  const std::optional<std::string>& exe);

// open_in with CHILD and this program's own executable; a failure is logged as "about window: ".
void open();

// Ends the held process: killed (SIGKILL) while it runs, then reaped, and the slot emptied.
void stop_in(Slot& slot);

// stop_in with CHILD: every way out of the menu-bar process ends its About window.
void stop();

}  // namespace ambervane::about
