/*
 * Feeds the response head into a ResponseHead one line at a time. It counts every line against the
 * byte cap and resets the state at each status line, so only the final answer's status and headers
 * remain. The head is marked done at the blank line after a status of 200 or more. Headers are
 * stored with lower-case names and checked values.
 */
#include "net/head.h"

#include <algorithm>

namespace tessary_net::client {

namespace {

// Also strips a trailing CR and LF, because each line arrives with its line ending still on it.
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

bool printable(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b >= 32 && b <= 126) || b == '\t';
  });
}

HeadStep take_head_line(ResponseHead& h, std::string_view line) {
  h.head_bytes += line.size();
  // The count includes the line ending. The line that crosses the cap is refused even though every
  // earlier line was taken.
  if (h.head_bytes > kHeadCap) return HeadStep::TooLarge;
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim (1xx) answer's headers are dropped.
    h.head.clear();
    h.location_printable.reset();
    h.status = 0;
    const auto sp = line.find(' ');
    // "HTTP/1.1 204 No Content" has its space at 8, so the digits at 9 to 11 give 204. With no
    // space, or fewer than three characters after it, the status stays 0 and the later blank line
    // never ends the head.
    if (sp != std::string_view::npos && sp + 4 <= line.size()) {
      std::uint16_t code = 0;
      for (std::size_t i = sp + 1; i < sp + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') return HeadStep::BadStatus;
        code = static_cast<std::uint16_t>(code * 10 + (line[i] - '0'));
      }
      h.status = code;
    }
    return HeadStep::Taken;
  }
  if (line == "\r\n" || line == "\n") {
    // The blank line after a 1xx answer does not end the head; the next status line starts over.
    if (h.status >= 200) h.head_done = true;
    return HeadStep::Taken;
  }
  // Folded continuation lines and lines without a colon are skipped without being stored.
  if (line.empty() || line.front() == ' ' || line.front() == '\t') return HeadStep::Taken;
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return HeadStep::Taken;
  std::string name(line.substr(0, colon));
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const std::string_view value = trim_ows(line.substr(colon + 1));
  const bool ok = printable(value);
  // Only the first location header sets this; later ones leave it as it is.
  if (name == "location" && !h.location_printable) h.location_printable = ok;
  // A value that is not printable is still stored, as the empty text, so the header's presence
  // stays visible.
  h.head.emplace_back(std::move(name), ok ? std::string(value) : std::string());
  return HeadStep::Taken;
}

}  // namespace tessary_net::client
