/*
 * Starts child processes with `posix_spawn` and owns them afterwards. `spawn` checks the Command,
 * sweeps orphans, makes the pipes, and builds the file actions and spawn attributes before
 * spawning. `start` wraps the result in a Child, while `start_detached` hands the pid straight to
 * a reaper. A Child keeps its pid and, once known, its Exit: `wait`, `try_wait` and `wait_for`
 * record the Exit the first time, and `kill` and `detach` check `running()`, so a child that has
 * already been waited for is never signalled or handed to a reaper. Children whose reaper thread
 * could not start go into a shared, mutex-guarded list that the next spawn polls.
 */
#include "process/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "sync/thread.h"

extern char** environ;

namespace tessary_process {

namespace {

using ambervane_base::unexpected;

// Wraps an Error kind and its errno (or `posix_spawn` return code) as the failed side of an
// Expected.
ambervane_base::Unexpected<Error> fail(Error::Kind kind, int code) {
  return unexpected(Error{kind, code});
}

// Children whose reaper thread could not be started; swept without blocking at later starts.
struct Orphans {
  // Held by `sweep_orphans` and `reap_in_background`, which can run on different threads.
  std::mutex mutex;
  std::vector<pid_t> pids;
};
Orphans& orphans() {
  static Orphans* o = new Orphans();  // never destroyed: reapers may outlive exit's destructors
  return *o;
}

// Polls each pid with WNOHANG and drops it once it is reaped (r == pid) or is no longer our child
// (ECHILD). A child that still runs returns 0 and stays in the list, as does one that fails with
// any other error.
void sweep_orphans() {
  auto& o = orphans();
  std::lock_guard lock(o.mutex);
  std::erase_if(o.pids, [](pid_t pid) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
  });
}

// The reaper thread blocks in `waitpid` for this pid alone, retrying on EINTR, and discards the
// status. If the thread cannot start, the pid is queued so a later spawn collects it.
void reap_in_background(pid_t pid) {
  const bool started = tessary_sync::spawn("reaper", [pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  });
  if (!started) {
    auto& o = orphans();
    std::lock_guard lock(o.mutex);
    o.pids.push_back(pid);
  }
}

// A NUL would cut the C string that exec receives, so any text containing one is refused as
// Invalid.
bool has_nul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

// A pipe whose two ends are above 2 and close-on-exec (so a parent with a closed standard
// stream cannot get a pipe end back as descriptor 0, 1 or 2, which dup2 would then leave alone).
Expected<void, Error> make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(Error::Kind::Pipe, errno);
  // Both ends are Fds from here on, so an early return from a failed move closes them.
  Fd ends[2] = {Fd(fds[0]), Fd(fds[1])};
  for (auto& end : ends) {
    if (end.get() <= 2) {
      // Copies the end to the lowest free descriptor at 3 or above, still close-on-exec; `reset`
      // then closes the low one. For example, with standard input closed, `pipe2` may return 0 and
      // 5; the read end moves to 6 and 0 is freed again.
      const int moved = ::fcntl(end.get(), F_DUPFD_CLOEXEC, 3);
      if (moved < 0) return fail(Error::Kind::Pipe, errno);
      end.reset(moved);
    }
  }
  // The out-parameters are only assigned on success, so on failure the caller's Fds stay empty.
  read_end = std::move(ends[0]);
  write_end = std::move(ends[1]);
  return {};
}

// Owns a `posix_spawn_file_actions_t`; `ok_` records whether init succeeded, so destroy only runs
// on an initialised object. Copying is deleted because the handle is held by value.
class Actions {
 public:
  Actions() { ok_ = ::posix_spawn_file_actions_init(&fa_) == 0; }
  ~Actions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&fa_);
  }
  Actions(const Actions&) = delete;
  Actions& operator=(const Actions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &fa_; }

 private:
  posix_spawn_file_actions_t fa_{};
  bool ok_ = false;
};

// The same ownership pattern as Actions, for `posix_spawnattr_t`.
class Attributes {
 public:
  Attributes() { ok_ = ::posix_spawnattr_init(&attr_) == 0; }
  ~Attributes() {
    if (ok_) ::posix_spawnattr_destroy(&attr_);
  }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
  bool ok_ = false;
};

struct Started {
  // Stays -1 until `posix_spawn` succeeds; each Fd stays empty when its stream is not piped.
  pid_t pid = -1;
  Fd in;   // our end of the child's standard input
  Fd out;  // our end of the child's standard output
  Fd err;  // our end of the child's standard error
};

// The program must be an absolute path without NUL, every argument must be free of NUL, and every
// environment entry must contain '=' and no NUL. Any violation fails as Invalid with code 0,
// before anything is created.
Expected<Started, Error> spawn(const Command& c) {
  if (c.program.empty() || c.program.front() != '/' || has_nul(c.program)) {
    return fail(Error::Kind::Invalid, 0);
  }
  for (const auto& a : c.args) {
    if (has_nul(a)) return fail(Error::Kind::Invalid, 0);
  }
  if (c.env) {
    for (const auto& e : *c.env) {
      if (has_nul(e) || e.find('=') == std::string::npos) return fail(Error::Kind::Invalid, 0);
    }
  }
  sweep_orphans();

  Started s;
  // The child's pipe ends live only in this function. Their destructors close the parent's copies
  // when `spawn` returns, so reading `s.out` sees end of input once the child and its descendants
  // close theirs.
  Fd child_in, child_out, child_err;
  if (c.in == Stdio::Pipe) {
    // For input the child gets the read end and we keep the write end; output and error are the
    // other way round.
    if (auto r = make_pipe(child_in, s.in); !r) return unexpected(r.error());
  }
  if (c.out == Stdio::Pipe) {
    if (auto r = make_pipe(s.out, child_out); !r) return unexpected(r.error());
  }
  if (c.err == Stdio::Pipe) {
    if (auto r = make_pipe(s.err, child_err); !r) return unexpected(r.error());
  }

  Actions fa;
  Attributes attr;
  if (!fa.ok() || !attr.ok()) return fail(Error::Kind::Start, ENOMEM);
  int rc = 0;
  // Adds at most one file action per stream and stops after the first failure, keeping that
  // failure in `rc`. Inherit adds nothing. Pipe duplicates the child's end onto 0, 1 or 2; the
  // duplicate does not carry close-on-exec, while the original above 2 is closed. Null opens
  // /dev/null onto the target with the given mode.
  auto stream = [&](Stdio how, int target, const Fd& piped, int null_mode) {
    if (rc != 0) return;
    switch (how) {
      case Stdio::Inherit:
        break;
      case Stdio::Pipe:
        rc = ::posix_spawn_file_actions_adddup2(fa.get(), piped.get(), target);
        break;
      case Stdio::Null:
        rc = ::posix_spawn_file_actions_addopen(fa.get(), target, "/dev/null", null_mode, 0);
        break;
    }
  };
  stream(c.in, 0, child_in, O_RDONLY);
  stream(c.out, 1, child_out, O_WRONLY);
  stream(c.err, 2, child_err, O_WRONLY);
  // Everything above the standard streams goes, whatever its close-on-exec flag says.
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(fa.get(), 3);
  // The file-action calls return an error number rather than setting errno, so `rc` becomes the
  // code.
  if (rc != 0) return fail(Error::Kind::Pipe, rc);

  // Ignored signals (SIGPIPE in this process) and the blocked mask survive exec: reset both.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  // SETSIGDEF with the full set puts every signal back to its default action; SETSIGMASK with the
  // empty set unblocks them all.
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (c.new_session) flags |= POSIX_SPAWN_SETSID;
  if (::posix_spawnattr_setsigdefault(attr.get(), &all) != 0 ||
      ::posix_spawnattr_setsigmask(attr.get(), &none) != 0 ||
      ::posix_spawnattr_setflags(attr.get(), flags) != 0) {
    return fail(Error::Kind::Start, EINVAL);
  }

  std::vector<char*> argv;
  // The extra two slots hold the program as `argv[0]` and the terminating null.
  argv.reserve(c.args.size() + 2);
  argv.push_back(const_cast<char*>(c.program.c_str()));
  for (const auto& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  // With `c.env` set, even to an empty vector, the child sees only those entries; an empty vector
  // gives it an empty environment.
  char** env = environ;
  if (c.env) {
    envp.reserve(c.env->size() + 1);
    for (const auto& e : *c.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    env = envp.data();
  }

  pid_t pid = -1;
  // `posix_spawn` reports failure through its return value; a missing program, for example, gives
  // Start with ENOENT.
  rc = ::posix_spawn(&pid, c.program.c_str(), fa.get(), attr.get(), argv.data(), env);
  if (rc != 0) return fail(Error::Kind::Start, rc);
  s.pid = pid;
  return s;
}

}  // namespace

// Invalid has a fixed text with no reason, since its code is 0; every other kind appends
// `reason()`.
std::string Error::text() const {
  std::string what;
  switch (kind) {
    case Kind::Invalid:
      return "the command is not usable";
    case Kind::Pipe:
      what = "could not set up the child's streams";
      break;
    case Kind::Start:
      what = "could not start the program";
      break;
    case Kind::Wait:
      what = "could not wait for the child";
      break;
    case Kind::Signal:
      what = "could not signal the child";
      break;
    case Kind::Io:
      what = "could not talk to the child";
      break;
  }
  return what + ": " + reason();
}

std::string Error::reason() const {
  // For a number the system has no description for, this is null, and the text becomes "error N".
  const char* text = ::strerrordesc_np(code);
  return text != nullptr ? text : "error " + std::to_string(code);
}

std::string Exit::text() const {
  // A signal takes precedence over the exit code when both are set.
  return signal != 0 ? "signal " + std::to_string(signal) : "exit status " + std::to_string(code);
}

// A status that is neither signalled nor exited gives a default Exit, with code and signal both 0.
Exit exit_from_status(int status) {
  if (WIFSIGNALED(status)) return Exit{0, WTERMSIG(status)};
  if (WIFEXITED(status)) return Exit{WEXITSTATUS(status), 0};
  return Exit{};
}

Fd& Fd::operator=(Fd&& o) noexcept {
  // Takes the other Fd's descriptor and closes the one held before; the self check leaves a
  // self-move untouched.
  if (this != &o) reset(o.release());
  return *this;
}

// Hands the descriptor to the caller without closing it and leaves this Fd empty.
int Fd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

// The source ends with pid -1 and no Exit, so its destructor's `detach` neither reaps nor touches
// the process.
Child::Child(Child&& o) noexcept
    : pid_(o.pid_),
      exit_(o.exit_),
      in_(std::move(o.in_)),
      out_(std::move(o.out_)),
      err_(std::move(o.err_)) {
  o.pid_ = -1;
  o.exit_.reset();
}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    // The process held before is detached first, so it still reaches a reaper rather than being
    // dropped unreaped.
    detach();
    pid_ = o.pid_;
    exit_ = o.exit_;
    in_ = std::move(o.in_);
    out_ = std::move(o.out_);
    err_ = std::move(o.err_);
    o.pid_ = -1;
    o.exit_.reset();
  }
  return *this;
}

Child::~Child() {
  detach();
}

// Pipes are closed before the reaper takes over. A child whose Exit is already recorded is not
// `running()`, so its pid is not waited for a second time. Afterwards the Child is empty.
void Child::detach() {
  in_.reset();
  out_.reset();
  err_.reset();
  if (running()) reap_in_background(pid_);
  pid_ = -1;
  exit_.reset();
}

// A recorded Exit is returned unchanged. A Child with no pid fails with Wait and ECHILD. Otherwise
// it blocks until this pid ends and records the Exit for later calls.
Expected<Exit, Error> Child::wait() {
  if (exit_) return *exit_;
  if (pid_ <= 0) return fail(Error::Kind::Wait, ECHILD);
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  if (r < 0) return fail(Error::Kind::Wait, errno);
  exit_ = exit_from_status(status);
  return *exit_;
}

Expected<std::optional<Exit>, Error> Child::try_wait() {
  if (exit_) return std::optional<Exit>(*exit_);
  if (pid_ <= 0) return fail(Error::Kind::Wait, ECHILD);
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (r < 0) return fail(Error::Kind::Wait, errno);
  // `waitpid` with WNOHANG returns 0 while the child runs, which gives an empty optional rather
  // than an error.
  if (r == 0) return std::optional<Exit>();
  exit_ = exit_from_status(status);
  return std::optional<Exit>(*exit_);
}

// Polls `try_wait` with sleeps that double from 1 ms up to 20 ms, each clipped to the time left.
// For a 30 ms timeout the sleeps run 1, 2, 4 and 8, then 15 instead of 16 (ignoring the time the
// polls take), and the call returns empty. An error or an Exit returns at once.
Expected<std::optional<Exit>, Error> Child::wait_for(std::chrono::milliseconds timeout) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + timeout;
  auto step = std::chrono::milliseconds(1);
  for (;;) {
    auto r = try_wait();
    if (!r || r->has_value()) return r;
    const auto now = clock::now();
    if (now >= deadline) return std::optional<Exit>();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    std::this_thread::sleep_for(std::min(step, left));
    step = std::min(step * 2, std::chrono::milliseconds(20));
  }
}

Expected<void, Error> Child::kill(int signal) {
  if (!running()) return {};
  // ESRCH means no such process is there to signal, and counts as success.
  if (::kill(pid_, signal) != 0 && errno != ESRCH) return fail(Error::Kind::Signal, errno);
  return {};
}

// A friend of Child, so it can move the pid and the parent's pipe ends into the new object.
Expected<Child, Error> start(const Command& command) {
  auto s = spawn(command);
  if (!s) return unexpected(s.error());
  Child child;
  child.pid_ = s->pid;
  child.in_ = std::move(s->in);
  child.out_ = std::move(s->out);
  child.err_ = std::move(s->err);
  return child;
}

// Takes the Command by value, so turning Pipe into Null and setting `new_session` leaves the
// caller's copy unchanged. The caller gets only the pid; the reaper collects the child.
Expected<pid_t, Error> start_detached(Command command) {
  for (Stdio* s : {&command.in, &command.out, &command.err}) {
    if (*s == Stdio::Pipe) *s = Stdio::Null;
  }
  command.new_session = true;
  auto s = spawn(command);
  if (!s) return unexpected(s.error());
  reap_in_background(s->pid);
  return s->pid;
}

// Loops until every byte is written: a short write advances past what was written, and EINTR
// retries. Any other error, EPIPE included, fails as Io.
Expected<void, Error> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::Kind::Io, errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// A single read that retries only on EINTR. It may return fewer bytes than asked for, and 0 means
// end of input.
Expected<std::size_t, Error> read_some(int fd, std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(Error::Kind::Io, errno);
  }
}

}  // namespace tessary_process
