/*
 * Routes activation requests to a raise callback that the GUI layer registers. The callback and
 * its context sit together under one mutex in a Raiser that is never destroyed. activate proceeds
 * only on the main thread.
 */
#include "mac/activate.h"

#include <unistd.h>

#include <mutex>

namespace tessary_mac::mac {

namespace {

struct Raiser {
  std::mutex mutex;
  Raise raise = nullptr;
  void* context = nullptr;
};
Raiser& raiser() {
  static auto* r = new Raiser();  // never destroyed
  return *r;
}

void raise_now() {
  Raise fn;
  void* context;
  {
    auto& r = raiser();
    std::lock_guard lock(r.mutex);
    fn = r.raise;
    context = r.context;
  }
  if (fn != nullptr) fn(context);
}

}  // namespace

void Shared::activate() {
  raise_now();
}
void Shared::activate_ignoring_other_apps(bool) {
  raise_now();
}

void set_raise(Raise raise, void* context) {
  auto& r = raiser();
  std::lock_guard lock(r.mutex);
  r.raise = raise;
  r.context = context;
}

bool on_main_thread() {
  // The process's first thread has a thread id equal to the process id.
  return ::gettid() == ::getpid();
}

void activate_with(Front& front) {
  if (!on_main_thread()) return;
  if (front.has_activate()) {
    front.activate();
  } else {
    front.activate_ignoring_other_apps(true);
  }
}

void activate() {
  static auto* shared = new Shared();
  activate_with(*shared);
}

}  // namespace tessary_mac::mac
