// One menu-bar process per data folder: an exclusive lock on a file in that folder, held on an
// open descriptor for the rest of the process. The system drops the lock when the process ends,
// however it ends, so a lock file left behind never blocks the next start.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ambervane::instance {

// The lock file, directly inside the data folder.
inline constexpr const char* kLockFile = "ambervane.lock";

enum class Outcome {
  Held,         // this process holds the lock
  Busy,         // another process holds it
  Unavailable,  // the lock file cannot be opened or locked: nobody can tell
};

class Lock {
 public:
  Lock() = default;
  Lock(Outcome outcome, int fd, std::optional<pid_t> holder, std::string error)
      : outcome_(outcome), fd_(fd), holder_(holder), error_(std::move(error)) {}
  Lock(Lock&& other) noexcept;
  Lock& operator=(Lock&& other) noexcept;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  // Releases the lock (the application keeps its Lock until it exits).
  ~Lock();

  Outcome outcome() const { return outcome_; }
  // Busy: the process identifier the holder wrote into the file, when it reads as one.
  std::optional<pid_t> holder() const { return holder_; }
  // Unavailable: the system's description of the failure.
  const std::string& error() const { return error_; }

 private:
  Outcome outcome_ = Outcome::Unavailable;
  int fd_ = -1;
  std::optional<pid_t> holder_;
  std::string error_;
};

// Takes the lock in `folder` without waiting. The holder writes its process identifier into the
// file; a process that finds the lock busy writes nothing.
Lock take(const std::filesystem::path& folder);

// The process identifier in a lock file's text: decimal digits, blanks around them allowed, at
// least 1 and within pid_t; anything else is none.
std::optional<pid_t> pid_from(std::string_view text);

}  // namespace ambervane::instance
