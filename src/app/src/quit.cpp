#include "app/quit.h"

#include <cstdlib>

#include "app/codex.h"
#include "journal/journal.h"

namespace ambervane::main {

void quit() {
  // The child goes first, so that the exit event is only written once nothing runs for us.
  codex::stop();
  tessary_journal::finish();
  std::exit(0);
}

}  // namespace ambervane::main
