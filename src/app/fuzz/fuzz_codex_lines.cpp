// Any bytes as the app-server's output on its way into the application: split into lines the
// way the output reader does, with the bytes arriving in pieces cut where the input says, then
// each line handed to a conversation as the Codex thread does.
//
// The input starts with a few header bytes (missing ones read as zero):
//   cuts   low four bits: how many cut points follow; high four bits 0xA: a long run is put
//          into the body (rarely, as each such run costs megabytes)
//   stop   below 16: the line of that index is the last one taken (later ones are refused)
//   run    with 0xA: three bytes of position and one of length, near the line cap
//   cut    three bytes per cut point, each taken modulo the body's length plus one
// and the rest is the output.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/codex.h"
#include "base/json.h"
#include "core/codex.h"

namespace {

using ambervane::codex::Lines;
using Verdict = Lines::Verdict;

class Header {
 public:
  explicit Header(std::string_view bytes) : bytes_(bytes) {}
  std::uint32_t take(std::size_t n) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < n; ++k) {
      v <<= 8;
      if (!bytes_.empty()) {
        v |= static_cast<unsigned char>(bytes_.front());
        bytes_.remove_prefix(1);
      }
    }
    return v;
  }
  std::string_view rest() const { return bytes_; }

 private:
  std::string_view bytes_;
};

// Strict UTF-8, written apart from the reader's own decoder: no overlong forms, no surrogates,
// nothing past U+10FFFF.
bool utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (b < 0x80) {
      ++i;
      continue;
    }
    if (b >= 0xC2 && b <= 0xDF) {
      n = 2;
      cp = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 3;
      cp = b & 0x0Fu;
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 4;
      cp = b & 0x07u;
    } else {
      return false;
    }
    if (s.size() - i < n) return false;
    for (std::size_t k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3Fu);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n;
  }
  return true;
}

struct Run {
  std::vector<std::string> lines;
  Verdict verdict = Verdict::More;
  bool operator==(const Run&) const = default;
};

// The output read in the given pieces; the line of index `stop` is refused after being taken.
Run split(std::string_view body, const std::vector<std::size_t>& cuts, std::size_t stop) {
  Run run;
  Lines lines;
  const Lines::Emit emit = [&](std::string line) {
    run.lines.push_back(std::move(line));
    return run.lines.size() <= stop;
  };
  std::size_t from = 0;
  for (std::size_t to : cuts) {
    run.verdict = lines.feed(body.substr(from, to - from), emit);
    if (run.verdict != Verdict::More) return run;
    from = to;
  }
  run.verdict = lines.feed(body.substr(from), emit);
  if (run.verdict != Verdict::More) return run;
  run.verdict = lines.finish(emit);
  return run;
}

// What the reader should give, worked out on the whole output at once.
Run expected(std::string_view body, std::size_t stop) {
  Run run;
  std::size_t from = 0;
  while (from < body.size()) {
    const std::size_t nl = body.find('\n', from);
    std::string_view line = body.substr(from, nl == std::string_view::npos ? nl : nl - from);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() > Lines::kMaxLine || !utf8(line)) {
      run.verdict = Verdict::Bad;
      return run;
    }
    run.lines.emplace_back(line);
    if (run.lines.size() > stop) {
      run.verdict = Verdict::Gone;
      return run;
    }
    if (nl == std::string_view::npos) break;
    from = nl + 1;
  }
  return run;
}

void check_usage(const ambervane_core::usage::Usage& u) {
  if (u.days == 0 || !std::isfinite(u.week.used)) __builtin_trap();
  if (u.session && !std::isfinite(u.session->used)) __builtin_trap();
}

// One line as the Codex thread reads it, and as the message reader sees it on its own.
void check_line(ambervane::codex::Conversation& talk, std::string_view line,
                ambervane::codex::Clock::time_point now, bool& failed) {
  namespace core = ambervane_core::codex;
  constexpr std::int64_t kWall = 1742000000;
  if (const auto incoming = core::parse(line)) {
    if (const auto* r = std::get_if<core::Response>(&*incoming)) {
      if (const auto u = core::limits(r->result, kWall)) check_usage(*u);
      (void)core::signed_in(r->result);
    } else if (const auto* n = std::get_if<core::Notification>(&*incoming)) {
      if (const auto u = core::limits(n->params, kWall)) check_usage(*u);
    }
  }
  if (failed) return;  // the owner stops the child at a failure: nothing more is read
  const auto step = talk.line(line, now, kWall);
  for (const auto& report : step.reports) {
    if (report.limits) check_usage(*report.limits);
  }
  for (const auto& sent : step.send) {
    if (sent.find('\n') != std::string::npos) __builtin_trap();
    if (!ambervane_base::json::parse(sent)) __builtin_trap();
  }
  if (step.failure) {
    if (step.failure->empty()) __builtin_trap();
    failed = true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Header header(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::uint32_t flags = header.take(1);
  const std::uint32_t stop_byte = header.take(1);
  const std::size_t stop = stop_byte < 16 ? stop_byte : SIZE_MAX;
  const bool long_run = (flags & 0xF0u) == 0xA0u;
  std::uint32_t run_at = 0;
  std::uint32_t run_length = 0;
  if (long_run) {
    run_at = header.take(3);
    run_length = header.take(1);
  }
  std::vector<std::uint32_t> raw_cuts;
  for (std::uint32_t k = 0; k < (flags & 0x0Fu); ++k) raw_cuts.push_back(header.take(3));

  std::string body(header.rest());
  if (long_run) {
    // A run of 'x' whose length lies within 16 bytes of the line cap either way.
    const std::size_t length = Lines::kMaxLine - 16 + (run_length & 0x1Fu);
    body.insert(run_at % (body.size() + 1), std::string(length, 'x'));
  }
  std::vector<std::size_t> cuts;
  for (const std::uint32_t c : raw_cuts) cuts.push_back(c % (body.size() + 1));
  std::sort(cuts.begin(), cuts.end());

  // Where the bytes were cut changes nothing: the reader gives what the plain reading of the
  // whole output gives. A long run is read once only, in the pieces the input chose.
  const Run want = expected(body, stop);
  if (!(split(body, cuts, stop) == want)) __builtin_trap();
  if (!long_run) {
    if (!(split(body, {}, stop) == want)) __builtin_trap();
    if (body.size() < 512) {
      std::vector<std::size_t> every(body.size());
      for (std::size_t k = 0; k < every.size(); ++k) every[k] = k;
      if (!(split(body, every, stop) == want)) __builtin_trap();
    }
    for (const auto& line : want.lines) {
      if (line.find('\n') != std::string::npos || line.size() > Lines::kMaxLine || !utf8(line))
        __builtin_trap();
    }
  }

  ambervane::codex::Memory memory;
  ambervane::codex::Conversation talk(memory, "1.0.0", {});
  const auto now = ambervane::codex::Clock::time_point{} + std::chrono::hours(1);
  (void)talk.begin(now);
  bool failed = false;
  for (const auto& line : want.lines) {
    if (line.size() > 65536) continue;  // the long runs are there for the splitter only
    check_line(talk, line, now, failed);
  }
  return 0;
}
