// The login-item service of a freedesktop session: an autostart entry
// $XDG_CONFIG_HOME/autostart/<label>.desktop (XDG_CONFIG_HOME defaulting to HOME/.config) whose
// Exec key starts the executable, written atomically.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mac/login.h"

namespace tessary_mac::login::autostart {

// The folder for autostart entries; none when neither an absolute XDG_CONFIG_HOME nor a HOME
// is set.
std::optional<std::string> folder();
// folder() / (label + ".desktop"); none without a folder, or when the label is empty, holds a
// "/" or a NUL, or is "." or "..".
std::optional<std::string> entry_path(std::string_view label);

// The Exec value that starts exactly this program with no arguments: the path in double quotes
// with ", `, $ and \ escaped by a backslash, then the key file's own escaping of the backslash
// and "%" written as "%%". None for a path that is not absolute, not UTF-8, or holds a control
// character (a value cannot carry one).
std::optional<std::string> exec_value(std::string_view exe);

// The whole entry; none when exec_value refuses the path.
std::optional<std::string> entry(std::string_view exe);

class Autostart final : public mac::Service {
 public:
  bool present() const override;
  ambervane_base::Expected<void, mac::ServiceError> register_app(std::string_view label,
                                                                 std::string_view exe) override;
  ambervane_base::Expected<void, mac::ServiceError> unregister_app(std::string_view label) override;
  // Enabled when the entry exists and the session has not been told to skip it (Hidden=true or
  // X-GNOME-Autostart-enabled=false, which count as RequiresApproval).
  mac::Status status(std::string_view label) const override;
};

}  // namespace tessary_mac::login::autostart
