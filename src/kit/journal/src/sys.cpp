/*
 * Describes the machine and the local time for the journal, and writes its lines with plain system
 * calls. system() joins uname, /proc/cpuinfo and sysconf page counts. local_now() stores the zone
 * offset so that last_utc_offset() can read it later on the crash path. write_line builds on
 * write_whole, and open_own supplies the descriptors they write to.
 */
#include "journal/sys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <ctime>

#include "base/text.h"

namespace tessary_journal::sys {

namespace {

// Relaxed loads and stores: the value is read on its own, and no other data is ordered by it.
std::atomic<long> g_utc_offset{0};

// The first 1 MiB of a system file; empty when it cannot be read.
std::string read_small(const char* path) {
  std::string out;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[16384];
  // The cap is checked before each read, so the text can end up to one buffer past it.
  while (out.size() < (1u << 20)) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // An interrupted read is retried. Any other error, or end of file, stops with what was read so
    // far.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

std::optional<std::string> sysctl_string(std::string_view /*name*/) {
  return std::nullopt;
}

std::string os_text(std::string_view sysname, std::string_view release) {
  std::size_t end = 0;
  // Keeps the leading run of digits and dots: "6.1.0-18-amd64" stops at the dash at index 5, which
  // gives "Linux 6.1.0".
  while (end < release.size() &&
         ((release[end] >= '0' && release[end] <= '9') || release[end] == '.')) {
    ++end;
  }
  std::string out(sysname);
  out += ' ';
  out += release.substr(0, end);
  return out;
}

std::string cpu_brand(std::string_view cpuinfo) {
  std::size_t pos = 0;
  while (pos < cpuinfo.size()) {
    auto end = cpuinfo.find('\n', pos);
    if (end == std::string_view::npos) end = cpuinfo.size();
    const std::string_view line = cpuinfo.substr(pos, end - pos);
    // On a last line without a line feed, end equals the size and pos moves past it, which ends
    // the loop.
    pos = end + 1;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // Only the first line whose key, once trimmed, is exactly "model name" counts. Lines without a
    // colon are skipped.
    if (ambervane_base::text::trim(line.substr(0, colon)) != "model name") continue;
    return std::string(ambervane_base::text::trim(line.substr(colon + 1)));
  }
  return {};
}

Machine system() {
  Machine m;
  utsname u{};
  if (::uname(&u) == 0) {
    m.os = os_text(u.sysname, u.release);
  } else {
    // This is the same text os_text gives for an empty release.
    m.os = "Linux ";
  }
  m.arch = "x86_64";
  m.cpu = cpu_brand(read_small("/proc/cpuinfo"));
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGE_SIZE);
  // memory_gb stays 0 when sysconf cannot report either count.
  if (pages > 0 && page > 0) {
    const double bytes = static_cast<double>(pages) * static_cast<double>(page);
    m.memory_gb = static_cast<std::uint64_t>(std::round(bytes / 1073741824.0));
  }
  return m;
}

LocalTime local_now() {
  std::time_t now = std::time(nullptr);
  // A negative time is clamped to zero before it is broken down.
  if (now < 0) now = 0;
  std::tm tm{};
  if (::localtime_r(&now, &tm) != nullptr) {
    // On the UTC fallback the offset is not stored, so last_utc_offset keeps the value seen
    // before.
    g_utc_offset.store(tm.tm_gmtoff, std::memory_order_relaxed);
  } else {
    ::gmtime_r(&now, &tm);
  }
  return LocalTime{tm.tm_year + 1900,
                   static_cast<std::uint32_t>(tm.tm_mon + 1),
                   static_cast<std::uint32_t>(tm.tm_mday),
                   static_cast<std::uint32_t>(tm.tm_hour),
                   static_cast<std::uint32_t>(tm.tm_min),
                   static_cast<std::uint32_t>(tm.tm_sec)};
}

long last_utc_offset() {
  return g_utc_offset.load(std::memory_order_relaxed);
}

std::size_t write_whole(int fd, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    written += static_cast<std::size_t>(n);
  }
  return written;
}

void write_line(int fd, bool& torn, std::string_view line) {
  if (line.empty()) return;
  if (torn) {
    // If even the line feed cannot be written, the line is dropped and torn stays set for the next
    // line.
    if (write_whole(fd, "\n") != 1) return;
    torn = false;
  }
  const std::size_t n = write_whole(fd, line);
  // Only a partial write changes torn. Writing "ab\n" cut after 2 bytes sets it; a cut right after
  // a line feed does not; a write of nothing leaves it unchanged.
  if (n > 0 && n < line.size()) torn = line[n - 1] != '\n';
}

int open_own(const char* path, Open how) {
  const int fd = ::open(path,
                        O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                            (how == Open::Append ? O_APPEND : 0),
                        0666);
  if (fd < 0) return -1;
  struct stat st {};
  // The checks run on the opened descriptor, so the file checked is the file written. A second
  // name (st_nlink above 1) or a non-regular file is refused.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
      (how == Open::Replace && ::ftruncate(fd, 0) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace tessary_journal::sys
