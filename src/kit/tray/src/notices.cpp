/*
 * Sends desktop notifications over D-Bus from one worker thread. The free functions wrap each call
 * in a job and send it through a channel to the thread "notices", which builds one Notices over
 * bus_centre() and runs the jobs in order. Notices asks its Centre whether the server answers,
 * keeps OFF in step with that answer, and remembers the server's number for each identifier, so a
 * repeated identifier replaces its earlier notification.
 */
#include "tray/notices.h"

#include <gio/gio.h>
#include <unistd.h>

#include <functional>

#include "base/text.h"
#include "log/log.h"
#include "sync/channel.h"
#include "sync/thread.h"
#include "tray/portal.h"

namespace tessary_tray::notices {

// Written by Notices::refresh through the off_ pointer that a Notices holds by default.
std::atomic<bool> OFF{false};

namespace {

using ambervane_base::Expected;
using ambervane_base::unexpected;

constexpr std::string_view kTarget = "tessary_tray::notices";
constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// Outside text for a log line: control characters, quotes and backslashes escaped.
std::string clean(std::string_view s) {
  const std::string q = ambervane_base::text::quoted(s);
  // The quoted form has one enclosing quote character at each end. The substring drops those and
  // keeps the escapes inside, so a"b gives a\"b.
  return q.substr(1, q.size() - 2);
}

BusError bus_error(GError* e) {
  BusError b{g_quark_to_string(e->domain), e->code, {}};
  // Strips the remote-error prefix from e's message in place, so the log shows the server's own
  // text. It has to run before the message is copied below.
  if (g_dbus_error_is_remote_error(e)) g_dbus_error_strip_remote_error(e);
  b.message = e->message != nullptr ? e->message : "";
  return b;
}

// Owns one reference to its connection and releases it on destruction. Copying is deleted so that
// the reference is dropped only once.
class BusCentre final : public Centre {
 public:
  BusCentre(GDBusConnection* bus, int timeout_ms) : bus_(bus), timeout_ms_(timeout_ms) {}
  ~BusCentre() override { g_object_unref(bus_); }
  BusCentre(const BusCentre&) = delete;
  BusCentre& operator=(const BusCentre&) = delete;

  Expected<void, BusError> authorize() override {
    // Any reply of type (ssss) counts as permission. Its strings are never read; the reply is only
    // released.
    auto r = call("GetServerInformation", nullptr, G_VARIANT_TYPE("(ssss)"));
    if (!r) return unexpected(r.error());
    g_variant_unref(*r);
    return {};
  }

  Expected<std::uint32_t, BusError> post(std::uint32_t replaces, std::string_view identifier,
                                         std::string_view title, std::string_view body) override {
    // Texts on the bus must be UTF-8: invalid bytes become U+FFFD.
    const auto valid = [](std::string_view s) {
      gchar* v = g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()));
      std::string out(v);
      g_free(v);
      return out;
    };
    const std::string id = valid(identifier), t = valid(title), b = valid(body);
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // The sound of an ordinary message, and our identifier for whoever looks.
    g_variant_builder_add(&hints, "{sv}", "sound-name",
                          g_variant_new_string("message-new-instant"));
    g_variant_builder_add(&hints, "{sv}", "x-ambervane-identifier",
                          g_variant_new_string(id.c_str()));
    // Notify's arguments in order: application name, the number to replace, an empty icon,
    // summary, body, no actions (null gives an empty as), the hints (the builder is consumed here)
    // and -1 for the server's own expiry.
    GVariant* args = g_variant_new("(susssasa{sv}i)", "Ambervane", replaces, "", t.c_str(),
                                   b.c_str(), nullptr, &hints, -1);
    auto r = call("Notify", args, G_VARIANT_TYPE("(u)"));
    if (!r) return unexpected(r.error());
    guint32 number = 0;
    g_variant_get(*r, "(u)", &number);
    g_variant_unref(*r);
    return static_cast<std::uint32_t>(number);
  }

 private:
  // Calls one method and checks the reply against type. The caller owns the reply and must unref
  // it. A floating args is consumed by the call.
  Expected<GVariant*, BusError> call(const char* method, GVariant* args, const GVariantType* type) {
    GError* err = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, kName, kPath, kName, method, args, type,
                                    G_DBUS_CALL_FLAGS_NONE, timeout_ms_, nullptr, &err);
    if (reply == nullptr) {
      BusError b = bus_error(err);
      g_error_free(err);
      return unexpected(std::move(b));
    }
    return reply;
  }

  GDBusConnection* bus_;
  int timeout_ms_;
};

bool has_nul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

// The worker thread and its notices, made on first use and never destroyed.
using Job = std::function<void(Notices&)>;
// The static initialiser builds this once, even with several callers at the same time. The thread
// owns the receiving end and runs jobs in send order until recv yields none. If the thread cannot
// start, the result is null and every job is dropped.
const tessary_sync::Sender<Job>* worker() {
  static const tessary_sync::Sender<Job>* sender = [] {
    auto [tx, rx] = tessary_sync::channel<Job>();
    auto inbox = std::make_shared<tessary_sync::Receiver<Job>>(std::move(rx));
    const bool started = tessary_sync::spawn("notices", [inbox] {
      Notices notices(bus_centre());
      while (auto job = inbox->recv()) (*job)(notices);
    });
    return started ? new tessary_sync::Sender<Job>(std::move(tx)) : nullptr;
  }();
  return sender;
}

void hand_over(Job job) {
  if (const auto* w = worker()) w->send(std::move(job));
}

bool on_main_thread() {
  return ::gettid() == ::getpid();
}

}  // namespace

std::unique_ptr<Centre> bus_centre(const std::string& address, int timeout_ms) {
  // No known session bus: none, rather than letting GLib start one through "dbus-launch".
  if (address.empty() && !portal::session_bus_known()) return nullptr;
  GError* err = nullptr;
  gchar* where = address.empty()
                     ? g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err)
                     : g_strdup(address.c_str());
  if (where == nullptr) {
    g_error_free(err);
    return nullptr;
  }
  // Authenticates as a client and registers on the bus, which a message-bus connection needs
  // before it can call named services.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      where,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  g_free(where);
  if (bus == nullptr) {
    g_error_free(err);
    return nullptr;
  }
  // A closed bus gives errors from then on; it never ends the process.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  return std::make_unique<BusCentre>(bus, timeout_ms);
}

Notices::Notices(std::unique_ptr<Centre> centre, std::atomic<bool>* off)
    : centre_(std::move(centre)), off_(off) {}

void Notices::prepare() {
  if (!centre_) {
    tessary_log::info(kTarget, "notifications: no session bus");
    return;
  }
  auto r = centre_->authorize();
  if (r) {
    tessary_log::info(kTarget, "notifications allowed: true");
  } else {
    const auto& e = r.error();
    tessary_log::warn(kTarget, "notifications allowed: false (" + clean(e.domain) + " " +
                                   std::to_string(e.code) + ": " + clean(e.message) + ")");
  }
  refresh();
}

void Notices::refresh() {
  if (!centre_) return;
  const bool off = !centre_->authorize();
  // exchange returns the old value, so only a change is logged. False followed by a failed answer
  // logs "off: true"; a second failure logs nothing.
  if (off_->exchange(off) != off) {
    tessary_log::info(kTarget, std::string("notifications off: ") + (off ? "true" : "false"));
  }
}

void Notices::notify(std::string_view identifier, std::string_view title, std::string_view body) {
  if (!centre_) return;
  if (has_nul(identifier) || has_nul(title) || has_nul(body)) {
    tessary_log::warn(kTarget, "notification not shown: the text holds a NUL character");
    return;
  }
  const auto known = shown_.find(identifier);
  // An unknown identifier posts with 0, so the server assigns a new number. A known identifier
  // reuses its stored number to replace that notification.
  const std::uint32_t replaces = known != shown_.end() ? known->second : 0;
  auto r = centre_->post(replaces, identifier, title, body);
  // On failure, shown_ keeps the earlier number, so the next post with this identifier still
  // targets that notification.
  if (!r) {
    tessary_log::warn(kTarget, "notification not shown: " + clean(r.error().message));
    return;
  }
  shown_.insert_or_assign(std::string(identifier), *r);
}

void prepare() {
  if (!on_main_thread()) return;
  hand_over([](Notices& n) { n.prepare(); });
}

void refresh() {
  hand_over([](Notices& n) { n.refresh(); });
}

void notify(std::string_view identifier, std::string_view title, std::string_view body) {
  // The texts are copied into the job because it runs later on the worker, when the caller's views
  // may no longer be valid.
  hand_over([id = std::string(identifier), t = std::string(title),
             b = std::string(body)](Notices& n) { n.notify(id, t, b); });
}

void open_settings() {
  tessary_log::warn(kTarget,
                    "notification settings not opened: there is no notification settings pane "
                    "to open on this system");
}

std::string settings_address(std::string_view bundle_id, int major_version) {
  // Major version 12 selects the older pane name; 13 and above select the newer one. The bundle
  // identifier follows ?id= without escaping.
  const std::string_view pane = major_version < 13 ? "com.apple.preference.notifications"
                                                   : "com.apple.Notifications-Settings.extension";
  return "x-apple.systempreferences:" + std::string(pane) + "?id=" + std::string(bundle_id);
}

}  // namespace tessary_tray::notices
