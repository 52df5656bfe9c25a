#include "app/main.h"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <system_error>
#include <vector>

#include "app/settings.h"
#include "app/shell.h"
#include "app/update/updater.h"
#include "app/update/window.h"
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

  // Steps 7 to 11 come here, in this order, with the parts that bring them: client 2 for the
  // sign-in, the Ask channel, day.json into the state (under the lock), the Event channel with
  // codex::INBOX and thread "codex", and thread "reading" with the icon poster.

  // 12. The update thread, with client 3, when the built-in update site is usable.
  update::start(ambervane_config::kUpdateSite, [context] { context.request_repaint(); });

  // 13. The popover, in the look the settings ask for.
  const settings::Settings again = settings::Settings::load(start.settings_file);
  return std::make_unique<Panel>(tessary_ui::Appearance::parse(again.appearance));
}

int menu_bar() {
  // 1. The journal: the logging facade's sink from here on.
  tessary_journal::Setup setup;
  setup.level = std::nullopt;  // AMBERVANE_LOG decides
  setup.label = std::nullopt;
  setup.keep = std::chrono::seconds(604800);
  setup.max_events = 50000;
  setup.echo_stderr = false;
  setup.crash_tracking = true;
  setup.sessions = true;
  setup.at_exit = true;
  (void)tessary_journal::init(APP, VERSION, setup);

  // 2. The data folder; its absence is logged and start-up goes on with the same path.
  const std::filesystem::path data =
      APP.data_dir_in(tessary_store::paths::kHost, tessary_store::paths::process_env);
  std::error_code ec;
  std::filesystem::create_directories(data, ec);
  if (ec) {
    tessary_log::error(kTarget,
                       "no data folder: " + tessary_store::json::io_error(ec.value()).text);
  }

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
  tessary_ui::WindowOptions options;
  options.title = "Ambervane";
  options.width = 360.0f;
  options.height = 520.0f;
  options.resizable = false;
  options.decorated = false;
  options.transparent = true;
  options.visible = false;
  options.taskbar = false;
  const auto result = tessary_ui::run(
      options, [&start](const tessary_ui::CreationContext& cc) { return create(cc, start); });
  if (!result) tessary_log::error(kTarget, "window: " + result.error());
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
  tessary_net::client::Config c;
  c.user_agent = tessary_net::useragent::for_this_system("Ambervane", version);
  c.proxy = tessary_net::client::ProxyChoice::automatic();
  c.connect_timeout = std::chrono::seconds(10);
  c.timeout = std::chrono::seconds(20);
  c.limit = 8388608;
  c.redirects = 5;
  c.allow_http = false;
  c.enabled = true;
  return c;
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
    // The About window is not in this build yet: status 2, which no finished role gives, tells a
    // caller that the role is missing rather than failed.
    case Role::About:
      std::fputs("ambervane: the About window is not available in this build\n", stderr);
      return 2;
    case Role::Update:
      return update::window::run(VERSION);
    case Role::MenuBar:
      break;
  }
  return menu_bar();
}

}  // namespace ambervane::main
