// The update window: a second process of this executable started with "--update", at most one at
// a time. A waiter thread watches it; when it ends with status 3 (it launched the swap that
// replaces the application) the application stops the Codex child, finishes its journal and
// exits with status 0.
#pragma once

#include <optional>
#include <string>

#include "sync/locked.h"

namespace ambervane::update {

// True while an update window started by this process runs.
inline tessary_sync::Locked<bool>& OPEN = *new tessary_sync::Locked<bool>(false);

// The window's exit status that means the swap was launched.
inline constexpr int kSwapLaunched = 3;

// Starts the running executable with "--update" unless a window is open.
void open_window();

// The same with the program to start given (none: its path could not be found).
void open_window_with(const std::optional<std::string>& program);

}  // namespace ambervane::update
