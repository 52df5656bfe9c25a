/*
 * Draws the tray popover's pages with Dear ImGui and keeps one OpenGL texture of the usage rings.
 * Each frame, `ui` sets the window shape, reads the update status and the notification flag, picks
 * light or dark colours, takes the time and copies the shared state once under its lock. It then
 * redraws the ring texture only when the icon, pixel size or darkness changed, and draws the page
 * that `choose_page` selects. Free helpers turn a state snapshot into titles, card rows and short
 * texts. Clicks write back: a provider pill updates the state, saves the settings and sends
 * `Changed` to the polling thread, and the refresh button sends `Refresh`.
 */
#include "app/popover.h"

#include <GL/gl.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "app/about.h"
#include "app/pages.h"
#include "app/quit.h"
#include "app/settings.h"
#include "app/shell.h"
#include "app/week.h"
#include "base/saturate.h"
#include "core/usage.h"
#include "log/log.h"
#include "mac/login.h"
#include "popover/empty.h"
#include "popover/paint.h"
#include "popover/parts.h"
#include "tray/macos.h"
#include "tray/notices.h"
#include "ui/fonts.h"
#include "ui/glyphs.h"
#include "ui/host.h"

namespace ambervane::popover {

namespace {

namespace sat = ambervane_base::sat;
using ambervane_core::budget::Day;
using ambervane_core::usage::Usage;
using state::Provider;
using tessary_popover::Colour;
using tessary_popover::Colours;
using tessary_popover::rgba;
using tessary_popover::card::Card;
using tessary_popover::card::Row;
using tessary_ui::Align;
using tessary_ui::Align2;
using tessary_ui::kProportional;

// Log targets: the first is used for provider switches, the second for settings that could not be
// written.
constexpr std::string_view kTarget = "ambervane::popover";
constexpr std::string_view kSettingsTarget = "ambervane::settings";

// Indexed by `tm_wday` (0 is Sunday) and `tm_mon` (0 is January) from `local_time` in
// `week_reset`.
constexpr std::array<std::string_view, 7> kWeekdays{"Sun", "Mon", "Tue", "Wed",
                                                    "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Formats one double into a fixed buffer; `snprintf` truncates rather than overruns. `fixed1`,
// `percent` and `budget_figure` all build on it.
std::string printed(const char* format, double v) {
  char buf[400];  // "%.1f" of the largest double is 310 characters
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// One decimal, so 12.345 gives "12.3"; NaN or infinity gives an en dash.
std::string fixed1(double v) {
  return std::isfinite(v) ? printed("%.1f", v) : "–";
}

// Zero-padded to two digits, so 7 gives "07"; used for hours and minutes.
std::string two(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

// The lowercase name that goes into the settings file and the log. Auto, and any value outside the
// three cases, falls through to "auto".
std::string_view choice_name(state::Choice c) {
  switch (c) {
    case state::Choice::Claude:
      return "claude";
    case state::Choice::Codex:
      return "codex";
    case state::Choice::Auto:
      break;
  }
  return "auto";
}

Colour colour_of(ambervane_core::icon::Rgb c) {
  return rgba(c[0], c[1], c[2]);
}

// The window text of a reading: "the week" for 7 days, else "{} days".
std::string window_text(const Usage* reading) {
  // A null reading also reads "the week"; a 14-day reading gives "14 days".
  if (reading == nullptr || reading->days == 7) return "the week";
  return std::to_string(reading->days) + " days";
}

// The age of a reading taken at `at`.
std::string age_text(std::int64_t at, std::int64_t now) {
  // Saturating subtraction keeps extreme timestamps from overflowing. A reading stamped in the
  // future gives a negative age and so "Updated just now". Integer division truncates: 7500 s
  // gives "Updated 2 h ago".
  const std::int64_t a = sat::sub(now, at);
  if (a < 60) return "Updated just now";
  if (a < 3600) return "Updated " + std::to_string(a / 60) + " min ago";
  if (a < 86400) return "Updated " + std::to_string(a / 3600) + " h ago";
  return "Updated " + std::to_string(a / 86400) + " days ago";
}

// The painter of the page window and a text helper.
void text(ImVec2 at, Align2 anchor, std::string_view s, float size, Colour c) {
  // Paints into the current window's draw list, so it is only valid between `Begin` and `End`.
  tessary_ui::paint_text(ImGui::GetWindowDrawList(), kProportional, at, anchor, s, size, c);
}

// Uploads square RGBA pictures as OpenGL textures; the GL name is packed into the `ImTextureID`
// handle and unpacked again on release.
class GlTextures final : public Textures {
 public:
  ImTextureID upload(const std::vector<std::uint8_t>& rgba_bytes, std::uint32_t px) override {
    // Rejects a zero side, a side that does not fit `GLsizei`, or a buffer that is not exactly
    // px·px·4 bytes (336 px needs 451584 bytes); nullptr means no texture.
    if (px == 0 || px > static_cast<std::uint32_t>(std::numeric_limits<GLsizei>::max()) ||
        rgba_bytes.size() != static_cast<std::size_t>(px) * px * 4) {
      return nullptr;
    }
    const auto side = static_cast<GLsizei>(px);
    const unsigned id = tessary_ui::upload_texture(rgba_bytes.data(), side, side);
    // OpenGL never hands out texture name 0, so 0 marks a failed upload.
    if (id == 0) return nullptr;
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(id));
  }
  void release(ImTextureID texture) override {
    // Releasing the null handle does nothing.
    if (texture == nullptr) return;
    const auto id = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(texture));
    glDeleteTextures(1, &id);
  }
};

}  // namespace

// ---- Pure page logic ----

Colour week_colour(Provider p) {
  // The Codex palette for Codex and the Claude palette for any other provider; the same holds for
  // `session_colour`.
  const auto palette = p == Provider::Codex ? ambervane_core::icon::Palette::codex()
                                            : ambervane_core::icon::Palette::claude();
  return colour_of(palette.week);
}

Colour session_colour(Provider p) {
  const auto palette = p == Provider::Codex ? ambervane_core::icon::Palette::codex()
                                            : ambervane_core::icon::Palette::claude();
  return colour_of(palette.session);
}

// For Codex, its limits when present. For Claude, null when there is no reading or when the stored
// problem locks out, so a locked-out account shows no figures.
const Usage* shown_reading(const state::State& s) {
  if (s.shown == Provider::Codex) return s.codex.limits ? &*s.codex.limits : nullptr;
  if (!s.claude || (s.problem && s.problem->locks_out())) return nullptr;
  return &*s.claude;
}

// The day record of the shown provider, or null when that provider has none yet.
const Day* shown_day(const state::State& s) {
  const auto& d = s.shown == Provider::Codex ? s.days.codex : s.days.claude;
  return d ? &*d : nullptr;
}

// Only page 2 is the usage view; any other value means settings. The week stays open only while
// its data exists. For Codex without limits it gives `CodexEmpty` with the week closed. For Claude
// the week closes and falls through to the main page, or to sign-in while a sign-in is under way
// or the problem locks out.
PageChoice choose_page(std::uint8_t page, bool week_open, const state::State& s) {
  if (page != 2) return {Page::Settings, week_open};
  const bool codex = s.shown == Provider::Codex;
  if (week_open) {
    if (codex) {
      if (s.codex.limits) return {Page::Week, true};
      return {Page::CodexEmpty, false};
    }
    if (shown_reading(s) != nullptr) return {Page::Week, true};
    week_open = false;
  }
  if (codex) return {s.codex.limits ? Page::Main : Page::CodexEmpty, week_open};
  const bool needs_sign_in =
      s.sign_in.kind != state::SignIn::Kind::Idle || (s.problem && s.problem->locks_out());
  return {needs_sign_in ? Page::SignIn : Page::Main, week_open};
}

// Footer text. For Claude a problem's user text comes before the age of the reading.
std::string updated(const state::State& s, std::int64_t now) {
  if (s.shown == Provider::Codex) {
    if (!s.codex.limits) return "Reading…";
    return age_text(s.codex.limits->at, now);
  }
  if (s.problem) return std::string(s.problem->user_text());
  if (!s.claude) return "Reading…";
  return age_text(s.claude->at, now);
}

// Rounds to a whole number: 42.6 gives "43 %".
std::string percent(double value) {
  if (!std::isfinite(value)) return "–";
  return printed("%.0f", value) + " %";
}

// A failed `local_time` also reads "not started". Windows shorter than 8 days show a weekday and
// time ("resets Mon 09:05"); longer ones show a day and month ("resets 3 Feb").
std::string week_reset(std::optional<std::int64_t> resets_at, std::uint32_t days) {
  if (!resets_at) return "not started";
  const auto tm = local_time(*resets_at);
  if (!tm) return "not started";
  if (days < 8) {
    return "resets " + std::string(kWeekdays[static_cast<std::size_t>(tm->tm_wday)]) + " " +
           two(tm->tm_hour) + ":" + two(tm->tm_min);
  }
  return "resets " + std::to_string(tm->tm_mday) + " " +
         std::string(kMonths[static_cast<std::size_t>(tm->tm_mon)]);
}

// Adding 59 rounds the remaining seconds up to a whole minute. For 61 s, s is 120 and the result
// is "resets in 2 min". For 3541 s, s is 3600, which is past 3599, so it gives "resets in 1 h 0
// min". Zero or a past reset gives "resetting".
std::string session_detail(std::optional<std::int64_t> resets_at, std::int64_t now) {
  if (!resets_at) return "not started";
  const std::int64_t d = sat::sub(*resets_at, now);
  if (d <= 0) return "resetting";
  const std::int64_t s = sat::add<std::int64_t>(d, 59);
  const std::int64_t m = s / 60;
  if (s <= 3599) return "resets in " + std::to_string(m) + " min";
  return "resets in " + std::to_string(s / 3600) + " h " + std::to_string(m % 60) + " min";
}

// Values within 0.05 of a whole number print without decimals, so 14.97 gives "15"; 14.3 stays
// "14.3".
std::string budget_figure(double budget) {
  if (!std::isfinite(budget)) return "–";
  if (std::fabs(budget - std::round(budget)) < 0.05) return printed("%.0f", budget);
  return printed("%.1f", budget);
}

// Builds the main card: a week row, a session row and a today row. With no reading, the values
// show dashes and the details are empty.
std::vector<Row> main_rows(const state::State& s, std::int64_t now, Colour text_colour) {
  const Usage* reading = shown_reading(s);
  const Day* day = shown_day(s);
  const ambervane_core::budget::Pace pace = s.pace();
  std::vector<Row> rows;

  // "Week" for a 7-day window or no reading, else for example "14 days".
  const std::string week_label = reading == nullptr || reading->days == 7
                                     ? std::string("Week")
                                     : std::to_string(reading->days) + " days";
  Row week = Row::value("week", week_label,
                        reading ? week_reset(reading->week.resets_at, reading->days) : "",
                        reading ? percent(reading->week.used) : "–");
  week.as_value()->dot = week_colour(s.shown);
  rows.push_back(std::move(week));

  // The session row appears when there is no reading (as a placeholder) or when the reading has a
  // session window. The ternaries below never dereference `session` through a null reading.
  if (reading == nullptr || reading->session) {
    Row session = Row::value("session", "Session",
                             reading ? session_detail(reading->session->resets_at, now) : "",
                             reading ? percent(reading->session->used) : "–");
    session.as_value()->dot = session_colour(s.shown);
    rows.push_back(std::move(session));
  }

  // Without a day record, used and share are 0 and the budget comes from the daily allowance of
  // the budget setting.
  const double used = day ? day->used_today() : 0.0;
  const double budget =
      day ? day->budget_in(pace) : ambervane_core::budget::daily_allowance(s.daily_budget);
  const double share = day ? day->share_in(pace) : 0.0;
  // The shown share is floored after adding 1e-9, so a rounding result like 99.9999999999 shows as
  // 100 and not 99; 57.8 shows as 57 %.
  Row today = Row::value(
      "today", "Today",
      fixed1(used) + " % of " + window_text(reading) + " · budget " + budget_figure(budget) + " %",
      reading ? percent(std::floor(share + 1e-9)) : "–");
  auto* t = today.as_value();
  t->dot = text_colour;
  // At 100 % of the budget or more the row turns red. The chevron appears only with a reading; a
  // click on this row opens the week page in `main_page`.
  if (share >= 100.0) t->tint = tessary_popover::kRed;
  t->chevron = reading != nullptr;
  rows.push_back(std::move(today));
  return rows;
}

// A plan is appended after a middle dot only when the shown reading carries one.
Title title_of(const state::State& s) {
  Title t;
  t.name = s.shown == Provider::Codex ? "Codex" : "Claude";
  const Usage* reading = shown_reading(s);
  if (reading && reading->plan) t.plan = " · " + ambervane_core::usage::plan_label(*reading->plan);
  return t;
}

// Converts premultiplied RGBA to straight alpha in place. Opaque pixels are skipped, fully
// transparent ones become black, and the rest are rounded by adding a/2 and clamped to 255:
// channel 64 at alpha 128 gives (16320+64)/128 = 128. A trailing group of fewer than 4 bytes is
// ignored.
void unpremultiply(std::vector<std::uint8_t>& px) {
  for (std::size_t i = 0; i + 3 < px.size(); i += 4) {
    const unsigned a = px[i + 3];
    if (a == 255) continue;
    for (std::size_t c = 0; c < 3; ++c) {
      px[i + c] = a == 0
                      ? std::uint8_t{0}
                      : static_cast<std::uint8_t>(std::min(255U, (px[i + c] * 255U + a / 2) / a));
    }
  }
}

// The ring ink takes the theme's text colour; the accent depends on dark mode.
ambervane_core::icon::Look ring_look(bool dark, const Colours& colours) {
  ambervane_core::icon::Look look;
  look.centre = 6.4f;
  look.track_alpha = 0.25f;
  look.ink = {tessary_popover::red_of(colours.text), tessary_popover::green_of(colours.text),
              tessary_popover::blue_of(colours.text)};
  look.accent =
      dark ? ambervane_core::icon::Rgb{255, 214, 10} : ambervane_core::icon::Rgb{212, 161, 0};
  return look;
}

std::shared_ptr<Textures> gl_textures() {
  return std::make_shared<GlTextures>();
}

// Wires every hook to the running platform. The update status is none, and sending a command gives
// false, while the update thread's sender is absent.
Hooks default_hooks() {
  Hooks h;
  h.now_ms = [] {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  };
  h.dark_mode = [] { return tessary_tray::macos::dark_mode(); };
  h.login_enabled = [] { return tessary_mac::login::mac::enabled(kLoginLabel); };
  // Exiting from inside the frame is safe: process-wide objects are never destroyed.
  h.quit = [] { main::quit(); };
  h.textures = gl_textures();
  h.window = &tessary_popover::overlay::tray_window();
  h.notices_off = &tessary_tray::notices::OFF;
  h.set_login = [](std::string_view label, bool on) { return tessary_mac::login::set(label, on); };
  h.set_icon = [](const ambervane_core::icon::Icon& icon) { shell::set_icon(icon); };
  h.open_notice_settings = [] { tessary_tray::notices::open_settings(); };
  h.open_about = [] { about::open(); };
  h.open_url = [](std::string_view url) { return tessary_links::open(url); };
  h.update_status = []() -> std::optional<update::Status> {
    if (update::SENDER.get() == nullptr) return std::nullopt;
    return *update::STATUS.lock();
  };
  h.send_update = [](update::Command command) {
    const auto* sender = update::SENDER.get();
    // False both when there is no sender and when the send itself fails.
    return sender != nullptr && sender->send(command);
  };
  return h;
}

// ---- The application object ----

Popover::Popover(Setup setup, Hooks hooks)
    : setup_(std::move(setup)),
      hooks_(std::move(hooks)),
      live_texture_(std::make_shared<std::optional<ImTextureID>>()) {
  // The texture goes with the toolkit, whichever of the two ends first.
  std::weak_ptr<Textures> textures = hooks_.textures;
  std::weak_ptr<std::optional<ImTextureID>> live = live_texture_;
  // The shutdown job holds only weak references, so it keeps neither the textures nor the slot
  // alive. It releases the live texture and empties the slot, and whichever of this job and the
  // destructor runs second finds nothing left to release.
  tessary_ui::at_shutdown([textures, live] {
    auto t = textures.lock();
    auto l = live.lock();
    if (t && l && *l) t->release(**l);
    if (l) l->reset();
  });
}

// Releases the texture still in the slot and empties it, so that texture is not released a second
// time.
Popover::~Popover() {
  if (hooks_.textures && *live_texture_) hooks_.textures->release(**live_texture_);
  live_texture_->reset();
}

// Does nothing when no repaint hook was given.
void Popover::repaint() const {
  if (hooks_.repaint) hooks_.repaint();
}

void Popover::frame(tessary_ui::Frame& frame) {
  ui(frame.input, frame.context.pixels_per_point());
}

void Popover::ui(const tessary_ui::FrameInput& input, float pixels_per_point) {
  // 1. The window's shape.
  overlay_.frame(input, page_ != 2 ? kSettingsHeight : kPageHeight,
                 hooks_.window ? *hooks_.window : tessary_popover::overlay::tray_window());
  // 2. The update thread's status, while it runs.
  update_ = hooks_.update_status ? hooks_.update_status() : std::nullopt;
  // 3. Notifications denied.
  notices_off_ = hooks_.notices_off != nullptr && hooks_.notices_off->load();
  // 4. The look.
  const bool dark = setup_.appearance == tessary_ui::Appearance::Dark ||
                    (setup_.appearance == tessary_ui::Appearance::System && hooks_.dark_mode &&
                     hooks_.dark_mode());
  const Colours colours = Colours::of(dark);
  // 5. The time.
  const std::int64_t now_ms = hooks_.now_ms();
  // Floor division from milliseconds to seconds, so negative times round down: -1500 ms gives -1 -
  // 1 = -2.
  const std::int64_t now = now_ms / 1000 - (now_ms % 1000 < 0 ? 1 : 0);
  // 6. One snapshot; no lock is held while painting.
  const state::State snap = [&] {
    // The lock guard lives only inside the lambda, so it is released once the copy is made and
    // before any drawing.
    auto st = setup_.state->lock();
    return *st;
  }();
  // 7, 8. The icon and its rings.
  refresh_rings(snap.icon(now), pixels_per_point, dark, colours);
  // 9. The page.
  draw(snap, colours, dark, now);
}

void Popover::refresh_rings(const ambervane_core::icon::Icon& icon, float pixels_per_point,
                            bool dark, const Colours& colours) {
  // The ring picture is 168 points on a side, turned into pixels: at 2.0 pixels per point that is
  // 336 px, matching the 168-point image in `main_page`.
  const double want = std::round(static_cast<double>(pixels_per_point) * 168.0);
  // At least one pixel (the renderer's smallest picture); a scale that is not a number too.
  const std::uint32_t px = !(want >= 1.0)         ? 1U
                           : want >= 4294967295.0 ? std::numeric_limits<std::uint32_t>::max()
                                                  : static_cast<std::uint32_t>(want);
  // The picture is rebuilt only when the icon, the pixel size or the darkness changed;
  // `ring_draws_` counts each rebuild.
  if (rings_ && rings_->icon == icon && rings_->px == px && rings_->dark == dark) return;
  const ambervane_core::icon::Look look = ring_look(dark, colours);
  ambervane_core::icon::Pixmap pixmap = ambervane_core::icon::render_with(icon, look, px);
  ++ring_draws_;
  ImTextureID texture = nullptr;
  // Uploads only when the pixmap has the requested square size and exact byte count; otherwise the
  // texture stays null and `main_page` draws no rings.
  if (hooks_.textures && pixmap.width == px && pixmap.height == px &&
      pixmap.data.size() == static_cast<std::size_t>(px) * px * 4) {
    // The renderer premultiplies; the toolkit's renderer blends straight alpha.
    unpremultiply(pixmap.data);
    texture = hooks_.textures->upload(pixmap.data, px);
  }
  // The old texture is released only after the new upload. A failed upload leaves the slot empty,
  // and the cache records a null texture for this icon, size and darkness.
  if (hooks_.textures && *live_texture_) hooks_.textures->release(**live_texture_);
  *live_texture_ = texture ? std::optional<ImTextureID>(texture) : std::nullopt;
  rings_ = RingCache{icon, px, dark, texture};
}

void Popover::draw(const state::State& snap, const Colours& colours, bool dark, std::int64_t now) {
  // Stores back the week flag, so a week page closed by `choose_page` stays closed on later
  // frames.
  const PageChoice choice = choose_page(page_, week_open_, snap);
  week_open_ = choice.week_open;
  const ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowPos({0, 0});
  ImGui::SetNextWindowSize(io.DisplaySize);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  // A full-display window with no decoration or background; the panel is painted by hand as a
  // rounded rectangle. The three style pushes are popped right after `Begin`, and the colour push
  // is popped before `End`.
  ImGui::Begin("popover", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                   ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBringToFrontOnFocus);
  ImGui::PopStyleVar(3);
  ImGui::PushStyleColor(ImGuiCol_NavHighlight,
                        ImGui::ColorConvertU32ToFloat4(tessary_popover::focus_mark(dark)));
  const ImVec2 at = ImGui::GetWindowPos();
  tessary_popover::paint::fill_rounded(ImGui::GetWindowDrawList(),
                                       {at, {at.x + io.DisplaySize.x, at.y + io.DisplaySize.y}},
                                       10.0f, colours.panel);
  switch (choice.page) {
    case Page::Main:
      main_page(snap, colours, now, at);
      break;
    case Page::Week:
      week_page(snap, colours, dark, now, at);
      break;
    case Page::SignIn:
      sign_in_page(snap, colours, at);
      break;
    case Page::CodexEmpty:
      codex_page(snap, colours, at);
      break;
    case Page::Settings:
      settings_page(snap, colours, now, at);
      break;
  }
  ImGui::PopStyleColor();
  ImGui::End();
}

// Draws the provider pills, the gear and, optionally, the refresh button. A pill's width is its
// label plus 36: the selected label is measured in the medium face and the others in the regular
// face, and the strip spans the pills plus 10.
void Popover::header(const state::State& snap, const Colours& colours, bool show_refresh,
                     ImVec2 at) {
  ImDrawList* p = ImGui::GetWindowDrawList();
  static constexpr std::array<std::pair<state::Choice, std::string_view>, 3> kPills{
      {{state::Choice::Auto, "Auto"},
       {state::Choice::Claude, "Claude"},
       {state::Choice::Codex, "Codex"}}};
  std::array<float, 3> widths{};
  float sum = 0.0f;
  for (std::size_t i = 0; i < kPills.size(); ++i) {
    const auto [value, label] = kPills[i];
    widths[i] =
        36.0f + (value == snap.provider ? tessary_ui::width_medium(label, 13.0f)
                                        : tessary_ui::text_size(kProportional, label, 13.0f).x);
    sum += widths[i];
  }
  const tessary_popover::paint::Rect strip{{at.x + 20.0f, at.y + 20.0f},
                                           {at.x + 20.0f + sum + 4.0f + 6.0f, at.y + 56.0f}};
  tessary_popover::paint::fill_rounded(p, strip, 11.0f, colours.track);
  state::Choice choice = snap.provider;
  float left = strip.min.x + 3.0f;
  ImGui::PushID("pills");
  for (std::size_t i = 0; i < kPills.size(); ++i) {
    const auto [value, label] = kPills[i];
    const tessary_popover::paint::Rect pill{{left, strip.min.y + 3.0f},
                                            {left + widths[i], strip.min.y + 33.0f}};
    const ImVec2 anchor{pill.min.x + 18.0f, pill.centre().y};
    if (value == snap.provider) {
      tessary_popover::paint::fill_rounded(p, pill, 8.0f, colours.panel);
      tessary_popover::paint::outline_rounded_inside(p, pill, 8.0f, colours.track);
      tessary_ui::paint_medium(p, anchor, {Align::Min, Align::Center}, label, 13.0f, colours.text);
    } else {
      text(anchor, {Align::Min, Align::Center}, label, 13.0f, colours.secondary);
    }
    // Only a click on a pill that is not already selected counts as a switch.
    if (tessary_popover::paint::sense(label, pill).clicked && value != snap.provider) {
      choice = value;
    }
    left = pill.max.x + 2.0f;
  }
  ImGui::PopID();
  // The braces end the lock before `save_settings`, which takes the same lock itself. `choose`
  // picks the shown provider again with the current time.
  if (choice != snap.provider) {
    {
      auto st = setup_.state->lock();
      st->provider = choice;
      st->choose(hooks_.now_ms());
    }
    save_settings(snap.daily_budget);
    (void)setup_.ask.send(poll::Changed{});  // a closed channel is ignored
    tessary_log::info(kTarget, "provider switch: " + std::string(choice_name(choice)));
    repaint();
  }

  const tessary_popover::paint::Rect gear{{at.x + 310.0f, at.y + 23.0f},
                                          {at.x + 340.0f, at.y + 53.0f}};
  // The gear opens settings: page 1 when the login item is enabled, else 0; `choose_page` treats
  // both as settings.
  const bool settings = tessary_popover::parts::button(gear, "settings", colours);
  const ImVec2 c = gear.centre();
  tessary_ui::glyph(p, 13, {c.x - 7.5f, c.y - 7.5f}, {c.x + 7.5f, c.y + 7.5f}, 2.0f,
                    colours.secondary);
  bool refresh = false;
  // The main page passes true; the refresh button then asks the polling thread to read at once,
  // and a failed send is ignored.
  if (show_refresh) {
    const tessary_popover::paint::Rect r{{at.x + 272.0f, at.y + 23.0f},
                                         {at.x + 302.0f, at.y + 53.0f}};
    refresh = tessary_popover::parts::button(r, "refresh", colours);
    tessary_popover::parts::refresh_glyph(p, colours.secondary, r.centre());
  }
  if (settings) {
    page_ = hooks_.login_enabled && hooks_.login_enabled() ? 1 : 0;
    repaint();
  }
  if (refresh) (void)setup_.ask.send(poll::Refresh{});
}

void Popover::footer(const state::State& snap, const Colours& colours, std::int64_t now, ImVec2 at,
                     float height) {
  // The footer shows the `updated` text; a quit click calls the quit hook when one is given.
  const auto clicks =
      tessary_popover::parts::footer(colours, updated(snap, now), false, at.x, at.y, height);
  if (clicks.quit && hooks_.quit) hooks_.quit();
}

void Popover::main_page(const state::State& snap, const Colours& colours, std::int64_t now,
                        ImVec2 at) {
  header(snap, colours, true, at);
  ImDrawList* p = ImGui::GetWindowDrawList();
  if (rings_ && rings_->texture) {
    p->AddImage(rings_->texture, {at.x + 96.0f, at.y + 74.0f}, {at.x + 264.0f, at.y + 242.0f});
  }
  const Title title = title_of(snap);
  const float w1 = tessary_ui::width_medium(title.name, 12.0f);
  const float w2 =
      title.plan.empty() ? 0.0f : tessary_ui::text_size(kProportional, title.plan, 12.0f).x;
  // Centres the name and the plan together across the 360-point panel: start = (360 - (w1 + w2)) /
  // 2.
  const float start = at.x + (360.0f - (w1 + w2)) / 2.0f;
  const float mid = at.y + 254.894f;
  tessary_ui::paint_medium(p, {start, mid}, {Align::Min, Align::Center}, title.name, 12.0f,
                           colours.text);
  if (!title.plan.empty()) {
    text({start + w1, mid}, {Align::Min, Align::Center}, title.plan, 12.0f, colours.secondary);
  }
  const Card card{main_rows(snap, now, colours.text)};
  const auto response = card.show(colours, {at.x + 20.0f, at.y + 279.788f});
  // A response of kind 0 from the today row opens the week page.
  if (response.kind == 0 && response.id == "today") {
    week_open_ = true;
    repaint();
  }
  footer(snap, colours, now, at, kPageHeight);
}

void Popover::week_page(const state::State& snap, const Colours& colours, bool dark,
                        std::int64_t now, ImVec2 at) {
  ImDrawList* p = ImGui::GetWindowDrawList();
  // The back header closes the week page and asks for a repaint.
  if (tessary_popover::parts::back_header(colours, "This week", at)) {
    week_open_ = false;
    repaint();
  }
  tessary_popover::paint::fill_rounded(
      p, {{at.x + 20.0f, at.y + 68.0f}, {at.x + 340.0f, at.y + 282.0f}}, 12.0f, colours.card);
  const Colour budget_colour = week::budget_colour(colours.text);
  tessary_popover::paint::fill_rounded(
      p, {{at.x + 34.0f, at.y + 89.0f}, {at.x + 48.0f, at.y + 91.0f}}, 1.0f, budget_colour);
  text({at.x + 54.0f, at.y + 90.0f}, {Align::Min, Align::Center}, "Day's budget", 12.0f,
       colours.secondary);

  const Day* day = shown_day(snap);
  const ambervane_core::budget::Pace pace = snap.pace();
  const std::vector<ambervane_core::budget::Column> columns =
      day ? day->week_columns(pace) : std::vector<ambervane_core::budget::Column>{};
  const double scale = week::scale_of(columns);
  const float base = at.y + 228.0f;
  const Colour bar_colour = week_colour(snap.shown);
  // At most seven columns, each centred in one seventh of a 292-point band starting at 34: column
  // 0 sits at 34 + 0.5·41.71 ≈ 54.9.
  for (std::size_t i = 0; i < columns.size() && i < 7; ++i) {
    const auto& col = columns[i];
    const float cx = at.x + 34.0f + (static_cast<float>(i) + 0.5f) * 292.0f / 7.0f;
    const week::Bar bar = week::bar_of(col, scale, bar_colour, dark);
    if (bar.shown) {
      tessary_popover::paint::fill_rounded(p, {{cx - 9.0f, base - bar.height}, {cx + 9.0f, base}},
                                           bar.radius, bar.colour);
    }
    // The budget mark is drawn only when `mark_of` gives a height for that column.
    if (const auto mark = week::mark_of(col, scale)) {
      const float y = base - *mark;
      tessary_popover::paint::fill_rounded(p, {{cx - 13.0f, y - 1.0f}, {cx + 13.0f, y + 1.0f}},
                                           1.0f, budget_colour);
    }
    const std::string label = week::value_label(col);
    if (!label.empty()) {
      tessary_ui::paint_medium(p, {cx, base + 14.894f}, {Align::Center, Align::Center}, label,
                               12.0f, colours.secondary);
    }
    const std::string_view letter = week::weekday_letter(col.weekday);
    if (col.today) {
      tessary_ui::paint_medium(p, {cx, base + 31.894f}, {Align::Center, Align::Center}, letter,
                               12.0f, colours.text);
    } else {
      text({cx, base + 31.894f}, {Align::Center, Align::Center}, letter, 12.0f, colours.secondary);
    }
  }

  const Usage* reading = shown_reading(snap);
  const double used = reading ? reading->week.used : 0.0;
  // Left is 100 minus used, floored at zero, so 120 % used shows "0 %".
  const Card card{{Row::value("used", "Used", week::plan_text(day, pace), percent(used)),
                   Row::value("left", "Left", week::left_text(day, snap.work_days),
                              percent(std::max(100.0 - used, 0.0)))}};
  (void)card.show(colours, {at.x + 20.0f, at.y + 300.0f});
  footer(snap, colours, now, at, kPageHeight);
}

// The provider, at-zero rule and work days are read under the lock. The daily budget comes from
// the caller and the appearance from the setup. A failed write is only logged.
void Popover::save_settings(double daily) {
  settings::Settings s;
  {
    auto st = setup_.state->lock();
    s.provider = std::string(choice_name(st->provider));
    s.at_zero = std::string(state::at_zero_text(st->at_zero));
    s.work_days = st->work_days.names();
  }
  s.daily_budget = daily;
  s.appearance = std::string(setup_.appearance.name());
  const auto written = settings::save(setup_.settings, s);
  if (!written) tessary_log::warn(kSettingsTarget, "settings not saved: " + written.error().text);
}

}  // namespace ambervane::popover
