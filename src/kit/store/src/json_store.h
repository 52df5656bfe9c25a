// JSON files read tolerantly and written atomically. A missing file gives the default record; an
// unreadable or broken one gives the default and a problem for the caller's log, and a broken
// file's bytes are first copied aside so that the next save cannot lose them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/expected.h"
#include "base/json.h"

namespace tessary_store::json {

namespace fs = std::filesystem;

// The file could not be read: the system's description of the error.
struct Unreadable {
  std::string text;
  bool operator==(const Unreadable&) const = default;
};

// The file does not hold a valid record: why, and where its bytes were copied (none when no copy
// was made: an empty or blank file, or a copy that failed).
struct Broken {
  std::string reason;
  std::optional<fs::path> backup;
  bool operator==(const Broken&) const = default;
};

using Problem = std::variant<Unreadable, Broken>;

// The debug form for log lines: Unreadable("...") or
// Broken(Broken { reason: "...", backup: Some("...") }).
std::string debug(const Problem& problem);

// An I/O failure: the system's error number (EINVAL for our own checks) and its text.
struct IoError {
  int code = 0;
  std::string text;
  bool operator==(const IoError&) const = default;
};

// "Permission denied (os error 13)".
IoError io_error(int code);

// The clock that dates a set-aside copy.
using Clock = std::function<std::chrono::system_clock::time_point()>;
std::chrono::system_clock::time_point system_now();

// What a file held: its value (with the duplicate-key flag), or why it cannot be used. A missing
// file is neither: both are empty.
struct Loaded {
  std::optional<ambervane_base::json::Parsed> parsed;
  std::optional<Problem> problem;
  std::string bytes;  // the file's bytes as read
};

// The most a reader takes from a file: far above any real file of ours, low enough that a huge
// or endless file cannot exhaust memory.
inline constexpr std::size_t kMaxFileBytes = 4u << 20;

// Why a file was not read: an errno, or one of our own refusals.
struct ReadError {
  int code = 0;      // errno; 0 when `text` says why
  std::string text;  // set for our own refusals
};

// The whole of a regular file (or a link to one) of at most kMaxFileBytes, as bytes. The open
// never blocks (a FIFO planted at the name) and never takes a controlling terminal. ENOENT is
// reported as such so that the caller can tell "missing"; a folder gives EISDIR; any other kind
// of file and a file over the cap give a text of our own, before a single byte is read.
ambervane_base::Expected<std::string, ReadError> read_bytes(const fs::path& path);

// Reads and parses one JSON value tolerantly (see the header comment). A leading UTF-8
// byte-order mark is skipped. Only a regular file (or a link to one) of at most kMaxFileBytes is
// read; anything else is unreadable, at once and without a copy set aside.
Loaded load(const fs::path& path, const Clock& clock = system_now);

// Makes a broken reading out of a value that parsed but is not a valid record: its bytes are
// copied aside like those of a file that does not parse.
Broken broken_record(const fs::path& path, std::string_view bytes, std::string reason,
                     const Clock& clock = system_now);

template <class T>
struct Read {
  T record;
  std::optional<Problem> problem;
};

// Reads a record: `decode` turns the parsed value into the record or an error text. A value with a
// key given twice, or one that `decode` refuses, is a broken record.
template <class T, class Decode>
Read<T> read(const fs::path& path, Decode&& decode, T fallback = T{},
             const Clock& clock = system_now) {
  Loaded loaded = load(path, clock);
  if (loaded.problem) return Read<T>{std::move(fallback), std::move(loaded.problem)};
  if (!loaded.parsed) return Read<T>{std::move(fallback), std::nullopt};
  if (loaded.parsed->duplicate_keys) {
    return Read<T>{std::move(fallback),
                   Problem(broken_record(path, loaded.bytes, "duplicate key", clock))};
  }
  ambervane_base::Expected<T, std::string> decoded = decode(loaded.parsed->value);
  if (!decoded) {
    return Read<T>{std::move(fallback),
                   Problem(broken_record(path, loaded.bytes, std::move(decoded).error(), clock))};
  }
  return Read<T>{std::move(decoded).value(), std::nullopt};
}

// Copies a broken file's bytes beside it as <stem>.broken-YYYYMMDD-HHMMSS-<hash><ext>; the same
// content is never copied twice (the earlier copy's path is returned). None when no copy exists.
std::optional<fs::path> put_aside(const fs::path& path, std::string_view bytes,
                                  const Clock& clock = system_now);

// The eight lower-case hex digits that name a copy of these bytes.
std::string content_hash(std::string_view bytes);

// Every atomic write of the process takes the next value (wrapping).
inline std::atomic<std::uint32_t> CALLS{0};

// Writes the bytes to a temporary file beside `path`, flushes it to the device, renames it over
// `path` and flushes the folder. On error the previous content stays and no temporary file
// remains.
ambervane_base::Expected<void, IoError> write_atomic(const fs::path& path, std::string_view bytes);

}  // namespace tessary_store::json
