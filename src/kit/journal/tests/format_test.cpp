/*
 * Checks the pure text helpers the journal writes with. log_line gives a tab-separated daily-log
 * line with a one-decimal uptime; event_line gives a JSON event. Further cases cover the file
 * names and the pruning filter, the level parser, and sys's machine texts.
 */
#include "journal/format.h"

#include <gtest/gtest.h>

#include <cmath>

#include "journal/journal.h"
#include "journal/sys.h"

namespace tessary_journal::format {
namespace {

using tessary_log::Level;

// Fields not named stay zero, so the time prints as 12:03:04.
constexpr LocalTime kNoon{.hour = 12, .minute = 3, .second = 4};

TEST(LogLine, MessageAndDetailLayout) {
  struct Case {
    const char* what;
    const char* message;
    std::optional<std::string_view> detail;
    const char* want;
  };
  // Tabs and line feeds in the message become spaces. A one-line detail follows after a tab. A
  // multi-line detail goes on indented lines of its own, with trailing blank lines removed.
  const Case cases[] = {
      {"no detail", "claude: signed in", std::nullopt, "12:03:04\t1.5\tinfo\tclaude: signed in\n"},
      {"detail on one line", "day file not saved", "disk full",
       "12:03:04\t1.5\tinfo\tday file not saved\tdisk full\n"},
      {"empty detail", "only", "", "12:03:04\t1.5\tinfo\tonly\t\n"},
      {"detail lines indented, trailing line feed gone", "first", "second\n",
       "12:03:04\t1.5\tinfo\tfirst\n    second\n"},
      {"several detail lines, trailing blanks gone", "m", "a\nb \n\n  ",
       "12:03:04\t1.5\tinfo\tm\n    a\n    b\n"},
      {"tabs and line feeds in the message", "a\tb\nc", std::nullopt,
       "12:03:04\t1.5\tinfo\ta b c\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(log_line(kNoon, "info", c.message, c.detail, 1.5), c.want);
  }
  // The uptime keeps one decimal: 12.34 gives 12.3.
  EXPECT_EQ(log_line({.second = 9}, "warn", "x", std::nullopt, 12.34), "00:00:09\t12.3\twarn\tx\n");
  // A half tenth rounds away from zero, as in the event line.
  EXPECT_EQ(log_line({.second = 9}, "warn", "x", std::nullopt, 0.25), "00:00:09\t0.3\twarn\tx\n");
}

TEST(EventLine, Fields) {
  // An uptime of zero still prints ".0".
  EXPECT_EQ(event_line("start", "0.1.8", std::string_view("Linux 6.1.0"), 0.0),
            "{\"t\":0.0,\"k\":\"start\",\"n\":\"0.1.8\",\"v\":\"Linux 6.1.0\"}\n");
  // Without a detail, the "v" key is left out, while an empty detail still writes "v":"".
  EXPECT_EQ(event_line("exit", "", std::nullopt, 12.34),
            "{\"t\":12.3,\"k\":\"exit\",\"n\":\"\"}\n");
  EXPECT_EQ(event_line("info", "a\tb", std::string_view(""), 0.25),
            "{\"t\":0.3,\"k\":\"info\",\"n\":\"a\\tb\",\"v\":\"\"}\n");
  // A NaN uptime is written as JSON null.
  EXPECT_EQ(event_line("panic", "p", std::nullopt, std::nan("")),
            "{\"t\":null,\"k\":\"panic\",\"n\":\"p\"}\n");
}

TEST(EventLine, DetailCutAtTwoThousandScalars) {
  std::string detail;
  for (int i = 0; i < 2001; ++i) detail += "\xC3\xA9";  // é
  const std::string line = event_line("panic", "p", std::string_view(detail), 1.0);
  // The first 4000 bytes hold 2000 of the 2001 two-byte pieces, so the cut falls on a whole piece.
  const std::string want_v = "\"v\":\"" + detail.substr(0, 4000) + "\"}";
  EXPECT_NE(line.find(want_v), std::string::npos);
}

TEST(Names, FilesAndHead) {
  // The daily name lowercases the application name and pads month and day to two digits.
  EXPECT_EQ(daily_log_name("Ambervane", 2026, 3, 9), "ambervane-2026-03-09.log");
  EXPECT_EQ(session_file_name(1773064707123, 0xab), "session-1773064707123-000000ab.jsonl");
  // The session name pads the first number to 13 digits and the second to 8 hexadecimal digits.
  EXPECT_EQ(session_file_name(5, 0xdeadbeef), "session-0000000000005-deadbeef.jsonl");
  // The head line's start time is written in UTC with a Z suffix.
  EXPECT_EQ(head_line(1773064707, "0.1.8"),
            "{\"start\":\"2026-03-09T13:58:27Z\",\"version\":\"0.1.8\"}\n");
}

TEST(Names, OnlyTheJournalsOwnFilesArePruned) {
  // Only exact shapes count: the lowercase name, a dash, a padded date and nothing after ".log",
  // or session- with digits and hexadecimal. The marker and panic.json are never pruned.
  const std::pair<const char*, bool> cases[] = {
      {"ambervane-2026-03-09.log", true},
      {"session-1773064707123-000000ab.jsonl", true},
      {".log", false},
      {"notes.log", false},
      {"other-2026-03-09.log", false},
      {"ambervane-2026-3-9.log", false},
      {"ambervane-2026-03-09.log.bak", false},
      {"session-notes.jsonl", false},
      {"session-1773064707123-XYZ.jsonl", false},
      {"export.jsonl", false},
      {"running", false},
      {"panic.json", false},
  };
  for (const auto& [file, own] : cases) {
    SCOPED_TRACE(file);
    EXPECT_EQ(is_own_file(file, "Ambervane"), own);
  }
}

TEST(Level, Names) {
  // Names are matched without regard to case, after trimming surrounding whitespace. An inner
  // space or an empty text gives none.
  const std::pair<const char*, std::optional<Level>> cases[] = {
      {" DEBUG ", Level::Debug}, {"trace", Level::Trace}, {"Off", Level::Off},
      {"\twarn\n", Level::Warn}, {"error", Level::Error}, {"INFO", Level::Info},
      {"verbose", std::nullopt}, {"", std::nullopt},      {"de bug", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_level(text), want);
  }
  EXPECT_EQ(level_from_env(std::nullopt), std::nullopt);
  EXPECT_EQ(level_from_env(" DEBUG "), Level::Debug);
}

TEST(Machine, TextsFromTheSystem) {
  EXPECT_EQ(sys::os_text("Linux", "6.1.0-18-amd64"), "Linux 6.1.0");
  // An empty release still leaves the space after the system name.
  EXPECT_EQ(sys::os_text("Linux", ""), "Linux ");
  EXPECT_EQ(sys::cpu_brand("processor\t: 0\nmodel name\t: Example CPU @ 3.0GHz \nflags\t: x\n"),
            "Example CPU @ 3.0GHz");
  EXPECT_EQ(sys::cpu_brand("processor\t: 0\n"), "");
  EXPECT_EQ(sys::sysctl_string("kern.osproductversion"), std::nullopt);
  // The architecture is fixed text, not read from the system.
  EXPECT_EQ(sys::system().arch, "x86_64");
}

}  // namespace
}  // namespace tessary_journal::format
