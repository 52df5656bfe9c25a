// The popover: the window under the status item. Every frame it keeps the overlay window in
// shape, copies the shared state once, refreshes the cached picture of the icon's rings when
// the icon, the pixel size or the look changed, and draws one page: the main page (rings and a
// card with the week, session and today rows), the week page, or the sign-in, Codex and
// settings slots. The page texts are pure functions of the state and the time, below.
#pragma once

#include <imgui.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/login.h"
#include "app/poll.h"
#include "app/state.h"
#include "core/icon.h"
#include "popover/card.h"
#include "popover/colours.h"
#include "popover/overlay.h"
#include "ui/appearance.h"
#include "ui/host.h"

namespace ambervane::popover {

// The login item's label.
inline constexpr std::string_view kLoginLabel = "com.tarvold.ambervane.login";

// Heights of the popover: the settings page and every other page.
inline constexpr float kSettingsHeight = 652.0f;
inline constexpr float kPageHeight = 520.0f;

// The provider colours the pages use (the icon's palette) and the red of over-budget texts.
tessary_popover::Colour week_colour(state::Provider provider);
tessary_popover::Colour session_colour(state::Provider provider);

// ---- Pure page logic ----

enum class Page : std::uint8_t { Main, Week, SignIn, CodexEmpty, Settings };

struct PageChoice {
  Page page = Page::Main;
  bool week_open = false;  // the week page stays open
  bool operator==(const PageChoice&) const = default;
};

// Which page shows for `page` (2: the main group; 0 or 1: settings) and `week_open`; closes the
// week page when it has nothing to show.
PageChoice choose_page(std::uint8_t page, bool week_open, const state::State& s);

// The reading the pages show for the shown provider: Claude's while no problem locks it out,
// Codex's limits. Null when there is none.
const ambervane_core::usage::Usage* shown_reading(const state::State& s);
// The shown provider's day record, or null.
const ambervane_core::budget::Day* shown_day(const state::State& s);

// The footer's status text for the shown provider at `now` (Unix seconds).
std::string updated(const state::State& s, std::int64_t now);

// "{:.0} %" of a percentage; "–" when it is not a number or infinite.
std::string percent(double value);
// The week row's reset detail: "resets {}" in local time ("%a %H:%M" for windows under 8 days,
// else "%-d %b"), or "not started" without a reset or for one outside the calendar.
std::string week_reset(std::optional<std::int64_t> resets_at, std::uint32_t days);
// The session row's detail at `now`.
std::string session_detail(std::optional<std::int64_t> resets_at, std::int64_t now);
// A budget figure: "{:.0}" within 0.05 of a whole number, else "{:.1}".
std::string budget_figure(double budget);

// The main page's card rows ("week", "session" when the reading has one, "today"); the today
// row's dot has the text colour.
std::vector<tessary_popover::card::Row> main_rows(const state::State& s, std::int64_t now,
                                                  tessary_popover::Colour text_colour);

// The title under the rings: the provider's name and, with a plan, " · " and its label.
struct Title {
  std::string name;
  std::string plan;  // empty, or " · " and the plan label
};
Title title_of(const state::State& s);

// ---- The application object ----

// A picture in the toolkit's renderer.
class Textures {
 public:
  virtual ~Textures() = default;
  // A px × px straight-alpha RGBA image, linear filtering, clamped, no mipmaps; null on failure.
  virtual ImTextureID upload(const std::vector<std::uint8_t>& rgba, std::uint32_t px) = 0;
  virtual void release(ImTextureID texture) = 0;
};

// The renderer's textures (OpenGL, GUI thread).
std::shared_ptr<Textures> gl_textures();

// Premultiplied RGBA to straight alpha, in place.
void unpremultiply(std::vector<std::uint8_t>& rgba);

// What the popover uses of the world; each has the application's default.
struct Hooks {
  std::function<void()> repaint;                       // ask for another frame soon
  std::function<std::int64_t()> now_ms;                // wall clock, Unix milliseconds
  std::function<bool()> dark_mode;                     // the desktop's look
  std::function<bool()> login_enabled;                 // the login item's state
  std::function<void()> quit;                          // stop Codex, finish the journal, exit 0
  std::shared_ptr<Textures> textures;                  // where the rings go
  tessary_popover::overlay::Window* window = nullptr;  // the overlay window
  std::atomic<bool>* notices_off = nullptr;            // notifications denied
};

// The application's defaults for every hook but `repaint`.
Hooks default_hooks();

struct Setup {
  poll::AskSender ask;
  state::Shared state;
  std::filesystem::path settings;  // settings.json
  std::string version;
  tessary_ui::Appearance appearance;
  // The sign-in controller of the sign-in page; none: the page's buttons do nothing.
  std::optional<login::Login> login;
};

class Popover final : public tessary_ui::App {
 public:
  Popover(Setup setup, Hooks hooks);
  ~Popover() override;
  Popover(const Popover&) = delete;
  Popover& operator=(const Popover&) = delete;

  void frame(tessary_ui::Frame& frame) override;
  // One frame with the given input at `pixels_per_point`.
  void ui(const tessary_ui::FrameInput& input, float pixels_per_point);

  // Writes settings.json with `daily` as the budget and the state's other settings.
  void save_settings(double daily);

  std::uint8_t page() const { return page_; }
  bool week_open() const { return week_open_; }
  // How often the rings were drawn (for measurements).
  std::uint64_t ring_draws() const { return ring_draws_; }

 private:
  struct RingCache {
    ambervane_core::icon::Icon icon;
    std::uint32_t px = 0;
    bool dark = false;
    ImTextureID texture = nullptr;
  };

  void refresh_rings(const ambervane_core::icon::Icon& icon, float pixels_per_point, bool dark,
                     const tessary_popover::Colours& colours);
  void draw(const state::State& snap, const tessary_popover::Colours& colours, bool dark,
            std::int64_t now);
  void header(const state::State& snap, const tessary_popover::Colours& colours, bool show_refresh,
              ImVec2 at);
  void main_page(const state::State& snap, const tessary_popover::Colours& colours,
                 std::int64_t now, ImVec2 at);
  void week_page(const state::State& snap, const tessary_popover::Colours& colours, bool dark,
                 std::int64_t now, ImVec2 at);
  void placeholder(const state::State& snap, const tessary_popover::Colours& colours,
                   std::int64_t now, ImVec2 at, bool settings);
  void footer(const state::State& snap, const tessary_popover::Colours& colours, std::int64_t now,
              ImVec2 at, float height);
  void repaint() const;

  Setup setup_;
  Hooks hooks_;
  std::optional<RingCache> rings_;
  std::shared_ptr<std::optional<ImTextureID>> live_texture_;
  bool week_open_ = false;
  tessary_popover::overlay::Overlay overlay_;
  bool notices_off_ = false;
  std::uint8_t page_ = 2;
  std::uint64_t ring_draws_ = 0;
};

}  // namespace ambervane::popover
