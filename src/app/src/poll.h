// The polling thread's messages.
#pragma once

#include <variant>

#include "core/codex.h"
#include "sync/channel.h"

namespace ambervane::poll {

// Read Claude now and wake the Codex reader (the refresh button, a successful sign-in).
struct Refresh {};
// The provider setting changed: choose the shown provider and the icon again at once.
struct Changed {};

// One message to the polling thread; a Codex report travels as its reading.
using Ask = std::variant<Refresh, ambervane_core::codex::Reading, Changed>;

using AskSender = tessary_sync::Sender<Ask>;
using AskReceiver = tessary_sync::Receiver<Ask>;

}  // namespace ambervane::poll
