// A test program: the real popover on the real host, over a state filled from a named fixture
// under its lock, as the reading threads fill it. The polling thread's channel is held but never
// read, and the login item is a fake that is always off. Never installed.
//
//   ambervane_pages <fixture> <settings.json>   shows the status item and the popover
//   ambervane_pages <fixture> <settings.json> <frames.log>
//                                               the same, and one line per frame in the log:
//                                               CPU ns of ui, process CPU ns since the previous
//                                               frame, wall ms since it, page, ring draws, RSS KiB
//   ambervane_pages --ring-time <px>            CPU ns of one rings drawing (median of 51)
//   ambervane_pages --ring <fixture> <light|dark> <px> <x> <y>
//                                               prints the colour the rings picture should show
//                                               at pixel (x, y) over the panel
#include <GLFW/glfw3.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "app/main.h"
#include "app/popover.h"
#include "app/settings.h"
#include "app/shell.h"
#include "mac/login.h"
#include "tray/macos.h"
#include "ui/fonts.h"
#include "ui/host.h"

namespace {

using namespace ambervane;
using ambervane_core::budget::Day;
using ambervane_core::budget::Past;
using ambervane_core::usage::Gauge;
using ambervane_core::usage::Usage;

// A login-item service that reports itself present, accepts every register and unregister call
// without error and always answers NotRegistered, so the open-at-login switch reads as off
// whatever is asked of it.
class OffLogin final : public tessary_mac::login::mac::Service {
 public:
  bool present() const override { return true; }
  ambervane_base::Expected<void, tessary_mac::login::mac::ServiceError> register_app(
      std::string_view, std::string_view) override {
    return {};
  }
  ambervane_base::Expected<void, tessary_mac::login::mac::ServiceError> unregister_app(
      std::string_view) override {
    return {};
  }
  tessary_mac::login::mac::Status status(std::string_view) const override {
    return tessary_mac::login::mac::Status::NotRegistered;
  }
};

// Wall-clock seconds since the epoch, the same scale as the reading and reset times the fixtures
// store.
std::int64_t now_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// Formats the local calendar day of t moved by whole days of 86400 seconds, as year-month-day; ten
// characters plus the terminator fit the 16-byte buffer. With shift_days = -3 the day is that of t
// minus 259200 seconds.
std::string local_day(std::int64_t t, int shift_days = 0) {
  const time_t tt = static_cast<time_t>(t + std::int64_t{shift_days} * 86400);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// Fills the state for a fixture; false for an unknown name.
bool fill(state::State& s, std::string_view fixture, std::int64_t now) {
  // "start" leaves the state exactly as it was created from the settings.
  if (fixture == "start") return true;
  // All three sign-in fixtures mark the state not signed in; only the waiting one gets an address
  // and only the failed one a failed attempt, so "sign-in" keeps the default sign-in value.
  if (fixture == "sign-in" || fixture == "sign-in-waiting" || fixture == "sign-in-failed") {
    s.problem = state::Problem::not_signed_in();
    if (fixture == "sign-in-waiting") {
      s.sign_in = state::SignIn::waiting("https://claude.invalid/cai/oauth/authorize");
    }
    if (fixture == "sign-in-failed") s.sign_in = state::SignIn::failed();
    return true;
  }
  if (fixture == "codex-empty") {
    s.provider = state::Choice::Codex;
    s.shown = state::Provider::Codex;
    return true;
  }
  // Both fixtures share one reading: a week gauge at 40 resetting in three days, a session gauge
  // at 62 resetting in ten minutes, read five minutes ago, and a day budget with past days dated
  // one, two and three days back.
  if (fixture == "reading" || fixture == "bad") {
    Usage u;
    u.week = Gauge{now + 3 * 86400, 40.0};
    u.session = Gauge{now + 600, 62.0};
    u.plan = "default_claude_max_20x";
    u.at = now - 300;
    Day d;
    d.day = local_day(now);
    d.baseline = 30.0;
    d.last_week = 40.0;
    d.days = 7;
    d.plan_days = 4;
    d.week_resets_at = now + 3 * 86400;
    d.past = {Past{local_day(now, -3), 12.0, 15.0}, Past{local_day(now, -2), 14.0, 15.0},
              Past{local_day(now, -1), 4.0, 15.0}};
    // Overwrites parts of the shared reading with NaN, infinite, maximal and far-future values, a
    // zero day count and a negative infinite past usage, while every other field keeps its normal
    // value.
    if (fixture == "bad") {
      u.week.used = std::numeric_limits<double>::quiet_NaN();
      u.session->used = std::numeric_limits<double>::infinity();
      u.session->resets_at = std::numeric_limits<std::int64_t>::max();
      u.days = 4294967295U;
      u.at = now + 100000;
      d.days = 0;
      d.plan_days = 4000000000U;
      d.last_week = 1e300;
      d.past[0].used = -std::numeric_limits<double>::infinity();
    }
    s.claude = u;
    s.days.claude = d;
    return true;
  }
  return false;
}

// Returns 2 for an unknown fixture, a coordinate outside the px square or a pixmap whose size
// isn't px·px·4 bytes; any look other than "dark" draws the light colours. Text that isn't a
// number parses as 0, so a px of 0 always fails the range check.
int ring_pixel(std::string_view fixture, std::string_view look, const char* px_text,
               const char* x_text, const char* y_text) {
  state::State s;
  const std::int64_t now = now_seconds();
  if (!fill(s, fixture, now)) return 2;
  const bool dark = look == "dark";
  const auto colours = tessary_popover::Colours::of(dark);
  const auto px = static_cast<std::uint32_t>(std::strtoul(px_text, nullptr, 10));
  const auto x = static_cast<std::uint32_t>(std::strtoul(x_text, nullptr, 10));
  const auto y = static_cast<std::uint32_t>(std::strtoul(y_text, nullptr, 10));
  // The rings are drawn from the same icon the status item would get from this state at this
  // moment.
  auto pixmap =
      ambervane_core::icon::render_with(s.icon(now), popover::ring_look(dark, colours), px);
  if (x >= px || y >= px || pixmap.data.size() != std::size_t{px} * px * 4) return 2;
  // Unpremultiplied first so each channel can be blended with the panel by its own alpha below.
  popover::unpremultiply(pixmap.data);
  const std::size_t i = (std::size_t{y} * px + x) * 4;
  const double a = pixmap.data[i + 3] / 255.0;
  const std::uint8_t panel[] = {tessary_popover::red_of(colours.panel),
                                tessary_popover::green_of(colours.panel),
                                tessary_popover::blue_of(colours.panel)};
  for (int c = 0; c < 3; ++c) {
    // Composites over the panel: with alpha 128 (a ≈ 0.502), a channel of 200 over a panel channel
    // of 40 gives 200·0.502 + 40·0.498 ≈ 120.3, printed as 120; the three channels go
    // comma-separated on one line.
    std::printf("%s%ld", c ? "," : "", std::lround(pixmap.data[i + c] * a + panel[c] * (1 - a)));
  }
  std::printf("\n");
  return 0;
}

// Reads the given clock and folds it into nanoseconds: seconds times 10^9 plus the nanosecond
// part.
std::int64_t cpu_ns(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// Resident size in KiB, from the second field of /proc/self/statm times the page size; 0 when the
// file can't be opened or its two fields don't parse.
long rss_kib() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The popover with a log line per frame.
class Timed final : public tessary_ui::App {
 public:
  Timed(std::unique_ptr<popover::Popover> inner, FILE* log) : inner_(std::move(inner)), log_(log) {}
  void frame(tessary_ui::Frame& f) override {
    // Process CPU and wall time are taken at the start of each frame, so each logged delta runs
    // from the start of the previous frame to the start of this one; only ui is measured around
    // the popover's own frame, on this thread's CPU clock.
    const std::int64_t process = cpu_ns(CLOCK_PROCESS_CPUTIME_ID);
    const auto wall = std::chrono::steady_clock::now();
    const std::int64_t t0 = cpu_ns(CLOCK_THREAD_CPUTIME_ID);
    inner_->frame(f);
    const std::int64_t ui = cpu_ns(CLOCK_THREAD_CPUTIME_ID) - t0;
    const double since = std::chrono::duration<double, std::milli>(wall - last_wall_).count();
    // The page column is 1 while the week view is open, 0 when page() is 2 and 2 otherwise. On the
    // first frame both previous values are zero, so the process delta is all CPU used so far and
    // the wall gap counts from the steady clock's epoch.
    std::fprintf(log_, "%lld %lld %.3f %d %llu %ld\n", static_cast<long long>(ui),
                 static_cast<long long>(process - last_process_), since,
                 inner_->week_open()                     ? 1
                 : static_cast<int>(inner_->page()) == 2 ? 0
                                                         : 2,
                 static_cast<unsigned long long>(inner_->ring_draws()), rss_kib());
    // Flushed after each line so the log holds every frame drawn so far even if the program is
    // stopped from outside.
    std::fflush(log_);
    last_process_ = process;
    last_wall_ = wall;
  }

 private:
  std::unique_ptr<popover::Popover> inner_;
  FILE* log_;
  std::int64_t last_process_ = 0;
  std::chrono::steady_clock::time_point last_wall_{};
};

// Times 51 drawings of the "reading" fixture's rings in light colours, each including the
// unpremultiply step, and prints the middle of the sorted times: index 25 has 25 samples on each
// side.
int ring_time(const char* px_text) {
  state::State s;
  const std::int64_t now = now_seconds();
  fill(s, "reading", now);  // rings, a session ring and a centre number
  const auto px = static_cast<std::uint32_t>(std::strtoul(px_text, nullptr, 10));
  const auto colours = tessary_popover::Colours::light();
  std::vector<std::int64_t> times;
  for (int i = 0; i < 51; ++i) {
    const std::int64_t t0 = cpu_ns(CLOCK_THREAD_CPUTIME_ID);
    auto pixmap = ambervane_core::icon::render_with(s.icon(now_seconds()),
                                                    popover::ring_look(false, colours), px);
    popover::unpremultiply(pixmap.data);
    times.push_back(cpu_ns(CLOCK_THREAD_CPUTIME_ID) - t0);
  }
  std::sort(times.begin(), times.end());
  std::printf("%lld\n", static_cast<long long>(times[25]));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The two measuring modes are recognised by their exact argument counts before anything else;
  // any count other than 3 or 4 after them prints the usage and exits with 2.
  if (argc == 3 && std::string_view(argv[1]) == "--ring-time") return ring_time(argv[2]);
  if (argc == 7 && std::string_view(argv[1]) == "--ring") {
    return ring_pixel(argv[2], argv[3], argv[4], argv[5], argv[6]);
  }
  if (argc != 3 && argc != 4) {
    std::fputs("usage: ambervane_pages <fixture> <settings.json>\n", stderr);
    return 2;
  }
  // Static so the service outlives the run loop that queries it; it is installed before the state
  // and the popover are made.
  static OffLogin login;
  tessary_mac::login::mac::set_service(&login);
  const std::filesystem::path settings_file = argv[2];
  // The settings file is read here for the state's values and again in the window callback for the
  // appearance.
  auto shared = state::create(main::values_of(settings::Settings::load(settings_file)));
  {
    auto st = shared->lock();
    // Filled under the state's lock; an unknown fixture exits with 2 before any window is made.
    if (!fill(*st, argv[1], now_seconds())) return 2;
  }
  // The receiving end stays in scope until main returns, while the sending end goes to the
  // popover.
  auto [ask, unread] = tessary_sync::channel<poll::Ask>();

  tessary_ui::WindowOptions options;
  options.title = "Ambervane";
  options.width = 360.0f;
  options.height = 520.0f;
  options.resizable = false;
  options.decorated = false;
  options.transparent = true;
  // The window starts hidden, frameless, transparent and out of the taskbar.
  options.visible = false;
  options.taskbar = false;
  const auto result = tessary_ui::run(options, [&](const tessary_ui::CreationContext& cc) {
    tessary_ui::install_fonts(cc.context);
    // Only a window with a native handle is turned into an overlay.
    if (cc.native_window != nullptr) tessary_tray::macos::adopt_overlay(cc.native_window);
    const tessary_ui::Context context = cc.context;
    tessary_tray::macos::install([context] { context.request_repaint(); });
    {
      auto st = shared->lock();
      // The status item gets its first icon from the filled state before the popover exists.
      shell::set_icon(st->icon(now_seconds()));
    }
    popover::Hooks hooks = popover::default_hooks();
    // Default hooks, except that repaint asks the toolkit context for a new frame, as the tray
    // callback does.
    hooks.repaint = [context] { context.request_repaint(); };
    const settings::Settings again = settings::Settings::load(settings_file);
    auto p = std::make_unique<popover::Popover>(
        popover::Setup{ask, shared, settings_file, "0.1.8",
                       tessary_ui::Appearance::parse(again.appearance)},
        std::move(hooks));
    // With a log path the popover is wrapped in Timed; if the log can't be opened it runs
    // unwrapped and nothing is logged.
    if (argc == 4) {
      FILE* log = std::fopen(argv[3], "w");
      if (log != nullptr)
        return std::unique_ptr<tessary_ui::App>(std::make_unique<Timed>(std::move(p), log));
    }
    return std::unique_ptr<tessary_ui::App>(std::move(p));
  });
  // A failed run prints its error and exits with 1.
  if (!result) {
    std::fprintf(stderr, "window: %s\n", result.error().c_str());
    return 1;
  }
  return 0;
}
