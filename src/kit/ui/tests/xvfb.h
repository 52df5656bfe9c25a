// Starts a private Xvfb for one test and stops it afterwards; DISPLAY points at it meanwhile.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "testing/slowdown.h"

extern char** environ;

namespace tessary_ui::testing {

class Xvfb {
 public:
  Xvfb() {
    if (::access(kBinary, X_OK) == 0) start();
  }
  ~Xvfb() {
    if (had_display_) {
      ::setenv("DISPLAY", old_display_.c_str(), 1);
    } else if (ready_) {
      ::unsetenv("DISPLAY");
    }
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool ready() const { return ready_; }

 private:
  // Xvfb picks a free display itself and writes its number to the pipe once it accepts
  // connections (-displayfd), so tests running side by side never race for one. It never resets
  // (-noreset): a reset when the last client leaves may refuse a client that connects meanwhile.
  void start() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    const char* argv[] = {kBinary,       "-displayfd", "3",   "-screen",  "0",
                          "1280x800x24", "-nolisten",  "tcp", "-noreset", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, kBinary, &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      return;
    }
    std::string number;
    for (;;) {
      pollfd p{fds[0], POLLIN, 0};
      // Not up within 15 s (stretched on a slow machine).
      if (::poll(&p, 1,
                 static_cast<int>(
                     tessary_testing::scaled(std::chrono::milliseconds(15000)).count())) <= 0)
        break;
      char c = 0;
      const ssize_t n = ::read(fds[0], &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || c == '\n') break;  // n == 0: it gave up
      if (c >= '0' && c <= '9') number += c;
    }
    ::close(fds[0]);
    if (number.empty()) {
      ::kill(pid, SIGTERM);
      int status = 0;
      ::waitpid(pid, &status, 0);
      return;
    }
    pid_ = pid;
    const char* old = std::getenv("DISPLAY");
    if (old) old_display_ = old;
    had_display_ = old != nullptr;
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    ready_ = true;
  }

  static constexpr const char* kBinary = "/usr/bin/Xvfb";

  pid_t pid_ = -1;
  bool ready_ = false;
  bool had_display_ = false;
  std::string old_display_;
};

}  // namespace tessary_ui::testing
