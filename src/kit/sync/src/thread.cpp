#include "thread.h"

#include <pthread.h>

#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

namespace tessary_sync {

namespace {
std::atomic<PanicHandler> g_handler{nullptr};
thread_local std::string t_name = "main";
}  // namespace

void set_panic_handler(PanicHandler handler) { g_handler.store(handler); }

std::string_view current_name() { return t_name; }

bool spawn(std::string name, std::function<void()> body) {
  try {
    std::thread t([name = std::move(name), body = std::move(body)]() mutable {
      t_name = name;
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
      } catch (...) {
        message = "unknown exception";
      }
      if (auto h = g_handler.load()) h(t_name, message);
    });
    t.detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace tessary_sync
