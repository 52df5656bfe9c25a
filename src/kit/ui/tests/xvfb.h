// Starts a private Xvfb for one test and stops it afterwards; DISPLAY points at it meanwhile.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

extern char** environ;

namespace tessary_ui::testing {

class Xvfb {
 public:
  Xvfb() {
    if (::access(kBinary, X_OK) != 0) return;
    // Display numbers from the pid; one taken by a parallel test makes Xvfb exit: try the next.
    int n = 200 + static_cast<int>(::getpid() % 700);
    for (int attempt = 0; attempt < 8 && !ready_; ++attempt, ++n) {
      if (exists(socket_of(n)) || exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
      start(n);
    }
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
  void start(int n) {
    const std::string display = ":" + std::to_string(n);
    const char* argv[] = {kBinary,       display.c_str(), "-screen", "0",
                          "1280x800x24", "-nolisten",     "tcp",     nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, kBinary, &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return;
    for (int i = 0; i < 200 && !exists(socket_of(n)); ++i) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) return;  // it gave up
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (!exists(socket_of(n))) {
      ::kill(pid, SIGTERM);
      int status = 0;
      ::waitpid(pid, &status, 0);
      return;
    }
    pid_ = pid;
    const char* old = std::getenv("DISPLAY");
    if (old) old_display_ = old;
    had_display_ = old != nullptr;
    ::setenv("DISPLAY", display.c_str(), 1);
    ready_ = true;
  }

  static constexpr const char* kBinary = "/usr/bin/Xvfb";
  static std::string socket_of(int n) { return "/tmp/.X11-unix/X" + std::to_string(n); }
  static bool exists(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
  }

  pid_t pid_ = -1;
  bool ready_ = false;
  bool had_display_ = false;
  std::string old_display_;
};

}  // namespace tessary_ui::testing
