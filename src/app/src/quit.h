// Quit: the one way the menu-bar process ends on purpose, shared by the popover's Quit button and
// the session's ending signals.
#pragma once

namespace ambervane::main {

// Stops the Codex child (killed and reaped), writes the journal's exit event and exits the
// process with status 0. Nothing is saved here: the day file is written after each change.
// GUI thread.
[[noreturn]] void quit();

}  // namespace ambervane::main
