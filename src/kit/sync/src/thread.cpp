/*
 * Starts named, detached threads and turns whatever escapes a body into text for the panic
 * handler. The handler and start hook are atomics that each thread loads when it needs them, so a
 * thread started earlier still picks up a handler installed later; the name is thread_local, so
 * current_name reads it without locking.
 */
#include "sync/thread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

namespace tessary_sync {

namespace {
std::atomic<PanicHandler> g_handler{nullptr};
std::atomic<StartHook> g_start{nullptr};
thread_local std::string t_name;
}  // namespace

void set_panic_handler(PanicHandler handler) {
  g_handler.store(handler);
}
void set_start_hook(StartHook hook) {
  g_start.store(hook);
}

std::string_view current_name() {
  // On Linux the first thread's kernel id equals the process id; that tells an unnamed main thread
  // from an unnamed spawned one.
  if (t_name.empty() && ::syscall(SYS_gettid) == ::getpid()) return "main";
  return t_name;
}

bool spawn(std::string name, std::function<void()> body) {
  try {
    std::thread t([name = std::move(name), body = std::move(body)]() mutable {
      t_name = name;
      if (auto start = g_start.load()) start();
      if (!name.empty()) {
        const std::string short_name = name.substr(0, 15);
        pthread_setname_np(pthread_self(), short_name.c_str());
      }
      std::string message;
      try {
        body();
        return;
      } catch (const std::exception& e) {
        message = e.what();
      } catch (const char* text) {
        message = text != nullptr ? text : "(not a text)";
      } catch (const std::string& text) {
        message = text;
      } catch (...) {
        message = "(not a text)";
      }
      if (auto h = g_handler.load()) h(t_name, message);
    });
    t.detach();
    return true;
  } catch (...) {
    // No thread (std::system_error) or no memory for its state.
    return false;
  }
}

}  // namespace tessary_sync
