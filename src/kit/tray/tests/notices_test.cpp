/*
 * Tests the notification rules twice: first with FakeCentre, whose answers a Script sets, then end
 * to end against a private dbus-daemon on which FakeServer owns the notifications name on its own
 * thread. The Logging fixture routes this module's log lines into one store that each test drains
 * and compares exactly. In the bus tests the order matters. Bus starts the daemon and reads its
 * address, then FakeServer connects, registers and takes the name before its constructor returns.
 * Only then is a centre made for that address.
 */
#include "tray/notices.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "log/log.h"
#include "testing/no_session_bus.h"
#include "testing/slowdown.h"

namespace tessary_tray::notices {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Log lines as "LEVEL message", for the target of this module.
struct Logged {
  // Guarded because the sink can run on threads other than the test's.
  std::mutex mutex;
  std::vector<std::string> lines;
};
// One store for the process, created on first use; capture() fills it and take_log() drains it.
Logged& logged() {
  static Logged l;
  return l;
}
// Lines of other targets are dropped so the tests can compare the whole list.
void capture(const tessary_log::Record& r) {
  if (r.target != "tessary_tray::notices") return;
  std::lock_guard lock(logged().mutex);
  logged().lines.push_back(std::string(tessary_log::level_name(r.level)) + " " +
                           std::string(r.message));
}
// Swapping in an empty list means each call sees only the lines logged since the previous call.
std::vector<std::string> take_log() {
  std::lock_guard lock(logged().mutex);
  return std::exchange(logged().lines, {});
}
class Logging : public ::testing::Test {
 protected:
  // Lines left by earlier tests are dropped before the sink goes in, and the level is opened to
  // Trace so no line is filtered.
  void SetUp() override {
    take_log();
    tessary_log::set_sink(capture);
    tessary_log::set_max_level(tessary_log::Level::Trace);
  }
  // Taking the sink out keeps later tests from writing into the store.
  void TearDown() override { tessary_log::set_sink(nullptr); }
};

// A recording centre whose answers the test sets.
struct Script {
  std::optional<BusError> refuse;  // authorize fails with it while set
  // When set, post() still records the call, then fails with this error.
  std::optional<BusError> fail_post;
  // The last number handed out for a new notification.
  std::uint32_t next = 0;
  std::vector<std::string> posts;  // "replaces|identifier|title|body"
};
class FakeCentre final : public Centre {
 public:
  explicit FakeCentre(Script* s) : s_(s) {}
  ambervane_base::Expected<void, BusError> authorize() override {
    if (s_->refuse) return ambervane_base::unexpected(*s_->refuse);
    return {};
  }
  ambervane_base::Expected<std::uint32_t, BusError> post(std::uint32_t replaces,
                                                         std::string_view id,
                                                         std::string_view title,
                                                         std::string_view body) override {
    s_->posts.push_back(std::to_string(replaces) + "|" + std::string(id) + "|" +
                        std::string(title) + "|" + std::string(body));
    if (s_->fail_post) return ambervane_base::unexpected(*s_->fail_post);
    // A replacement keeps its number, and a new notification gets 1, 2, … in turn, as FakeServer
    // numbers them below.
    return replaces != 0 ? replaces : ++s_->next;
  }

 private:
  Script* s_;
};

const BusError kNoServer{"g-dbus-error-quark", 2,
                         "The name org.freedesktop.Notifications was not provided"};

using Rules = Logging;

// With no centre, prepare() only logs that there is no session bus. Off stays false, and notify()
// and refresh() add nothing.
TEST_F(Rules, WithoutABusNothingHappens) {
  std::atomic<bool> off{false};
  Notices n(nullptr, &off);
  n.prepare();
  n.notify("near-budget", "t", "b");
  n.refresh();
  EXPECT_FALSE(off);
  EXPECT_EQ(take_log(), std::vector<std::string>{"INFO notifications: no session bus"});
}

TEST_F(Rules, AllowedWhenTheServerAnswers) {
  Script s;
  std::atomic<bool> off{false};
  Notices n(std::make_unique<FakeCentre>(&s), &off);
  n.prepare();
  EXPECT_FALSE(off);
  EXPECT_EQ(take_log(), std::vector<std::string>{"INFO notifications allowed: true"});
}

// The refusal logs its error once and turns off on. A refresh with the same answer logs nothing,
// and the refresh that succeeds logs only that off became false.
TEST_F(Rules, NoServerIsNotAllowedAndOffLogsOnlyChanges) {
  Script s;
  s.refuse = kNoServer;
  std::atomic<bool> off{false};
  Notices n(std::make_unique<FakeCentre>(&s), &off);
  n.prepare();
  EXPECT_TRUE(off);
  n.refresh();  // the same answer: no second line
  s.refuse.reset();
  n.refresh();
  EXPECT_FALSE(off);
  EXPECT_EQ(take_log(), (std::vector<std::string>{
                            "WARN notifications allowed: false (g-dbus-error-quark 2: The name "
                            "org.freedesktop.Notifications was not provided)",
                            "INFO notifications off: true", "INFO notifications off: false"}));
}

// The first post gets number 1 and the second gets 2, so the third, which has the first one's
// identifier, passes 1 as the notification it replaces.
TEST_F(Rules, SameIdentifierReplaces) {
  Script s;
  std::atomic<bool> off{false};
  Notices n(std::make_unique<FakeCentre>(&s), &off);
  n.notify("near-budget", "Claude", "90 % of today's budget used");
  n.notify("session-claude", "Claude", "session renewed");
  n.notify("near-budget", "Claude", "again");
  EXPECT_EQ(s.posts, (std::vector<std::string>{"0|near-budget|Claude|90 % of today's budget used",
                                               "0|session-claude|Claude|session renewed",
                                               "1|near-budget|Claude|again"}));
  EXPECT_TRUE(take_log().empty());
}

// A failed post leaves no number behind, so the next post for the same identifier starts again
// from 0. The newline in the error text is logged escaped, which keeps the error on one line.
TEST_F(Rules, FailedPostIsLoggedAndForgotten) {
  Script s;
  std::atomic<bool> off{false};
  Notices n(std::make_unique<FakeCentre>(&s), &off);
  s.fail_post = BusError{"g-io-error-quark", 24, "Timeout was reached\n[forged line]"};
  n.notify("near-budget", "t", "b");
  s.fail_post.reset();
  n.notify("near-budget", "t", "b");
  EXPECT_EQ(s.posts, (std::vector<std::string>{"0|near-budget|t|b", "0|near-budget|t|b"}));
  n.notify(std::string("a\0b", 3), "t", "b");  // never reaches the bus
  EXPECT_EQ(s.posts.size(), 2u);
  EXPECT_EQ(take_log(), (std::vector<std::string>{
                            "WARN notification not shown: Timeout was reached\\n[forged line]",
                            "WARN notification not shown: the text holds a NUL character"}));
}

// On this system, opening the settings only logs why it cannot.
TEST_F(Rules, SettingsCannotBeOpenedHere) {
  open_settings();
  EXPECT_EQ(take_log(), std::vector<std::string>{
                            "WARN notification settings not opened: there is no notification "
                            "settings pane to open on this system"});
}

// Version 12 gives the first pane form, while 13 and 15 give the second. The identifier goes after
// id= as given, even an empty one.
TEST(SettingsAddress, PaneByVersion) {
  EXPECT_EQ(
      settings_address("com.example.ambervane", 12),
      "x-apple.systempreferences:com.apple.preference.notifications?id=com.example.ambervane");
  EXPECT_EQ(settings_address("com.example.ambervane", 13),
            "x-apple.systempreferences:com.apple.Notifications-Settings.extension?id=com.example."
            "ambervane");
  EXPECT_EQ(settings_address("", 15),
            "x-apple.systempreferences:com.apple.Notifications-Settings.extension?id=");
}

// A private session bus for one test: dbus-daemon with nothing it could start, stopped at the end.
class Bus {
 public:
  // The process id and a counter in the name keep directories apart across processes and across
  // Bus objects in one process.
  Bus() {
    dir_ = fs::temp_directory_path() /
           ("tessary-notices-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    fs::create_directories(dir_);
    // A session bus configuration that listens on a socket in that directory, authenticates with
    // EXTERNAL and allows every send, eavesdrop and name.
    std::ofstream(dir_ / "bus.xml")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        << "<busconfig><type>session</type><listen>unix:dir=" << dir_.string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    const std::string config = "--config-file=" + (dir_ / "bus.xml").string();
    GError* err = nullptr;
    // --nofork keeps the daemon as this child, so force_exit() stops it. --print-address=1 writes
    // its address to standard output, which is piped.
    daemon_ = g_subprocess_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                             G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                               &err, "/usr/bin/dbus-daemon", config.c_str(), "--nofork",
                               "--print-address=1", nullptr);
    // On failure the address stays empty, which each test checks before going on.
    if (daemon_ == nullptr) {
      g_error_free(err);
      return;
    }
    GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon_));
    // Blocks until the daemon prints its address line; if no line comes, the address also stays
    // empty.
    gchar* line = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr);
    if (line != nullptr) address_ = line;
    g_free(line);
    g_object_unref(out);
  }
  // The daemon is killed and reaped before its directory is removed; a failed removal is ignored.
  ~Bus() {
    if (daemon_ != nullptr) {
      g_subprocess_force_exit(daemon_);
      g_subprocess_wait(daemon_, nullptr, nullptr);
      g_object_unref(daemon_);
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;
  const std::string& address() const { return address_; }

 private:
  static inline int counter_ = 0;
  fs::path dir_;
  GSubprocess* daemon_ = nullptr;
  std::string address_;
};

// A notification server on the bus, on a thread of its own, recording what arrives.
class FakeServer {
 public:
  struct Arrived {
    std::uint32_t replaces;
    std::string identifier, title, body, sound;
    bool operator==(const Arrived&) const = default;
  };

  // Waits until run() leaves Starting, so ready() is final once the constructor returns.
  explicit FakeServer(const std::string& address) {
    thread_ = std::thread([this, address] { run(address); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return state_ != State::Starting; });
  }
  // The quit runs on the server thread through its own context. When setup failed, context_ is
  // null and run() has already returned, so join() only waits for it.
  ~FakeServer() {
    if (context_ != nullptr) {
      g_main_context_invoke(
          context_,
          [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_);
    }
    thread_.join();
  }
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  bool ready() {
    std::lock_guard lock(mutex_);
    return state_ == State::Ready;
  }
  // Waits until `n` notifications arrived (or far longer than that takes) and gives them.
  std::vector<Arrived> arrived(std::size_t n) {
    // On timeout, whatever arrived is returned, so a short list fails the comparison instead of
    // hanging.
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, tessary_testing::scaled(30s), [&] { return arrived_.size() >= n; });
    return arrived_;
  }

 private:
  enum class State { Starting, Ready, Failed };

  // The Notify signature (susssasa{sv}i) returning u, and GetServerInformation returning four
  // strings.
  static constexpr const char* kXml =
      "<node><interface name='org.freedesktop.Notifications'>"
      "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/>"
      "<arg type='i' direction='in'/><arg type='u' direction='out'/></method>"
      "<method name='GetServerInformation'><arg type='s' direction='out'/>"
      "<arg type='s' direction='out'/><arg type='s' direction='out'/>"
      "<arg type='s' direction='out'/></method>"
      "</interface></node>";

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                      gpointer self_ptr) {
    auto* self = static_cast<FakeServer*>(self_ptr);
    // Any method other than GetServerInformation is handled as Notify.
    if (g_strcmp0(method, "GetServerInformation") == 0) {
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(ssss)", "fake", "test", "1", "1.2"));
      return;
    }
    const gchar *app, *icon, *title, *body;
    guint32 replaces;
    GVariant *actions, *hints;
    gint32 timeout;
    // The &s strings borrow from params and last for this call. The @ values are new references,
    // released after recording.
    g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &title, &body, &actions,
                  &hints, &timeout);
    const gchar* identifier = "";
    const gchar* sound = "";
    // A missing hint leaves its field empty.
    g_variant_lookup(hints, "x-ambervane-identifier", "&s", &identifier);
    g_variant_lookup(hints, "sound-name", "&s", &sound);
    std::uint32_t number;
    {
      std::lock_guard lock(self->mutex_);
      self->arrived_.push_back({replaces, identifier, title, body, sound});
      // New notifications are numbered 1, 2, … in turn, and a replacement keeps its number,
      // matching FakeCentre.
      number = replaces != 0 ? replaces : ++self->next_;
      self->changed_.notify_all();
    }
    g_variant_unref(actions);
    g_variant_unref(hints);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", number));
  }

  void run(const std::string& address) {
    // A context of its own, pushed as this thread's default, so the connection and the object's
    // calls are dispatched by this thread's loop.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    // As a message bus connection it says Hello first and gets a unique name, which RequestName
    // needs.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    bool ok = bus != nullptr && node != nullptr &&
              g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications",
                                                node->interfaces[0], &vtable, this, nullptr,
                                                nullptr) != 0;
    if (ok) {
      // Synchronous, with a 5-second limit; any reply counts as having the name.
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      ok = reply != nullptr;
      if (reply != nullptr) g_variant_unref(reply);
    }
    {
      std::lock_guard lock(mutex_);
      // context_ is set only on success, so the destructor posts a quit only to a loop that runs.
      context_ = ok ? context : nullptr;
      loop_ = loop;
      state_ = ok ? State::Ready : State::Failed;
      changed_.notify_all();
    }
    // Runs until the destructor's quit; the teardown below then happens on this thread.
    if (ok) g_main_loop_run(loop);
    if (node != nullptr) g_dbus_node_info_unref(node);
    if (bus != nullptr) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_loop_unref(loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::Starting;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::uint32_t next_ = 0;
  std::vector<Arrived> arrived_;
};

using OnTheBus = Logging;

// The third post reuses number 1 for its identifier, and the sound hint comes with every post. An
// invalid byte in the body arrives replaced, while the valid multi-byte text before it passes
// unchanged.
TEST_F(OnTheBus, NotificationsArriveAndReplace) {
  Bus bus;
  ASSERT_FALSE(bus.address().empty());
  FakeServer server(bus.address());
  ASSERT_TRUE(server.ready());
  std::atomic<bool> off{false};
  Notices n(bus_centre(bus.address()), &off);
  n.prepare();
  EXPECT_FALSE(off);
  n.notify("near-budget", "Claude", "Today's budget is 90 % used");
  n.notify("session-codex", "Codex", "Session renewed");
  n.notify("near-budget", "Claude", "caf\xc3\xa9 \xff");
  using A = FakeServer::Arrived;
  const std::string sound = "message-new-instant";
  EXPECT_EQ(server.arrived(3),
            (std::vector<A>{{0, "near-budget", "Claude", "Today's budget is 90 % used", sound},
                            {0, "session-codex", "Codex", "Session renewed", sound},
                            {1, "near-budget", "Claude", "caf\xc3\xa9 \xef\xbf\xbd", sound}}));
  EXPECT_EQ(take_log(), std::vector<std::string>{"INFO notifications allowed: true"});
}

// With no server, prepare() fails with a D-Bus error and turns off on. notify() still tries the
// bus and logs that the notification was not shown.
TEST_F(OnTheBus, NoServerOnTheBusIsNotAllowed) {
  Bus bus;
  ASSERT_FALSE(bus.address().empty());
  std::atomic<bool> off{false};
  Notices n(bus_centre(bus.address()), &off);
  n.prepare();
  EXPECT_TRUE(off);
  n.notify("near-budget", "t", "b");
  const auto log = take_log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_TRUE(log[0].starts_with("WARN notifications allowed: false (g-dbus-error-quark "))
      << log[0];
  EXPECT_EQ(log[1], "INFO notifications off: true");
  EXPECT_TRUE(log[2].starts_with("WARN notification not shown: ")) << log[2];
}

// A socket path that does not exist gives no centre.
TEST(BusCentre, NoneWithoutABus) {
  EXPECT_EQ(bus_centre("unix:path=/nonexistent/tessary-bus"), nullptr);
}

// Without a known session bus, GLib would look "dbus-launch" up in PATH and run it to start one.
TEST(BusCentre, NoKnownSessionBusStartsNothing) {
  const tessary_testing::NoSessionBus no_bus;
  EXPECT_EQ(bus_centre(), nullptr);
  EXPECT_FALSE(no_bus.launcher_ran());
}

// The process's notices go through the thread "notices" to the session bus.
TEST_F(OnTheBus, ProcessNoticesUseTheSessionBus) {
  Bus bus;
  ASSERT_FALSE(bus.address().empty());
  FakeServer server(bus.address());
  ASSERT_TRUE(server.ready());
  const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::optional<std::string> saved =
      before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  std::thread([] { prepare(); }).join();  // off the main thread: ignored
  prepare();
  notify("session-claude", "Claude", "Session nearly used up");
  const auto arrived = server.arrived(1);
  if (saved) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  ASSERT_EQ(arrived.size(), 1u);
  EXPECT_EQ(arrived[0].identifier, "session-claude");
  EXPECT_EQ(arrived[0].title, "Claude");
  EXPECT_EQ(arrived[0].body, "Session nearly used up");
  EXPECT_FALSE(OFF);
  // Only one allowed line is logged, so the other thread's prepare() made no check.
  EXPECT_EQ(take_log(), std::vector<std::string>{"INFO notifications allowed: true"});
}

}  // namespace
}  // namespace tessary_tray::notices
