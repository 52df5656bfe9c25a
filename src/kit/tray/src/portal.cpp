/*
 * Reads the desktop's colour scheme from the settings portal. session_look gives a SessionLook
 * that keeps one lazily made session-bus connection, guarded by a mutex and remade after it
 * closes. It asks ReadOne and falls back to Read. Every reply, and every parsed text, goes through
 * dark_in, which unwraps nested variants and one-element tuples down to the number.
 */
#include "tray/portal.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace tessary_tray::portal {

namespace {

constexpr const char* kBusName = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";
constexpr int kMaxDepth = 8;

// Unwraps at most kMaxDepth levels. The text form (<<uint32 1>>,) gives a tuple at depth 0,
// variants at 1 and 2, and the number 1 at 3, which returns true. Any other unsigned number gives
// false; any other type gives none.
std::optional<bool> dark_in(GVariant* v, int depth) {
  if (v == nullptr || depth > kMaxDepth) return std::nullopt;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(v) == 1;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    auto r = dark_in(inner, depth + 1);
    g_variant_unref(inner);
    return r;
  }
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_TUPLE) && g_variant_n_children(v) == 1) {
    GVariant* inner = g_variant_get_child_value(v, 0);
    auto r = dark_in(inner, depth + 1);
    g_variant_unref(inner);
    return r;
  }
  return std::nullopt;
}

}  // namespace

bool session_bus_known() {
  const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (addr && *addr) return true;
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  if (!run || !*run) return false;
  struct stat st {};
  // Only a socket counts; a plain file or directory at that path gives false.
  return ::stat((std::string(run) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

namespace {

class SessionLook final : public Look {
 public:
  explicit SessionLook(int timeout_ms) : timeout_ms_(timeout_ms) {}
  ~SessionLook() override {
    if (bus_) g_object_unref(bus_);
  }
  SessionLook(const SessionLook&) = delete;
  SessionLook& operator=(const SessionLook&) = delete;

  std::optional<bool> dark() override {
    GDBusConnection* bus = connection();
    if (!bus) return std::nullopt;
    // ReadOne is tried first, and Read only after ReadOne fails with UnknownMethod. If both
    // methods are unknown, the loop ends and the result is none.
    for (const char* method : {"ReadOne", "Read"}) {
      GError* error = nullptr;
      GVariant* reply = g_dbus_connection_call_sync(
          bus, kBusName, kPath, kInterface, method, g_variant_new("(ss)", kNamespace, kKey),
          nullptr, G_DBUS_CALL_FLAGS_NONE, timeout_ms_, nullptr, &error);
      if (reply) {
        auto r = dark_from_reply(reply);
        g_variant_unref(reply);
        return r;
      }
      // An older portal lacks ReadOne; anything else ends the attempt.
      const bool missing = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
      g_error_free(error);
      if (!missing) return std::nullopt;
    }
    return std::nullopt;
  }

 private:
  // A connection of its own to the session bus, made again when the bus went away.
  GDBusConnection* connection() {
    // The lock stops two threads reading at the same time from both making or dropping the
    // connection.
    std::lock_guard lock(mutex_);
    if (bus_ && g_dbus_connection_is_closed(bus_)) {
      g_object_unref(bus_);
      bus_ = nullptr;
    }
    if (bus_) return bus_;
    if (!session_bus_known()) return nullptr;
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) {
      g_error_free(error);
      return nullptr;
    }
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    // On failure bus_ stays null and the error is freed, so the next call tries to connect again.
    if (error) g_error_free(error);
    // A bus that goes away must not end the process.
    if (bus_) g_dbus_connection_set_exit_on_close(bus_, FALSE);
    return bus_;
  }

  int timeout_ms_;
  std::mutex mutex_;
  GDBusConnection* bus_ = nullptr;
};

}  // namespace

std::optional<bool> dark_from_reply(GVariant* reply) {
  return dark_in(reply, 0);
}

std::optional<bool> dark_from_text(std::string_view text) {
  const std::string copy(text);
  GError* error = nullptr;
  // A null type lets the text's own annotations decide the type.
  GVariant* v = g_variant_parse(nullptr, copy.c_str(), nullptr, nullptr, &error);
  if (!v) {
    g_error_free(error);
    return std::nullopt;
  }
  g_variant_ref_sink(v);
  auto r = dark_from_reply(v);
  g_variant_unref(v);
  return r;
}

std::unique_ptr<Look> session_look(int timeout_ms) {
  return std::make_unique<SessionLook>(timeout_ms);
}

}  // namespace tessary_tray::portal
