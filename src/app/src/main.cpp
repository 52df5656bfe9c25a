#include "app/main.h"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/instance.h"
#include "app/quit.h"
#include "app/settings.h"
#include "app/shell.h"
#include "journal/journal.h"
#include "log/log.h"
#include "mac/activate.h"
#include "net/useragent.h"
#include "store/json_store.h"
#include "tray/macos.h"
#include "tray/notices.h"
#include "ui/appearance.h"
#include "ui/fonts.h"
#include "ui/host.h"
#include "ui/main_queue.h"
#include "ui/signals.h"

namespace ambervane::main {

namespace {

constexpr std::string_view kTarget = "ambervane";

std::int64_t now_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// Activation brings the application's own window forward: focus it when it is on screen.
void raise_window(void* window) {
  auto* w = static_cast<GLFWwindow*>(window);
  if (w != nullptr && glfwGetWindowAttrib(w, GLFW_VISIBLE) != 0) glfwFocusWindow(w);
}

// Stands where the popover will be: the overlay's panel, empty, in the settings' look.
class Panel final : public tessary_ui::App {
 public:
  explicit Panel(tessary_ui::Appearance appearance) : appearance_(appearance) {}

  void frame(tessary_ui::Frame& frame) override {
    // Hidden until the first click; then hidden again by Escape or by the loss of focus.
    tessary_tray::macos::keep_hidden_until_clicked();
    const bool focused = frame.input.focused.value_or(false);
    const bool lost_focus = was_focused_ && !focused;
    was_focused_ = focused;
    if (lost_focus || frame.input.escape_presses > 0) {
      tessary_tray::macos::hide_overlay();
      // No frame may come while hidden: the next show must not count as a loss of focus.
      was_focused_ = false;
    }
    const bool dark =
        appearance_ == tessary_ui::Appearance::Dark ||
        (appearance_ == tessary_ui::Appearance::System && tessary_tray::macos::dark_mode());
    const ImU32 fill = dark ? IM_COL32(36, 36, 38, 255) : IM_COL32(246, 246, 246, 255);
    const ImU32 edge = dark ? IM_COL32(70, 70, 74, 255) : IM_COL32(210, 210, 214, 255);
    ImDrawList* painter = ImGui::GetBackgroundDrawList();
    painter->AddRectFilled(ImVec2(0, 0), ImVec2(frame.width, frame.height), fill, 12.0f);
    painter->AddRect(ImVec2(0.5f, 0.5f), ImVec2(frame.width - 0.5f, frame.height - 0.5f), edge,
                     12.0f);
  }

 private:
  tessary_ui::Appearance appearance_;
  bool was_focused_ = false;
};

// The creation callback: runs once on the main thread when the toolkit's window exists.
std::unique_ptr<tessary_ui::App> create(const tessary_ui::CreationContext& cc, const Start& start) {
  // 1. Fonts.
  tessary_ui::install_fonts(cc.context);

  // 2. The toolkit's window becomes the hidden overlay.
  if (cc.native_window != nullptr) tessary_tray::macos::adopt_overlay(cc.native_window);

  // 3. The status item with its click target; each show repaints the popover.
  const tessary_ui::Context context = cc.context;
  tessary_tray::macos::install([context] { context.request_repaint(); });

  // 4. The first icon, from the state as created.
  {
    auto st = start.state->lock();
    shell::set_icon(st->icon(now_seconds()));
  }

  // 5. Thread "appearance".
  shell::follow_bar();

  // The application's activation raises the toolkit's window.
  if (cc.native_window != nullptr) tessary_mac::mac::set_raise(raise_window, cc.native_window);

  // 6. Notifications. The desktop's notification service needs a session bus rather than an
  // application bundle; without one, notifications stay off and that is logged. Every show of
  // the overlay refreshes whether they are allowed.
  tessary_tray::notices::prepare();
  tessary_tray::macos::set_refresh_notices(tessary_tray::notices::refresh);

  // Steps 7 to 12 come here, in this order, with the parts that bring them: client 2 for the
  // sign-in, the Ask channel, day.json into the state (under the lock), the Event channel with
  // codex::INBOX and thread "codex", thread "reading" with the icon poster, and the update
  // thread with client 3 when the update site is usable.

  // 13. The popover, in the look the settings ask for.
  const settings::Settings again = settings::Settings::load(start.settings_file);
  return std::make_unique<Panel>(tessary_ui::Appearance::parse(again.appearance));
}

// Start-up's problems also go to standard error when the journal has no folder to keep them.
void tell(const std::optional<tessary_journal::Journal>& journal, const std::string& line) {
  std::error_code ec;
  if (!journal || !std::filesystem::is_directory(journal->dir(), ec)) {
    std::fprintf(stderr, "ambervane: %s\n", line.c_str());
  }
}

// The session's ending signals quit as the Quit button does, on the GUI thread.
void quit_on_signal(int number) {
  const char* name = sigabbrev_np(number);
  tessary_log::info(
      kTarget, "quit on signal " + (name ? "SIG" + std::string(name) : std::to_string(number)));
  quit();
}

int menu_bar() {
  // The data folder first: the lock that keeps one menu-bar process per user lies in it, and
  // it is taken before the journal opens, so that a second start writes nothing at all.
  const std::filesystem::path data =
      APP.data_dir_in(tessary_store::paths::kHost, tessary_store::paths::process_env);
  std::error_code ec;
  std::filesystem::create_directories(data, ec);
  static auto* const lock = new instance::Lock(instance::take(data));  // held until the end
  if (lock->outcome() == instance::Outcome::Busy) {
    const std::string holder =
        lock->holder() ? " (process " + std::to_string(*lock->holder()) + ")" : "";
    std::fprintf(stderr, "ambervane: already running for this data folder%s; nothing to do\n",
                 holder.c_str());
    return 0;
  }
  const bool watching = tessary_ui::signals::on_quit(tessary_ui::signals::kSession, quit_on_signal);

  // 1. The journal: the logging facade's sink from here on.
  (void)tessary_journal::init(APP, VERSION, journal_setup());
  const std::optional<tessary_journal::Journal> journal = tessary_journal::get();

  // 2. The data folder's absence is logged and start-up goes on with the same path.
  if (ec) {
    const std::string line = "no data folder: " + tessary_store::json::io_error(ec.value()).text;
    tessary_log::error(kTarget, line);
    tell(journal, line);
  } else if (lock->outcome() == instance::Outcome::Unavailable) {
    tessary_log::warn(kTarget, "single instance not ensured: lock file: " + lock->error());
  }
  if (!watching) tessary_log::warn(kTarget, "signals: not watched, a signal ends the run abruptly");

  // 3. The two files.
  Start start;
  start.version = std::string(VERSION);
  start.day_file = data / "day.json";
  start.settings_file = data / "settings.json";

  // 4. Client 1, after the HTTP library's one global set-up (before any thread starts).
  tessary_net::init();
  start.client = tessary_net::client::Client::make(http_config(start.version));

  // 5, 6. Settings and the shared state.
  start.state = state::create(values_of(settings::Settings::load(start.settings_file)));

  // 7. The toolkit's loop with the hidden popover window.
  const tessary_ui::WindowOptions options = tessary_tray::macos::overlay_options("Ambervane");
  const auto result = tessary_ui::run(
      options, [&start](const tessary_ui::CreationContext& cc) { return create(cc, start); });
  if (!result) {
    const std::string line = "window: " + result.error();
    tessary_log::error(kTarget, line);
    // Started from a terminal, the user sees why nothing appeared.
    std::fprintf(stderr, "ambervane: %s\n", line.c_str());
  }
  return 0;
}

}  // namespace

Role role_of(std::span<const std::string_view> args) {
  for (const auto a : args) {
    if (a == "--about") return Role::About;
  }
  for (const auto a : args) {
    if (a == "--update") return Role::Update;
  }
  return Role::MenuBar;
}

Role role_of(int argc, char** argv) {
  std::vector<std::string_view> args;
  for (int i = 0; i < argc; ++i) {
    if (argv[i] != nullptr) args.emplace_back(argv[i]);
  }
  return role_of(args);
}

tessary_net::client::Config http_config(std::string_view version) {
  // The kit's defaults are this application's values; only the version is the caller's.
  tessary_net::client::Config c;
  c.user_agent = tessary_net::useragent::for_this_system("Ambervane", version);
  return c;
}

tessary_journal::Setup journal_setup() {
  return {};
}

IconPoster icon_poster(Repaint repaint) {
  return [repaint = std::move(repaint)](ambervane_core::icon::Icon icon) {
    tessary_ui::main_queue::post([icon = std::move(icon)] { shell::set_icon(icon); });
    if (repaint) repaint();
  };
}

state::Values values_of(const settings::Settings& s) {
  state::Values v;
  v.daily_budget = s.daily_budget;
  v.provider = s.provider == "codex"    ? ambervane_core::auto_::Choice::Codex
               : s.provider == "claude" ? ambervane_core::auto_::Choice::Claude
                                        : ambervane_core::auto_::Choice::Auto;
  v.at_zero = state::at_zero_from(s.at_zero);
  v.work_days = ambervane_core::budget::WorkDays::from_names(s.work_days);
  return v;
}

int run(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  switch (role_of(argc, argv)) {
    // Neither window exists in this build yet: status 2, which no finished role gives, tells a
    // caller that the role is missing rather than failed.
    case Role::About:
      std::fputs("ambervane: the About window is not available in this build\n", stderr);
      return 2;
    case Role::Update:
      std::fputs("ambervane: the update window is not available in this build\n", stderr);
      return 2;
    case Role::MenuBar:
      break;
  }
  return menu_bar();
}

}  // namespace ambervane::main
