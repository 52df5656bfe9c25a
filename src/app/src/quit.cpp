#include "app/quit.h"

#include <cstdlib>

#include "app/about.h"
#include "app/codex.h"
#include "journal/journal.h"

namespace ambervane::main {

void end_children() {
  codex::stop();
  about::stop();
}

void end_run() {
  // The children go first, so that the exit event is only written once nothing runs for us.
  end_children();
  tessary_journal::finish();
}

void quit() {
  end_run();
  std::exit(0);
}

}  // namespace ambervane::main
