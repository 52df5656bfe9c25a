// The Codex app-server child and the thread that supervises it.
#pragma once

namespace ambervane::codex {

// Kills and reaps the running app-server child, if any. Safe from any thread, and when no child
// was ever started.
void stop();

}  // namespace ambervane::codex
