// What the journal asks of the operating system: the machine's description for the start event
// and the local time of day.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "journal/format.h"

namespace tessary_journal::sys {

using format::LocalTime;

struct Machine {
  std::string os;    // "Linux 6.1.0"
  std::string arch;  // "x86_64"
  std::string cpu;   // the processor's brand text, or empty
  std::uint64_t memory_gb = 0;
};

// Named system values as macOS's sysctl keeps them. This system has no such names (its sysctl
// tree holds other values): always none; `system` reads uname and /proc instead.
std::optional<std::string> sysctl_string(std::string_view name);

Machine system();

// Writes the whole text to a descriptor: partial writes continue, interrupted ones are repeated,
// any other error ends the write silently. Gives the number of bytes written. Async-signal-safe
// (only write(2)).
std::size_t write_whole(int fd, std::string_view bytes);

// Writes one line ending in a line feed so that it starts on a line of its own: `torn` tells that
// an earlier write stopped inside a line (a full disk), which is then ended first. Updates `torn`.
// Async-signal-safe.
void write_line(int fd, bool& torn, std::string_view line);

// How one of the journal's own files is opened.
enum class Open { Append, Replace };

// Opens one of the journal's own files for writing, creating it when missing (mode 0666 before the
// umask). Never follows a link at the name, never blocks, and refuses anything but a regular file
// with a single name, so that nothing planted there makes it write into another file; a file to
// replace is emptied only after these checks. -1 on any failure. Async-signal-safe.
int open_own(const char* path, Open how);

// The current time broken down in the local time zone, or in UTC when that fails. Also keeps
// the zone's offset for the crash path, which cannot ask the time-zone code.
LocalTime local_now();

// The local zone's offset from UTC in seconds as last seen by local_now (0 before).
long last_utc_offset();

// "Linux 6.1.0" from the kernel's name and release (the release cut at its first character that
// is neither a digit nor a dot).
std::string os_text(std::string_view sysname, std::string_view release);

// The "model name" of /proc/cpuinfo's text, trimmed; empty when missing.
std::string cpu_brand(std::string_view cpuinfo);

}  // namespace tessary_journal::sys
