/*
 * Takes the one-per-data-folder lock: take opens or creates the lock file, tries an exclusive
 * flock without waiting, and on success writes this process's pid into it; when busy, it reads the
 * holder's pid back through read_small and pid_from. Lock owns the descriptor, and closing it on
 * destruction or move-assignment releases the lock. A moved-from Lock holds -1 and closes nothing.
 */
#include "app/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <utility>

#include "store/json_store.h"

namespace ambervane::instance {

namespace {

std::string error_text(int code) {
  return tessary_store::json::io_error(code).text;
}

std::string read_small(int fd) {
  char buf[64];
  std::string text;
  off_t at = 0;
  // Reads until at least 64 bytes, end of file or a failed read; an empty or unreadable file gives
  // empty text, which pid_from turns into none.
  while (text.size() < sizeof buf) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  return text;
}

void write_pid(int fd) {
  const std::string text = std::to_string(::getpid()) + "\n";
  // Truncating first keeps a longer pid left by an earlier holder from leaving stray digits; write
  // failures are ignored and the lock stays held.
  if (::ftruncate(fd, 0) != 0) return;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n =
        ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

Lock::Lock(Lock&& other) noexcept
    : outcome_(other.outcome_),
      fd_(std::exchange(other.fd_, -1)),
      holder_(other.holder_),
      error_(std::move(other.error_)) {}

Lock& Lock::operator=(Lock&& other) noexcept {
  if (this != &other) {
    // The lock this object held is released before it takes the other's descriptor.
    if (fd_ >= 0) ::close(fd_);
    outcome_ = other.outcome_;
    fd_ = std::exchange(other.fd_, -1);
    holder_ = other.holder_;
    error_ = std::move(other.error_);
  }
  return *this;
}

Lock::~Lock() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<pid_t> pid_from(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  // from_chars would accept a leading '-', so a digit is required first: " 42\n" gives 42, while
  // "-1", "4x" or an out-of-range value give none.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc() || end != text.data() + text.size() || pid < 1) return std::nullopt;
  return pid;
}

Lock take(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / kLockFile;
  // Opening an existing file writes nothing; a first start creates it.
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Lock(Outcome::Unavailable, -1, std::nullopt, error_text(errno));
  int rc = 0;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int code = errno;
    if (code == EWOULDBLOCK) {
      // The holder's pid is read while the file is still open; closing this descriptor leaves the
      // holder's lock in place.
      const std::optional<pid_t> holder = pid_from(read_small(fd));
      ::close(fd);
      return Lock(Outcome::Busy, -1, holder, "");
    }
    ::close(fd);
    return Lock(Outcome::Unavailable, -1, std::nullopt, error_text(code));
  }
  write_pid(fd);
  return Lock(Outcome::Held, fd, std::nullopt, "");
}

}  // namespace ambervane::instance
