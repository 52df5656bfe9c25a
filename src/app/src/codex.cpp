#include "app/codex.h"

namespace ambervane::codex {

void stop() {}

}  // namespace ambervane::codex
