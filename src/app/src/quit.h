// Quit: the one way the menu-bar process ends on purpose, shared by the popover's Quit button,
// the session's ending signals and the update waiter.
#pragma once

namespace ambervane::main {

// Ends the children the menu-bar process supervises: the Codex app-server and the About window,
// each killed and reaped. Any thread.
void end_children();

// The end of a run: end_children, then the journal's exit event. Nothing is saved here: the day
// file is written after each change. Any thread.
void end_run();

// end_run, then exits the process with status 0. GUI thread.
[[noreturn]] void quit();

}  // namespace ambervane::main
