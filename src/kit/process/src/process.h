// Child processes: a program given by absolute path started with an argument array through
// posix_spawn (no PATH search, no shell), with each standard stream inherited, piped or sent to
// /dev/null, every other inherited descriptor closed in the child, signal dispositions and mask
// reset to their defaults, and the child waited for by its own pid only.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"

namespace tessary_process {

using ambervane_base::Expected;

struct Error {
  enum class Kind : std::uint8_t {
    Invalid,  // the command itself is unusable (relative program path, a NUL in a text)
    Pipe,     // a pipe or /dev/null could not be set up
    Start,    // posix_spawn failed (the program is missing, not executable, ...)
    Wait,     // waitpid failed
    Signal,   // kill failed
    Io,       // reading from or writing to a pipe failed
  };
  Kind kind = Kind::Invalid;
  int code = 0;  // errno, 0 for Invalid

  // For example "could not start the program: No such file or directory".
  std::string text() const;
  // The system's text for `code` alone, for example "No such file or directory".
  std::string reason() const;
  bool operator==(const Error&) const = default;
};

enum class Stdio : std::uint8_t { Inherit, Pipe, Null };

struct Command {
  std::string program{};            // absolute path; also the child's argv[0]
  std::vector<std::string> args{};  // argv[1...]
  Stdio in = Stdio::Inherit;
  Stdio out = Stdio::Inherit;
  Stdio err = Stdio::Inherit;
  // "NAME=value" entries for the child; none inherits this process's environment.
  std::optional<std::vector<std::string>> env{};
  // The child leads a new session (no controlling terminal, outside our process group).
  bool new_session = false;
};

// How a child ended: its exit status, or the signal that ended it.
struct Exit {
  int code = 0;
  int signal = 0;  // non-zero when a signal ended the child
  bool success() const { return signal == 0 && code == 0; }
  // "exit status 3" or "signal 9".
  std::string text() const;
  bool operator==(const Exit&) const = default;
};

// An owned file descriptor, closed when dropped.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// A started child. Move-only. Dropping a child that has not been waited for closes its pipes
// and hands it to a background reaper, so it never lingers as a zombie; it is not killed.
class Child {
 public:
  Child() = default;
  Child(Child&& o) noexcept;
  Child& operator=(Child&& o) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && !exit_.has_value(); }

  // The pipes of a child started with Stdio::Pipe (empty otherwise, or once taken).
  Fd& stdin_pipe() { return in_; }
  Fd& stdout_pipe() { return out_; }
  Fd& stderr_pipe() { return err_; }

  // Waits for the child to end (EINTR is retried). Once it has ended, gives the same Exit again.
  Expected<Exit, Error> wait();
  // The Exit when the child has ended, none while it runs; never blocks.
  Expected<std::optional<Exit>, Error> try_wait();
  // Waits at most `timeout`; none when the child still runs then.
  Expected<std::optional<Exit>, Error> wait_for(std::chrono::milliseconds timeout);
  // Sends `signal` (SIGKILL by default) unless the child was already waited for (then its pid
  // may belong to another process and nothing is sent).
  Expected<void, Error> kill(int signal = SIGKILL);
  // Gives up ownership: pipes closed, the child reaped in the background when it ends.
  void detach();

 private:
  friend Expected<Child, Error> start(const Command& command);
  pid_t pid_ = -1;
  std::optional<Exit> exit_;
  Fd in_;
  Fd out_;
  Fd err_;
};

Expected<Child, Error> start(const Command& command);

// Starts the child in its own session and does not wait for it: a background reaper collects
// it when it ends. Pipes are not available here (Stdio::Pipe counts as Stdio::Null).
Expected<pid_t, Error> start_detached(Command command);

// Writes every byte (EINTR retried, short writes continued). EPIPE is an Io error (SIGPIPE is
// ignored by the process).
Expected<void, Error> write_all(int fd, std::string_view data);
// Reads what is there, at most buffer.size() bytes; 0 means end of input.
Expected<std::size_t, Error> read_some(int fd, std::span<char> buffer);

// Decodes a waitpid status.
Exit exit_from_status(int status);

}  // namespace tessary_process
