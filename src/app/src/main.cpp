#include "app/main.h"

#include <GLFW/glfw3.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/about.h"
#include "app/codex.h"
#include "app/instance.h"
#include "app/login.h"
#include "app/poll.h"
#include "app/popover.h"
#include "app/quit.h"
#include "app/settings.h"
#include "app/shell.h"
#include "app/update/updater.h"
#include "app/update/window.h"
#include "journal/crash.h"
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

// The creation callback: runs once on the main thread when the toolkit's window exists.
std::unique_ptr<tessary_ui::App> create(const tessary_ui::CreationContext& cc, const Start& start) {
  // 1. Fonts.
  tessary_ui::install_fonts(cc.context);

  // 2. The toolkit's window becomes the hidden overlay.
  if (cc.native_window != nullptr) tessary_tray::macos::adopt_overlay(cc.native_window);

  // 3. The status item with its click target; each show repaints the popover and wakes the
  // Codex reader.
  const tessary_ui::Context context = cc.context;
  tessary_tray::macos::install([context] {
    context.request_repaint();
    if (const codex::Inbox* inbox = codex::INBOX().get()) (void)inbox->send(codex::Event::wake());
  });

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

  // 7. Client 2, for the sign-in.
  const auto sign_in_client = tessary_net::client::Client::make(http_config(start.version));

  // 8. The Ask channel.
  auto [ask_sender, ask_receiver] = tessary_sync::channel<poll::Ask>();

  // 9. The day file into the state.
  {
    ambervane_core::budget::Days days = poll::load(start.day_file);
    start.state->lock()->days = std::move(days);
  }

  // 10. The Event channel, its sender published, and thread "codex".
  auto [event_sender, event_receiver] = tessary_sync::channel<codex::Event>();
  (void)codex::INBOX().set(event_sender);
  if (!codex::spawn(event_sender, std::move(event_receiver), ask_sender, start.version)) {
    tessary_journal::panic("codex thread");
  }

  // 11. Thread "reading".
  if (!poll::spawn(std::move(ask_receiver), event_sender, start.client, start.state, start.day_file,
                   icon_poster([context] { context.request_repaint(); }))) {
    tessary_journal::panic("reading thread");
  }

  // 12. The update thread, with client 3, when the built-in update site is usable.
  update::start(ambervane_config::kUpdateSite, [context] { context.request_repaint(); });

  // 13. The sign-in controller, then the popover on its main page in the look the settings ask
  // for.
  login::Login login{ask_sender, start.state, sign_in_client,
                     std::make_shared<std::atomic<std::uint64_t>>(0),
                     [context] { context.request_repaint(); }};
  const settings::Settings again = settings::Settings::load(start.settings_file);
  popover::Hooks hooks = popover::default_hooks();
  hooks.repaint = [context] { context.request_repaint(); };
  popover::Setup setup{std::move(ask_sender),
                       start.state,
                       start.settings_file,
                       start.version,
                       tessary_ui::Appearance::parse(again.appearance),
                       std::move(login)};
  return std::make_unique<popover::Popover>(std::move(setup), std::move(hooks));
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
  // No child outlives the application.
  end_children();
  return 0;
}

// The About window: the settings file of the data folder gives its look; nothing is created.
int about_role() {
  const std::filesystem::path data =
      APP.data_dir_in(tessary_store::paths::kHost, tessary_store::paths::process_env);
  return about::run(VERSION, data / "settings.json") ? 1 : 0;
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
    case Role::About:
      return about_role();
    case Role::Update:
      return update::window::run(VERSION);
    case Role::MenuBar:
      break;
  }
  try {
    return menu_bar();
  } catch (...) {
    // An escaped exception still ends the children; the crash record then takes it as before.
    end_children();
    throw;
  }
}

}  // namespace ambervane::main
