// Desktop notifications through the session's notification server
// (org.freedesktop.Notifications over D-Bus). Permission is asked once at start: the server
// answering counts as allowed; no server, or an error, as not allowed, which OFF then shows.
// Posting with the identifier of an earlier notification replaces it. Every bus call runs on the
// thread "notices", so callers on the main thread never wait; nothing is reported to them.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace tessary_tray::notices {

// The user cannot get notifications (the server is missing or refused the last question).
// False at start; read by the popover without a lock.
extern std::atomic<bool> OFF;

// A failed bus call: the error's domain, code and message.
struct BusError {
  std::string domain;
  int code = 0;
  std::string message;
  bool operator==(const BusError&) const = default;
};

// The notification server as posting needs it.
class Centre {
 public:
  virtual ~Centre() = default;
  // Whether notifications may be shown: the server answers.
  virtual ambervane_base::Expected<void, BusError> authorize() = 0;
  // Shows one notification, replacing the one with the number `replaces` (0: none); gives the
  // number the server gave it.
  virtual ambervane_base::Expected<std::uint32_t, BusError> post(std::uint32_t replaces,
                                                                 std::string_view identifier,
                                                                 std::string_view title,
                                                                 std::string_view body) = 0;
};

// The server on the bus at `address` (the session bus when empty), each call waiting at most
// `timeout_ms`; null when that bus cannot be reached, or when no session bus address is known
// (no bus is ever started for it).
std::unique_ptr<Centre> bus_centre(const std::string& address = {}, int timeout_ms = 5000);

// The posting rules over one centre; use from one thread at a time. Without a centre nothing is
// ever shown and `off` is never changed.
class Notices {
 public:
  explicit Notices(std::unique_ptr<Centre> centre, std::atomic<bool>* off = &OFF);
  // Asks for permission, logs the answer, then refreshes.
  void prepare();
  // Sets `off` from a fresh answer of the server; logs only when that changed it.
  void refresh();
  // Posts one notification; the same identifier replaces the earlier one.
  void notify(std::string_view identifier, std::string_view title, std::string_view body);

 private:
  std::unique_ptr<Centre> centre_;
  std::atomic<bool>* off_;
  std::map<std::string, std::uint32_t, std::less<>> shown_;  // identifier -> server's number
};

// The process's notices, each call handed to the thread "notices".
// On the main thread only (elsewhere nothing happens), once at start-up.
void prepare();
void refresh();
void notify(std::string_view identifier, std::string_view title, std::string_view body);
// There is no notification settings pane to open here: logs that and does nothing else.
void open_settings();

// The address of the system's notification settings pane for a bundle identifier:
// "x-apple.systempreferences:" and the pane ("com.apple.preference.notifications" below major
// version 13, else "com.apple.Notifications-Settings.extension"), "?id=" and the identifier.
std::string settings_address(std::string_view bundle_id, int major_version);

}  // namespace tessary_tray::notices
