// The desktop's look from the freedesktop settings portal over D-Bus:
// org.freedesktop.appearance color-scheme, 1 meaning dark.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "tray/look.h"

typedef struct _GVariant GVariant;

namespace tessary_tray::portal {

// The color-scheme from a Settings.ReadOne or Settings.Read reply (the value may sit inside
// nested variants): true for 1 (dark), false for other numbers; none when the reply holds no
// unsigned number.
std::optional<bool> dark_from_reply(GVariant* reply);
// The same from the reply's GVariant text form (for example "(<<uint32 1>>,)"); none when the
// text does not parse.
std::optional<bool> dark_from_text(std::string_view text);

// Whether a session bus address is known without starting anything: DBUS_SESSION_BUS_ADDRESS is
// set, or $XDG_RUNTIME_DIR/bus is a socket. Without one, GLib would run "dbus-launch", found
// through PATH, to start a bus of its own; every session-bus user here asks this first.
bool session_bus_known();

// Reads the portal on the session bus, each call waiting at most `timeout_ms`. Without a session
// bus address (no DBUS_SESSION_BUS_ADDRESS and no $XDG_RUNTIME_DIR/bus) it answers none without
// trying to start a bus.
std::unique_ptr<Look> session_look(int timeout_ms = 500);

}  // namespace tessary_tray::portal
