/*
 * Turns journal entries into text: tab-separated daily-log lines, JSON lines for session events,
 * the session head line, and the names of both kinds of file. Log lines and event lines round
 * uptime through the same tenths function, so one entry shows the same figure in both files.
 * is_own_file recognises the name shapes that daily_log_name and session_file_name produce, which
 * confines pruning to them. parse_level turns a level name into a Level.
 */
#include "journal/format.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "base/json.h"
#include "base/text.h"

namespace tessary_journal::format {

namespace {

namespace text = ambervane_base::text;

// The text without trailing (Unicode) white space.
std::string_view trim_end(std::string_view s) {
  const std::string_view trimmed = text::trim(s);
  if (trimmed.empty()) return {};
  // The trimmed view points into s, so s is cut where that view ends; text that is all white space
  // gives an empty view.
  return s.substr(0, static_cast<std::size_t>(trimmed.data() + trimmed.size() - s.data()));
}

// The first `n` Unicode scalar values (an invalid byte counts as one).
std::string_view first_scalars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size() && count < n; ++count) {
    char32_t cp = 0;
    std::size_t len = 0;
    // An invalid byte advances by one, so the loop always moves forward; a two-byte letter counts
    // as one scalar.
    i += text::decode_utf8(s, i, cp, len) ? len : 1;
  }
  return s.substr(0, i);
}

bool all_digits(std::string_view s, bool hex) {
  for (const char c : s) {
    const bool digit = c >= '0' && c <= '9';
    const bool letter = hex && c >= 'a' && c <= 'f';
    if (!digit && !letter) return false;
  }
  return true;
}

}  // namespace

double tenths(double uptime) {
  // std::round takes halves away from zero: 12.25 gives 122.5, which rounds to 123, and so 12.3.
  return std::round(uptime * 10.0) / 10.0;
}

std::string log_line(const LocalTime& time, std::string_view kind, std::string_view message,
                     const std::optional<std::string_view>& detail, double uptime) {
  char head[64];
  // Rounded like the event's "t" (halves away from zero), so both lines show the same figure.
  std::snprintf(head, sizeof head, "%02u:%02u:%02u\t%.1f\t", time.hour, time.minute, time.second,
                tenths(uptime));
  std::string out;
  out.reserve(64 + kind.size() + message.size() + (detail ? detail->size() + 16 : 0));
  out += head;
  out += kind;
  out += '\t';
  // Tabs and line feeds in the message become spaces, so the head of each entry stays one
  // tab-separated line.
  for (const char c : message) out += (c == '\t' || c == '\n') ? ' ' : c;
  if (detail) {
    // A one-line detail follows a tab; a multi-line one loses its trailing white space and goes on
    // lines indented by four spaces, so "a\nb" becomes "\n    a\n    b".
    if (detail->find('\n') == std::string_view::npos) {
      out += '\t';
      out += *detail;
    } else {
      out += "\n    ";
      for (const char c : trim_end(*detail)) {
        out += c;
        if (c == '\n') out += "    ";
      }
    }
  }
  out += '\n';
  return out;
}

std::string event_line(std::string_view kind, std::string_view message,
                       const std::optional<std::string_view>& detail, double uptime) {
  std::string out = "{\"t\":";
  out += ambervane_base::json::number(tenths(uptime));
  out += ",\"k\":";
  out += ambervane_base::json::quote(kind);
  out += ",\"n\":";
  out += ambervane_base::json::quote(message);
  if (detail) {
    out += ",\"v\":";
    // Only the event's detail is cut to kMaxDetail scalars; the daily log keeps it whole.
    out += ambervane_base::json::quote(first_scalars(*detail, kMaxDetail));
  }
  out += "}\n";
  return out;
}

std::string head_line(std::int64_t unix_secs, std::string_view version) {
  using namespace std::chrono;
  // Negative times clamp to the epoch; the day floor and hh_mm_ss give the UTC date and time of
  // day.
  const sys_seconds t{seconds{unix_secs < 0 ? 0 : unix_secs}};
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{t - day};
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  std::string out = "{\"start\":";
  out += ambervane_base::json::quote(stamp);
  out += ",\"version\":";
  out += ambervane_base::json::quote(version);
  out += "}\n";
  return out;
}

std::string daily_log_name(std::string_view name, std::int32_t year, std::uint32_t month,
                           std::uint32_t day) {
  char date[48];
  std::snprintf(date, sizeof date, "-%04d-%02u-%02u.log", year, month, day);
  // Lowercased, matching the lowercase name that is_own_file compares against.
  return text::ascii_lower(name) + date;
}

std::string session_file_name(std::int64_t unix_millis, std::uint32_t tag) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "session-%013lld-%08x.jsonl",
                static_cast<long long>(unix_millis < 0 ? 0 : unix_millis), tag);
  return buf;
}

bool is_own_file(std::string_view file, std::string_view name) {
  // session-<13 or more digits>-<8 hex>.jsonl
  static constexpr std::string_view kSession = "session-";
  static constexpr std::string_view kJsonl = ".jsonl";
  if (file.starts_with(kSession) && file.ends_with(kJsonl)) {
    std::string_view mid = file.substr(kSession.size());
    mid.remove_suffix(kJsonl.size());
    const auto dash = mid.rfind('-');
    // At least 13 decimal digits before the last dash and exactly eight lowercase hex digits after
    // it; uppercase hex does not match.
    return dash != std::string_view::npos && dash >= 13 && all_digits(mid.substr(0, dash), false) &&
           mid.size() - dash - 1 == 8 && all_digits(mid.substr(dash + 1), true);
  }
  // <name>-YYYY-MM-DD.log
  const std::string lower = text::ascii_lower(name);
  if (!file.starts_with(lower) || !file.ends_with(".log")) return false;
  // What lies between the name and ".log" must be "-YYYY-MM-DD": 11 characters with dashes at
  // positions 0, 5 and 8.
  const std::string_view date = file.substr(lower.size(), file.size() - lower.size() - 4);
  return date.size() == 11 && date[0] == '-' && date[5] == '-' && date[8] == '-' &&
         all_digits(date.substr(1, 4), false) && all_digits(date.substr(6, 2), false) &&
         all_digits(date.substr(9, 2), false);
}

std::optional<tessary_log::Level> parse_level(std::string_view value) {
  // Trimmed and lowercased first, so " INFO\n" parses like "info".
  return tessary_log::level_of(text::ascii_lower(text::trim(value)));
}

std::string_view kind_of(tessary_log::Level level) {
  return tessary_log::level_kind(level);
}

}  // namespace tessary_journal::format
