/*
 * Checks how settings-portal replies become a dark flag, first from reply text and then end to end
 * over a private D-Bus session bus. PortalBus starts a dbus-daemon in SetUp and exports its
 * address. serve then answers portal calls from its own thread and main loop. That loop must be
 * quit and joined before the next serve or in TearDown.
 */
#include "tray/portal.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

extern char** environ;

namespace tessary_tray::portal {
namespace {

// Only an unsigned 1 counts as dark. Another scheme value gives false, and any other shape,
// including too many variant layers, gives no answer.
TEST(PortalReply, ColorSchemeOneIsDark) {
  const struct {
    const char* text;
    std::optional<bool> want;
  } cases[] = {
      {"(<uint32 1>,)", true},         // ReadOne
      {"(<<uint32 1>>,)", true},       // Read wraps the value once more
      {"(<uint32 0>,)", false},        // no preference
      {"(<<uint32 2>>,)", false},      // prefers light
      {"(<int32 1>,)", std::nullopt},  // not the portal's type
      {"(<'dark'>,)", std::nullopt},
      {"(<uint32 1>, <uint32 1>)", std::nullopt},
      {"()", std::nullopt},
      {"(<<<<<<<<<<uint32 1>>>>>>>>>>,)", std::nullopt},  // absurdly deep
      {"not a variant", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(dark_from_text(c.text), c.want) << c.text;
  // A null reply answers nothing rather than failing.
  EXPECT_EQ(dark_from_reply(nullptr), std::nullopt);
}

// A private session bus with a stand-in settings portal on it.
class PortalBus : public ::testing::Test {
 protected:
  // Spawns the daemon and reads back the address it prints, so each test gets a bus of its own.
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate on descriptor 3 does not inherit O_CLOEXEC, so the daemon keeps the write end
    // across exec while both pipe ends close.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    const char* argv[] = {"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=3",
                          nullptr};
    ASSERT_EQ(posix_spawn(&daemon_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ),
              0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The parent's write end is closed first, so the read sees end of file if the daemon dies
    // without printing and the loop stops instead of blocking.
    std::string address;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') address += c;
    ::close(fds[0]);
    // The address also goes into the environment, where the code under test looks for the session
    // bus.
    ASSERT_FALSE(address.empty());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    address_ = address;
  }

  // The loop is quit before the join, or the service thread would never return. The daemon is
  // reaped after SIGTERM.
  void TearDown() override {
    if (loop_) {
      g_main_loop_quit(loop_);
      service_thread_.join();
      g_main_loop_unref(loop_);
    }
    if (daemon_ > 0) {
      ::kill(daemon_, SIGTERM);
      int status = 0;
      ::waitpid(daemon_, &status, 0);
    }
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

  // Serves org.freedesktop.portal.Settings answering `scheme`; with `read_one` false only the
  // older Read exists.
  void serve(std::uint32_t scheme, bool read_one) {
    scheme_ = scheme;
    read_one_ = read_one;
    // Each serve gets a fresh context, made the thread default inside the thread, so the
    // connection dispatches on the loop that the fixture later quits.
    GMainContext* context = g_main_context_new();
    loop_ = g_main_loop_new(context, FALSE);
    // The caller spins on this until the service has claimed the portal name, so the local
    // outlives the lambda's use of it.
    std::atomic<bool> ready{false};
    service_thread_ = std::thread([this, context, &ready] {
      g_main_context_push_thread_default(context);
      GError* error = nullptr;
      GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
          address_.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
          "<node><interface name='org.freedesktop.portal.Settings'>"
          "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
          "<arg type='v' direction='out'/></method>"
          "<method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
          "<arg type='v' direction='out'/></method>"
          "</interface></node>",
          nullptr);
      // The handler captures nothing, so it converts to the function pointer GIO wants, and it
      // reaches the fixture through the user data given at registration.
      static const GDBusInterfaceVTable vtable = {
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* params, GDBusMethodInvocation* call, gpointer self) {
            auto* t = static_cast<PortalBus*>(self);
            const gchar* ns = nullptr;
            const gchar* key = nullptr;
            g_variant_get(params, "(&s&s)", &ns, &key);
            if (std::string(ns) != "org.freedesktop.appearance" ||
                std::string(key) != "color-scheme") {
              g_dbus_method_invocation_return_dbus_error(
                  call, "org.freedesktop.portal.Error.NotFound", "no such key");
              return;
            }
            GVariant* value = g_variant_new_uint32(t->scheme_);
            // ReadOne answers the uint32 in one variant, while Read wraps it in a second, matching
            // the two reply shapes the parsing test accepts.
            if (std::string(method) == "ReadOne") {
              // Rejecting ReadOne as an unknown method makes the client fall back to Read.
              if (!t->read_one_) {
                g_dbus_method_invocation_return_dbus_error(
                    call, "org.freedesktop.DBus.Error.UnknownMethod", "no ReadOne");
                return;
              }
              g_dbus_method_invocation_return_value(call, g_variant_new("(v)", value));
            } else {
              g_dbus_method_invocation_return_value(
                  call, g_variant_new("(v)", g_variant_new_variant(value)));
            }
          },
          nullptr,
          nullptr,
          {}};
      g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", node->interfaces[0],
                                        &vtable, this, nullptr, nullptr);
      GVariant* owned = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), nullptr,
          G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
      if (owned) g_variant_unref(owned);
      // The name request is synchronous, so the portal is reachable by the time serve returns.
      ready = true;
      g_main_loop_run(loop_);
      g_dbus_node_info_unref(node);
      g_object_unref(bus);
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);
    });
    while (!ready) std::this_thread::yield();
  }

  pid_t daemon_ = -1;
  std::string address_;
  GMainLoop* loop_ = nullptr;
  std::thread service_thread_;
  std::uint32_t scheme_ = 0;
  bool read_one_ = true;
};

TEST_F(PortalBus, ReadsTheColorScheme) {
  const struct {
    std::uint32_t scheme;
    bool read_one;
    bool dark;
  } cases[] = {{1, true, true}, {2, true, false}, {1, false, true}, {0, false, false}};
  // Case {1, false, true} proves the Read fallback: ReadOne fails, yet the scheme still reads as
  // dark.
  for (const auto& c : cases) {
    serve(c.scheme, c.read_one);
    EXPECT_EQ(session_look()->dark(), c.dark) << c.scheme << (c.read_one ? " ReadOne" : " Read");
    g_main_loop_quit(loop_);
    service_thread_.join();
    g_main_loop_unref(loop_);
    // Clearing the pointer keeps TearDown from quitting and joining a second time.
    loop_ = nullptr;
  }
}

// The bus runs but nobody owns the portal name, which must give no answer.
TEST_F(PortalBus, NoPortalOnTheBusAnswersNothing) {
  EXPECT_EQ(session_look()->dark(), std::nullopt);
}

// With no address and a runtime directory that does not exist, no session bus can be found.
TEST(PortalNoBus, NoAddressAnswersNothingWithoutStartingABus) {
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", "/nonexistent-run-dir", 1);
  EXPECT_EQ(session_look()->dark(), std::nullopt);
}

}  // namespace
}  // namespace tessary_tray::portal
