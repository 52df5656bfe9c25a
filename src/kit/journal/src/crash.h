// The crash record: what happens at a panic (our own fatal error, an exception escaping a thread
// body or reaching std::terminate, a fatal signal) and at the process's normal exit.
//
// A panic is recorded as a "panic" event and panic.json. A panic on a worker thread ends that
// thread only; on the main thread, at std::terminate or by signal the process ends after the
// record (a signal is raised again with its earlier disposition).
#pragma once

#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "journal/journal.h"
#include "sync/locked.h"

namespace tessary_journal {

// Our own fatal error. On the main thread the process exits with status 101 after the record; on
// a worker thread the thread unwinds with `Panicked` and ends (started through
// tessary_sync::spawn, nothing else runs for that thread).
[[noreturn]] void panic(std::string_view message,
                        std::source_location where = std::source_location::current());

// Thrown by `panic` on worker threads after the record; not a std::exception, so ordinary
// handlers do not swallow it.
struct Panicked {};

// The process journal (`GLOBAL`): taken briefly by init and get, only try-locked by the hooks.
tessary_sync::Locked<std::optional<Journal>>& global();

namespace crash {

// Installs, once per process: the terminate handler, the thread panic handler of
// tessary_sync, and the fatal-signal handlers (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) on an
// alternate stack for the calling thread.
void install_hook();

// Gives the calling thread its own alternate signal stack, so that a stack overflow on it is
// recorded too. install_hook does this for the thread that calls it.
void prepare_thread();

// Registers at_exit_hook with atexit, once per process.
void register_exit_hook();

// Try-locks GLOBAL and, when it holds a journal, calls Journal::finish.
void at_exit_hook();

// The panic hook's common steps: the backtrace, the thread's name, GLOBAL try-locked, the record.
void record(std::string_view message, std::string_view location,
            std::optional<std::string_view> thread = std::nullopt);

// The calling thread's name: its own name, "main" for the unnamed main thread, "unnamed" for
// any other unnamed thread.
std::string thread_name();

// The calling thread's backtrace, one frame a line.
std::string backtrace_text();

}  // namespace crash
}  // namespace tessary_journal
