/*
 * Tests the shared helpers against fixed cases: strict calendar-day parsing and shifting, float
 * text, debug quoting, UTF-8 repair, trimming and case mapping, JSON parse limits and writer
 * layouts, and saturating arithmetic. Several cases round-trip, formatting what was parsed or
 * parsing what was written, so both directions must agree.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/dates.h"
#include "base/json.h"
#include "base/saturate.h"
#include "base/text.h"

namespace ambervane_base {
namespace {

TEST(Dates, ParsesOnlyStrictCalendarDays) {
  // Only the exact YYYY-MM-DD form of a real date passes: no missing zero, sign, other separator
  // or surrounding space, and year 0000 is accepted.
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"2025-03-14", true},   {"2024-02-29", true},   {"2025-02-29", false}, {"2025-3-14", false},
      {" 2025-03-14", false}, {"2025-03-14 ", false}, {"2025/03/14", false}, {"+025-03-14", false},
      {"2025-13-01", false},  {"2025-00-10", false},  {"", false},           {"0000-01-01", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dates::parse_day(c.text).has_value(), c.ok) << c.text;
    if (c.ok) {
      // Each accepted text must also format back to itself.
      EXPECT_EQ(dates::format_day(*dates::parse_day(c.text)), c.text);
    }
  }
}

TEST(Dates, WeekdayAndShift) {
  const auto d = *dates::parse_day("2025-03-14");  // a Friday
  // Weekday indexes count Monday as 0, so Friday is 4 and the Monday three days later is 0.
  EXPECT_EQ(dates::weekday_index(d), 4u);
  EXPECT_EQ(dates::format_day(dates::shift_days(d, 3)), "2025-03-17");
  EXPECT_EQ(dates::weekday_index(dates::shift_days(d, 3)), 0u);
  EXPECT_EQ(dates::format_day(dates::shift_days(d, -14)), "2025-02-28");
  EXPECT_EQ(dates::days_between(d, dates::shift_days(d, -14)), -14);
  // Huge shifts saturate instead of wrapping.
  const auto far = dates::shift_days(d, std::numeric_limits<std::int64_t>::max());
  // The result of shifting by the int64 maximum must still be ok() and lie past year 9999.
  EXPECT_TRUE(far.ok());
  EXPECT_GT(static_cast<int>(far.year()), 9999);
}

TEST(Text, FloatTextIsShortestWithPointZero) {
  EXPECT_EQ(text::float_text(12.0), "12.0");
  EXPECT_EQ(text::float_text(0.1), "0.1");
  EXPECT_EQ(text::float_text(-0.0), "-0.0");
  EXPECT_EQ(text::float_text(33.333333333333336), "33.333333333333336");
  EXPECT_EQ(text::float_text(1e21), "1e21");
  EXPECT_EQ(text::float_text(NAN), "NaN");
}

TEST(Text, QuotedEscapesControlAndInvalidBytes) {
  EXPECT_EQ(text::quoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(text::quoted("x\ny\t\x1b"), "\"x\\ny\\t\\u{1b}\"");
  EXPECT_EQ(text::quoted("\xff"), "\"\\x{ff}\"");
  EXPECT_EQ(text::quoted("É"), "\"É\"");
  EXPECT_EQ(text::debug(std::optional<std::int64_t>{}), "None");
  EXPECT_EQ(text::debug(std::optional<std::string>{"pro"}), "Some(\"pro\")");
}

TEST(Text, ValidUtf8ReplacesEachMaximalIllFormedPart) {
  struct Case {
    std::string in, want;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"/usr/bin/caf\xC3\xA9", "/usr/bin/caf\xC3\xA9"},
      {"/a\xFF/b", "/a" + r + "/b"},
      {"/a\xE2\x82/b", "/a" + r + "/b"},  // a truncated sequence is one part
      {"\xC0\xAF", r + r},                // overlong: two parts
      {"\xED\xA0\x80", r + r + r},        // a surrogate
      {"\xF0\x9F\x98", r},                // truncated at the end
      {"a\xC3", "a" + r},                 // a lead byte alone at the end
      {"\xE2\x82"
       "A",
       r + "A"},                            // the part ends before an ASCII letter
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF: every byte a part
      {"\xFF\xFE", r + r},
  };
  for (const auto& c : cases) EXPECT_EQ(text::valid_utf8(c.in), c.want) << c.in;
}

TEST(Text, TrimAndUpperFirst) {
  EXPECT_EQ(text::trim("  team \u3000"), "team");
  EXPECT_EQ(text::trim("\u00a0x\u2003"), "x");
  EXPECT_EQ(text::trim("   "), "");
  EXPECT_EQ(text::trim("\xff "), "\xff");
  EXPECT_EQ(text::upper_first("équipe"), "Équipe");
  EXPECT_EQ(text::upper_first("ßa"), "SSa");
  EXPECT_EQ(text::upper_first(""), "");
  EXPECT_EQ(text::ascii_lower("ÉQUIPE Ab"), "Équipe ab");
}

TEST(Text, HexLowerWritesTwoDigitsABytePaddedWithZero) {
  const unsigned char bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(text::hex_lower(bytes), "000fa0ff");
  EXPECT_EQ(text::hex_lower({}), "");
}

TEST(Json, ParseErrorsNeverQuoteInput) {
  // Each input holds the word "secret" where the library would quote it; every message must omit
  // it and still carry a byte offset, even for empty input.
  const char* inputs[] = {"{\"token\": secret}", "secret-token", "{\"a\":", "[1,]", "\"\xff\"", ""};
  for (const char* in : inputs) {
    auto r = json::parse(in);
    ASSERT_FALSE(r.has_value()) << in;
    EXPECT_EQ(r.error().message.find("secret"), std::string::npos) << r.error().message;
    EXPECT_NE(r.error().message.find("byte"), std::string::npos) << r.error().message;
  }
}

TEST(Json, DepthLimitAndDuplicates) {
  // 100000 opening brackets fail at the 513th with the depth message, before the missing closers
  // matter.
  std::string deep(100000, '[');
  auto r = json::parse(deep);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "nesting too deep");
  // A repeated "c" inside one object sets the flag, while the same key in two sibling objects does
  // not.
  auto dup = json::parse(R"({"a":1,"b":{"c":1,"c":2}})");
  ASSERT_TRUE(dup.has_value());
  EXPECT_TRUE(dup->duplicate_keys);
  auto same = json::parse(R"({"a":{"c":1},"b":{"c":2}})");
  ASSERT_TRUE(same.has_value());
  EXPECT_FALSE(same->duplicate_keys);
}

TEST(Json, WriterLayouts) {
  // Members and items go on their own lines, indented two spaces per level, with keys in the order
  // given, and the empty array stays "[]".
  json::Writer pretty(json::Writer::Layout::Pretty);
  pretty.begin_object().key("claude").begin_object().key("day").string("2025-03-14");
  pretty.key("baseline").number(12.0).key("past").begin_array().end_array().end_object();
  pretty.key("codex").null().end_object();
  EXPECT_EQ(pretty.text(),
            "{\n  \"claude\": {\n    \"day\": \"2025-03-14\",\n    \"baseline\": 12.0,\n"
            "    \"past\": []\n  },\n  \"codex\": null\n}");

  auto v = json::parse(R"({"z":1,"a":[true,1.5,"q\"\n"],"m":{}})");
  ASSERT_TRUE(v.has_value());
  // dump_compact writes keys sorted and keeps 1.5 in its shortest form.
  EXPECT_EQ(json::dump_compact(v->value), R"({"a":[true,1.5,"q\"\n"],"m":{},"z":1})");
  EXPECT_EQ(json::number(INFINITY), "null");

  // Invalid UTF-8 in a string comes out valid, one U+FFFD for each ill-formed part.
  json::Writer compact(json::Writer::Layout::Compact);
  // E2 82 is cut short by the newline and becomes one U+FFFD, the newline is escaped, and FF
  // becomes another U+FFFD.
  compact.string("a\xE2\x82\x0A\xFF");
  EXPECT_EQ(compact.text(), "\"a\xEF\xBF\xBD\\n\xEF\xBF\xBD\"");
}

TEST(Json, NumberForms) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {12.0, "12.0"},
      {-1.5, "-1.5"},
      {0.30000000000000004, "0.30000000000000004"},
      {123456.789, "123456.789"},
      {1e6, "1000000.0"},
      {1.5e12, "1500000000000.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.25e20, "1.25e20"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {-0.000012, "-0.000012"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
  };
  // Each form must also parse back to the identical double. 1e15 still has its point within 16
  // digits and stays plain, while 1e16 switches to an exponent; on the small side 0.00001 stays
  // plain and 1e-6 does not. In the free-form case below, 1e2 is read as a float and prints
  // "100.0", while 7 stays an integer.
  for (const auto& c : cases) {
    EXPECT_EQ(json::number(c.v), c.text) << c.text;
    const auto back = json::parse(json::number(c.v));
    ASSERT_TRUE(back.has_value()) << c.text;
    EXPECT_EQ(back->value.get<double>(), c.v) << c.text;
  }
  EXPECT_EQ(json::number(NAN), "null");
  EXPECT_EQ(json::number(-INFINITY), "null");
  // Floats inside free-form values take the same form.
  EXPECT_EQ(json::dump_compact(json::parse(R"({"a":1.7e12,"b":1e2,"c":7})")->value),
            R"({"a":1700000000000.0,"b":100.0,"c":7})");
}

TEST(Saturate, ClampsInsteadOfWrapping) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(sat::add<std::int64_t>(kMax, 1), kMax);
  EXPECT_EQ(sat::add<std::int64_t>(kMin, -1), kMin);
  // kMax / 2 times 3 overflows and clamps to kMax; with a negative factor the signs differ and the
  // result clamps to kMin.
  EXPECT_EQ(sat::mul<std::int64_t>(kMax / 2, 3), kMax);
  EXPECT_EQ(sat::mul<std::int64_t>(kMax / 2, -3), kMin);
  // Unsigned subtraction below zero stops at 0, and 2^40 narrowed to 32 bits gives the largest
  // uint32.
  EXPECT_EQ(sat::sub<std::uint32_t>(1u, 2u), 0u);
  EXPECT_EQ((sat::clamp_to<std::uint32_t>(std::int64_t{1} << 40)), 0xFFFFFFFFu);
  EXPECT_EQ(sat::clamp_i64(1e300), kMax);
  EXPECT_EQ(sat::clamp_i64(NAN), 0);
}

}  // namespace
}  // namespace ambervane_base
