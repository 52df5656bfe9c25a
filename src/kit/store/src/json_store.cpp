#include "store/json_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "base/text.h"
#include "store/paths.h"

namespace tessary_store::json {

namespace {

using ambervane_base::unexpected;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // The result of close(2); 0 when nothing was open.
  int close() {
    if (fd_ < 0) return 0;
    const int r = ::close(fd_);
    fd_ = -1;
    return r;
  }

 private:
  int fd_;
};

// Writes everything; partial writes continue and interrupted ones are repeated. 0 or errno.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// The full flush to the device, repeated while interrupted. 0 or errno.
int full_flush(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// A name that is a plain file name: not empty, not "." or "..".
std::optional<std::string> plain_name(const fs::path& path) {
  if (!path.has_filename()) return std::nullopt;
  std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

fs::path folder_of(const fs::path& path) {
  return paths::parent_of(path).value_or(fs::path("."));
}

// Splits at the last dot when it is not the first character: ("settings", ".json").
std::pair<std::string, std::string> split_name(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

bool blank(std::string_view s) {
  for (const char c : s) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

// Turns the parser's trailing " at byte N" (N counts the bytes read, the offending one included,
// so the end of the input is one past its last byte) into " at line L column C" of the offending
// byte, both counted from 1.
std::string with_line(const std::string& message, std::string_view text) {
  static constexpr std::string_view kAt = " at byte ";
  const auto at = message.rfind(kAt);
  if (at == std::string::npos || at + kAt.size() == message.size()) return message;
  std::size_t n = 0;
  for (const char c : std::string_view(message).substr(at + kAt.size())) {
    if (c < '0' || c > '9') return message;
    n = n * 10 + static_cast<std::size_t>(c - '0');
    if (n > text.size() + 1) n = text.size() + 1;
  }
  const std::size_t offending = n > 0 ? n - 1 : 0;
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offending; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return message.substr(0, at) + " at line " + std::to_string(line) + " column " +
         std::to_string(offending - line_start + 1);
}

std::string utc_stamp(std::chrono::system_clock::time_point when) {
  const auto secs = std::chrono::floor<std::chrono::seconds>(when.time_since_epoch()).count();
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) tm = std::tm{};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// Opens a file for reading so that opening never blocks (a FIFO planted at the name) and never
// makes it the controlling terminal. Links are followed: settings may live in a dotfiles folder.
int open_for_reading(const fs::path& path) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
}

}  // namespace

ambervane_base::Expected<std::string, ReadError> read_bytes(const fs::path& path) {
  Fd fd(open_for_reading(path));
  if (!fd.ok()) return unexpected(ReadError{errno, {}});
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return unexpected(ReadError{errno, {}});
  if (S_ISDIR(st.st_mode)) return unexpected(ReadError{EISDIR, {}});
  if (!S_ISREG(st.st_mode)) return unexpected(ReadError{0, "not a regular file"});
  const std::string too_large = "larger than " + std::to_string(kMaxFileBytes) + " bytes";
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) {
    return unexpected(ReadError{0, too_large});
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    // One byte past the cap is enough to tell a file that grew while it was read.
    const std::size_t room = kMaxFileBytes + 1 - out.size();
    const ssize_t n = ::read(fd.get(), buf, std::min(sizeof buf, room));
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(ReadError{errno, {}});
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > kMaxFileBytes) return unexpected(ReadError{0, too_large});
  }
  return out;
}

namespace {

constexpr int kNewFile = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

// How many names a set-aside copy tries before giving up.
constexpr int kCopyAttempts = 100;

// Whether `path` is a regular file (not a link) whose content is exactly `bytes`.
bool holds_exactly(const fs::path& path, std::string_view bytes) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
  if (!fd.ok()) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<std::uint64_t>(st.st_size) != bytes.size()) {
    return false;
  }
  char buf[65536];
  std::size_t at = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return at == bytes.size();
    const auto got = static_cast<std::size_t>(n);
    if (got > bytes.size() - at || std::memcmp(buf, bytes.data() + at, got) != 0) return false;
    at += got;
  }
}

// Whether the decimal text names a process that is gone. A process we may not signal is alive.
bool process_gone(std::string_view digits) {
  if (digits.empty() || digits.size() > 9) return false;
  long pid = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    pid = pid * 10 + (c - '0');
  }
  if (pid <= 0 || pid == ::getpid()) return false;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Removes the temporary files that writers of `name` in `folder` left when they were killed
// before their rename: <name>.<pid>-<n>.tmp whose process no longer runs. Nothing else is touched;
// errors are ignored.
void remove_stale_temporaries(const fs::path& folder, const std::string& name) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  const std::string prefix = name + ".";
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view rest(entry->d_name);
    if (!rest.starts_with(prefix) || !rest.ends_with(".tmp")) continue;
    rest.remove_prefix(prefix.size());
    rest.remove_suffix(4);
    const auto dash = rest.find('-');
    if (dash == std::string_view::npos) continue;
    const std::string_view counter = rest.substr(dash + 1);
    if (counter.empty() || counter.size() > 10 ||
        counter.find_first_not_of("0123456789") != std::string_view::npos) {
      continue;
    }
    if (process_gone(rest.substr(0, dash))) stale.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  for (const auto& gone : stale) ::unlink((folder / gone).c_str());
}

}  // namespace

std::string debug(const Problem& problem) {
  if (const auto* u = std::get_if<Unreadable>(&problem)) {
    return "Unreadable(" + ambervane_base::text::quoted(u->text) + ")";
  }
  const auto& b = std::get<Broken>(problem);
  std::string backup =
      b.backup ? ambervane_base::text::some(ambervane_base::text::quoted(b.backup->string()))
               : std::string(ambervane_base::text::kNone);
  return "Broken(Broken { reason: " + ambervane_base::text::quoted(b.reason) +
         ", backup: " + backup + " })";
}

IoError io_error(int code) {
  char buf[256];
  // The GNU strerror_r returns the text, which need not be in buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  return IoError{code, std::string(text) + " (os error " + std::to_string(code) + ")"};
}

std::chrono::system_clock::time_point system_now() {
  return std::chrono::system_clock::now();
}

std::string content_hash(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  const auto folded = static_cast<std::uint32_t>((h >> 32) ^ (h & 0xffffffffULL));
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", folded);
  return buf;
}

Loaded load(const fs::path& path, const Clock& clock) {
  auto read = read_bytes(path);
  if (!read) {
    const ReadError& e = read.error();
    if (e.code == ENOENT) return Loaded{};
    return Loaded{
        std::nullopt, Problem(Unreadable{e.code != 0 ? io_error(e.code).text : e.text}), {}};
  }
  Loaded loaded;
  loaded.bytes = std::move(read).value();
  std::string_view rest = loaded.bytes;
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
  auto parsed = ambervane_base::json::parse(rest);
  if (parsed) {
    loaded.parsed = std::move(parsed).value();
    return loaded;
  }
  Broken broken{with_line(parsed.error().message, rest), std::nullopt};
  if (!blank(rest)) broken.backup = put_aside(path, loaded.bytes, clock);
  loaded.problem = Problem(std::move(broken));
  return loaded;
}

Broken broken_record(const fs::path& path, std::string_view bytes, std::string reason,
                     const Clock& clock) {
  return Broken{std::move(reason), put_aside(path, bytes, clock)};
}

std::optional<fs::path> put_aside(const fs::path& path, std::string_view bytes,
                                  const Clock& clock) {
  const auto name = plain_name(path);
  if (!name) return std::nullopt;
  const auto [stem, ext] = split_name(*name);
  const std::string hash = content_hash(bytes);
  const fs::path folder = folder_of(path);
  const std::string prefix = stem + ".broken-";
  const std::string suffix = "-" + hash + ext;

  // An earlier copy counts only when it is a regular file holding exactly these bytes: a link,
  // a folder or other content that happens to share the name's hash is passed over.
  if (DIR* dir = ::opendir(folder.c_str())) {
    std::optional<fs::path> found;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view entry_name(entry->d_name);
      if (entry_name.size() >= prefix.size() + suffix.size() && entry_name.starts_with(prefix) &&
          entry_name.ends_with(suffix) && holds_exactly(folder / std::string(entry_name), bytes)) {
        found = folder / std::string(entry_name);
        break;
      }
    }
    ::closedir(dir);
    if (found) return found;
  }

  // The name of this second, or when something else holds it, the next free one with a count
  // before the hash (which keeps the pattern above), each created exclusively.
  const std::string stamp = utc_stamp(clock ? clock() : system_now());
  for (int attempt = 1; attempt <= kCopyAttempts; ++attempt) {
    const std::string count = attempt == 1 ? "" : "-" + std::to_string(attempt);
    const fs::path copy = folder / (prefix + stamp + count + suffix);
    Fd fd(::open(copy.c_str(), kNewFile, 0666));
    if (!fd.ok()) {
      if (errno == EEXIST) continue;
      return std::nullopt;
    }
    if (write_all(fd.get(), bytes) != 0 || full_flush(fd.get()) != 0 || fd.close() != 0) {
      fd.close();
      ::unlink(copy.c_str());
      return std::nullopt;
    }
    return copy;
  }
  return std::nullopt;
}

ambervane_base::Expected<void, IoError> write_atomic(const fs::path& path, std::string_view bytes) {
  const auto name = plain_name(path);
  if (!name) return unexpected(IoError{EINVAL, "no file name"});
  const auto parent = paths::parent_of(path);
  if (parent) {
    std::error_code ec;
    fs::create_directories(*parent, ec);
    if (ec) return unexpected(io_error(ec.value()));
  }
  const fs::path folder = parent.value_or(fs::path("."));

  // A leftover temporary file of an earlier process with the same id, or anything planted at the
  // name, is never opened: the next counter value is tried instead.
  fs::path temp;
  int fd_raw = -1;
  int open_error = 0;
  for (int attempt = 0; attempt < 64; ++attempt) {
    const std::uint32_t n = CALLS.fetch_add(1, std::memory_order_relaxed);
    temp = folder / (*name + "." + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp");
    fd_raw = ::open(temp.c_str(), kNewFile, 0666);
    if (fd_raw >= 0) break;
    open_error = errno;
    if (open_error != EEXIST) break;
  }
  if (fd_raw < 0) return unexpected(io_error(open_error));
  Fd fd(fd_raw);

  int err = write_all(fd.get(), bytes);
  if (err == 0) err = full_flush(fd.get());
  if (fd.close() != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return unexpected(io_error(err));
  }
  remove_stale_temporaries(folder, *name);
  if (parent) {
    Fd dir(::open(parent->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.ok()) full_flush(dir.get());
  }
  return {};
}

}  // namespace tessary_store::json
