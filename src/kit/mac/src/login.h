// The login item: the application starts when the user logs in. The system's login-item service
// (here an XDG autostart entry, see autostart.h) is used when it is there and the running
// executable can be found; otherwise a per-user LaunchAgent property list is written.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace tessary_mac::login {

// True when the login item is now in the wanted state.
bool set(std::string_view label, bool on);

// Whether the executable sits in an application bundle: at least four path components (the
// root "/" counting as one), the last but one exactly "MacOS", the one before it exactly
// "Contents" and the one before that ending in ".app".
bool in_bundle(std::string_view executable);

// HOME / "Library/LaunchAgents" / (label + ".plist"); none when HOME is unset or empty.
std::optional<std::string> agent_path(std::string_view label);
// The LaunchAgent's three lines (see login.cpp).
std::string agent_plist(std::string_view label, std::string_view executable);
// "&", "<" and ">" as entities, in that order; quotes stay.
std::string xml_escape(std::string_view text);

// The running executable's path (from /proc/self/exe); none when it cannot be read.
std::optional<std::string> current_exe();
// The executable's path from the text of /proc/self/exe: the system adds " (deleted)" once the
// file was replaced or removed (an upgrade while running), and the path meant is the one without
// it, unless a file of the longer name exists.
std::string exe_from_link(std::string link);

}  // namespace tessary_mac::login

namespace tessary_mac::login::mac {

// A failure of the login-item service: what it was doing and the system's error number.
struct ServiceError {
  std::string op;
  int code = 0;
  // Io { op: "write", code: 28 }
  std::string debug() const;
  bool operator==(const ServiceError&) const = default;
};

// Status values of the service, in the system's numbering.
enum class Status : int { NotRegistered = 0, Enabled = 1, RequiresApproval = 2, NotFound = 3 };

// The system's login-item service for the main application.
class Service {
 public:
  virtual ~Service() = default;
  // The service exists on this system.
  virtual bool present() const = 0;
  virtual ambervane_base::Expected<void, ServiceError> register_app(std::string_view label,
                                                                    std::string_view exe) = 0;
  virtual ambervane_base::Expected<void, ServiceError> unregister_app(std::string_view label) = 0;
  virtual Status status(std::string_view label) const = 0;
};

// The service in use: the one installed with set_service, else the XDG autostart service.
Service& service();
// Installs a service (not owned; it must outlive its use); nullptr goes back to the default.
void set_service(Service* s);

// The service path is used: the service is present and the executable's path is known.
bool modern();
// The login item is on: the service's status is Enabled, or, without the service, the
// LaunchAgent file exists.
bool enabled(std::string_view label);

}  // namespace tessary_mac::login::mac
