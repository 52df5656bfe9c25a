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
// any other error ends the write silently. Async-signal-safe (only write(2)).
void write_whole(int fd, std::string_view bytes);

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
