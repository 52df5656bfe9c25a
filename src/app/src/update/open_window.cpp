#include "app/update/open_window.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/quit.h"
#include "log/log.h"
#include "mac/login.h"
#include "process/process.h"
#include "sync/thread.h"

namespace ambervane::update {

namespace {

constexpr std::string_view kTarget = "ambervane::update";

void wait_for(tessary_process::Child& child) {
  const auto exit = child.wait();  // an interrupted wait is repeated inside
  *OPEN.lock() = false;
  if (!exit) return;
  if (exit->signal == 0 && exit->code == kSwapLaunched) {
    tessary_log::info(kTarget, "update: installing, quitting for the swap");
    ambervane::main::end_run();
    std::exit(0);
  }
}

}  // namespace

void open_window_with(const std::optional<std::string>& program) {
  auto open = OPEN.lock();
  if (*open) return;  // that window notices the rewritten offer by itself
  if (!program) {
    tessary_log::warn(kTarget, std::string("update window: ") + std::strerror(ENOENT));
    return;
  }
  tessary_process::Command command;
  command.program = *program;
  command.args = {"--update"};
  auto child = tessary_process::start(command);
  if (!child) {
    // The system's text alone; an error of our own (no errno) says what it is.
    const tessary_process::Error& e = child.error();
    tessary_log::warn(kTarget, "update window: " + (e.code != 0 ? e.reason() : e.text()));
    return;
  }
  auto owned = std::make_shared<tessary_process::Child>(std::move(child).value());
  *open = true;
  if (!tessary_sync::spawn("", [owned] { wait_for(*owned); })) {
    // Without a waiter nobody would clear the flag: the child is reaped in the background.
    *open = false;
    owned->detach();
  }
}

void open_window() {
  open_window_with(tessary_mac::login::current_exe());
}

}  // namespace ambervane::update
