// Pure formatting of the journal's lines and file names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "log/log.h"

namespace tessary_journal::format {

// A local date and time of day, broken down.
struct LocalTime {
  std::int32_t year = 1970;
  std::uint32_t month = 1;
  std::uint32_t day = 1;
  std::uint32_t hour = 0;
  std::uint32_t minute = 0;
  std::uint32_t second = 0;
  bool operator==(const LocalTime&) const = default;
};

// Longest event detail, in Unicode scalar values.
inline constexpr std::size_t kMaxDetail = 2000;

// One daily-log line with its line feed: "HH:MM:SS<tab>12.3<tab>kind<tab>message" and the detail
// part (a tab and the detail, or indented lines when the detail holds line feeds).
std::string log_line(const LocalTime& time, std::string_view kind, std::string_view message,
                     const std::optional<std::string_view>& detail, double uptime);

// One session event line with its line feed: {"t":12.3,"k":...,"n":...,"v":...}.
std::string event_line(std::string_view kind, std::string_view message,
                       const std::optional<std::string_view>& detail, double uptime);

// The session file's head line with its line feed: {"start":"...Z","version":"..."}.
std::string head_line(std::int64_t unix_secs, std::string_view version);

// Seconds since open rounded to tenths, halves away from zero.
double tenths(double uptime);

// "ambervane-2026-03-09.log".
std::string daily_log_name(std::string_view name, std::int32_t year, std::uint32_t month,
                           std::uint32_t day);

// "session-" + milliseconds zero-padded to 13 digits + "-" + 8 hex digits + ".jsonl".
std::string session_file_name(std::int64_t unix_millis, std::uint32_t tag);

// Whether a folder entry is one the journal itself names (a daily log of `name` or a session
// event file); pruning touches nothing else.
bool is_own_file(std::string_view file, std::string_view name);

// "off", "error", "warn", "info", "debug", "trace" in any letter case, blanks around ignored.
std::optional<tessary_log::Level> parse_level(std::string_view text);

// "error", "warn", "info", "debug", "trace".
std::string_view kind_of(tessary_log::Level level);

}  // namespace tessary_journal::format
