#include "ui/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "sync/thread.h"
#include "ui/main_queue.h"

namespace tessary_ui::signals {

namespace {

// Written before the handlers are installed and never changed afterwards.
int write_end = -1;
std::atomic<int> arrived{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free counter");

// Only async-signal-safe calls here.
void on_signal(int number) {
  const int saved = errno;
  if (arrived.fetch_add(1) > 0) {
    // Already quitting: end now, as if nothing had been caught.
    ::signal(number, SIG_DFL);
    ::raise(number);
    errno = saved;
    return;
  }
  const char byte = static_cast<char>(number);
  ssize_t n = 0;
  do {
    n = ::write(write_end, &byte, 1);
  } while (n < 0 && errno == EINTR);
  errno = saved;
}

}  // namespace

bool on_quit(std::span<const int> numbers, std::function<void(int)> handler) {
  static bool installed = false;
  if (installed || !handler) return false;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  // The handler never blocks: with the pipe full, a signal is already on its way.
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  const int read_end = fds[0];
  auto* job = new std::function<void(int)>(std::move(handler));  // lives as long as the thread
  const bool started = tessary_sync::spawn("signals", [read_end, job] {
    for (;;) {
      char byte = 0;
      const ssize_t n = ::read(read_end, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      const int number = static_cast<unsigned char>(byte);
      main_queue::post([job, number] { (*job)(number); });
    }
  });
  if (!started) {
    ::close(fds[0]);
    ::close(fds[1]);
    delete job;
    return false;
  }
  write_end = fds[1];
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  for (const int n : numbers) sigaddset(&action.sa_mask, n);
  action.sa_flags = SA_RESTART;
  for (const int n : numbers) {
    // A signal ignored from the start stays ignored (a program started under nohup keeps
    // running when its terminal goes).
    struct sigaction before {};
    if (::sigaction(n, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    ::sigaction(n, &action, nullptr);
  }
  installed = true;
  return true;
}

int received() {
  return arrived.load();
}

}  // namespace tessary_ui::signals
