/*
 * Checks the day-file format, which holds two budget records, one for Claude and one for Codex.
 * write turns a Days pair into fixed indented JSON text, and read_text parses text back into Days
 * or returns an error message. The tests cover the exact layout, lossless round trips, the cap on
 * kept history, how non-finite figures are written, and the other forms accepted on reading. They
 * also check that a mismatch in any part rejects the whole file with one fixed message, while text
 * that is not JSON keeps the parser's own message.
 */
#include "core/day_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "budget_print.h"
#include "core/budget.h"

namespace ambervane_core::day_file {
namespace {

using budget::Day;
using budget::Days;
using budget::Past;

// A record with every field set away from its default, used as the reference value in several
// tests.
Day sample_day() {
  Day d;
  d.day = "2025-03-12";
  d.baseline = 40;
  d.carry = 0;
  d.week_resets_at = 1742169600;
  d.last_week = 52.5;
  d.days = 7;
  d.warned = true;
  d.plan_days = 3;
  d.past = {{"2025-03-11", 30, 32.25}};
  return d;
}

// The smallest sound record, as text, for building files below.
constexpr const char* kBare = R"({"day":"2025-03-12","baseline":1,"carry":0,"last_week":2})";

// Floating fields are written with the shortest text that reads back to the same double and always
// with a decimal point, so 40 becomes 40.0 and 0.1 + 0.2 becomes 0.30000000000000004. Integers are
// written plainly, an absent reset is written as null, and two-space indentation nests each level.
TEST(DayFile, WritesTheExactLayout) {
  Day codex;
  codex.day = "2025-03-12";
  codex.baseline = 0.1 + 0.2;
  codex.carry = -1.5;
  codex.last_week = 100;
  codex.days = 4294967295U;
  codex.plan_days = 0;
  EXPECT_EQ(write(Days{sample_day(), codex}),
            R"({
  "claude": {
    "day": "2025-03-12",
    "baseline": 40.0,
    "carry": 0.0,
    "week_resets_at": 1742169600,
    "last_week": 52.5,
    "days": 7,
    "warned": true,
    "plan_days": 3,
    "past": [
      {
        "day": "2025-03-11",
        "used": 30.0,
        "budget": 32.25
      }
    ]
  },
  "codex": {
    "day": "2025-03-12",
    "baseline": 0.30000000000000004,
    "carry": -1.5,
    "week_resets_at": null,
    "last_week": 100.0,
    "days": 4294967295,
    "warned": false,
    "plan_days": 0,
    "past": []
  }
})");
  // An empty Days still writes both keys, each one as null.
  EXPECT_EQ(write(Days{}), "{\n  \"claude\": null,\n  \"codex\": null\n}");
}

// Extreme integers, a tiny double, an escaped and non-ASCII day text, and each one-sided pair must
// all read back equal to what was written.
TEST(DayFile, WrittenTextReadsBackEqual) {
  Day odd = sample_day();
  odd.day = "not \"a\" date \\ \u00E9\n";
  odd.baseline = 1e-300;
  odd.last_week = 123456789.123456789;
  odd.week_resets_at = std::numeric_limits<std::int64_t>::min();
  odd.days = std::numeric_limits<std::uint32_t>::max();
  odd.plan_days = std::numeric_limits<std::uint32_t>::max();
  // The sample's one past day and 13 more: as many as a record keeps.
  for (int i = 0; i < 13; ++i) odd.past.push_back(Past{std::to_string(i), i / 3.0, -i * 7.1});
  Day huge_reset = sample_day();
  huge_reset.week_resets_at = std::numeric_limits<std::int64_t>::max();
  const Days cases[] = {
      {}, {sample_day(), std::nullopt}, {std::nullopt, sample_day()}, {odd, huge_reset}};
  for (const Days& days : cases) {
    const auto back = read_text(write(days));
    // The error text is streamed only when the read fails, so a failure shows the reader's own
    // message.
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, days);
  }
}

// Forty entries go in and the most recent budget::kMaxPast come out. The expected first day of 26
// and last of 39 make that cap 14 entries, counted back from the end.
TEST(DayFile, AnOverlongHistoryKeepsItsMostRecentDays) {
  Day day = sample_day();
  day.past.clear();
  for (int i = 0; i < 40; ++i) day.past.push_back(Past{std::to_string(i), 1.0, 2.0});
  const auto back = read_text(write(Days{day, std::nullopt}));
  ASSERT_TRUE(back) << back.error();
  ASSERT_TRUE(back->claude);
  ASSERT_EQ(back->claude->past.size(), budget::kMaxPast);
  EXPECT_EQ(back->claude->past.front().day, "26");
  EXPECT_EQ(back->claude->past.back().day, "39");
}

// NaN becomes 0.0, and an infinity becomes the largest finite double of the same sign, in the
// record fields and in its history alike. The other record in the same file reads back unchanged.
TEST(DayFile, NonFiniteFiguresStillGiveAReadableFile) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kMaxFloat = std::numeric_limits<double>::max();
  Day odd = sample_day();
  odd.baseline = std::nan("");
  odd.carry = -kInf;
  odd.last_week = kInf;
  odd.past = {{"2025-03-11", kInf, std::nan("")}};
  const auto back = read_text(write(Days{sample_day(), odd}));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->claude, sample_day());
  ASSERT_TRUE(back->codex);
  EXPECT_EQ(back->codex->baseline, 0.0);
  EXPECT_EQ(back->codex->carry, -kMaxFloat);
  EXPECT_EQ(back->codex->last_week, kMaxFloat);
  EXPECT_EQ(back->codex->past, (std::vector<Past>{{"2025-03-11", kMaxFloat, 0.0}}));
}

// day, baseline, carry and last_week are required. Omitted fields take the defaults of a default
// Day, and a null reset is the same as an absent one. An array record lists the nine fields in
// written order, and each history entry may be an object or a three-element array of day, used and
// budget. A lone record is read as the Claude record, and unknown members are skipped, even one
// named claude inside a lone record.
TEST(DayFile, ReadsEveryForm) {
  Day bare;
  bare.day = "2025-03-12";
  bare.baseline = 1;
  bare.last_week = 2;  // and the defaults: 7 days, not warned, position 0, no history

  Day full = bare;
  full.week_resets_at = -5;
  full.days = 30;
  full.warned = true;
  full.plan_days = 2;
  full.past = {{"2025-03-11", 3, 4.5}, {"2025-03-10", 0, 0}};

  const std::string bare_text = kBare;
  struct Case {
    const char* name;
    std::string text;
    Days days;
  } cases[] = {
      {"null", "null", {}},
      {"empty object", "{}", {}},
      {"single bare record", bare_text, {bare, std::nullopt}},
      {"two keys", R"({"claude":)" + bare_text + R"(,"codex":)" + bare_text + "}", {bare, bare}},
      {"codex only", R"({"codex":)" + bare_text + "}", {std::nullopt, bare}},
      {"nulls", R"({"claude":null,"codex":null})", {}},
      {"unknown members",
       R"({"claude":null,"other":[1,{"x":2}],"codex":)" + bare_text + "}",
       {std::nullopt, bare}},
      {"single record with unknown members",
       R"({"day":"2025-03-12","baseline":1.0,"carry":0,)"
       R"("last_week":2,"claude":5,"note":"x"})",
       {bare, std::nullopt}},
      {"all fields",
       R"({"day":"2025-03-12","baseline":1,"carry":0,"week_resets_at":-5,"last_week":2,)"
       R"("days":30,"warned":true,"plan_days":2,"past":[{"day":"2025-03-11","used":3,)"
       R"("budget":4.5,"extra":null},["2025-03-10",0,0.0]]})",
       {full, std::nullopt}},
      {"null reset",
       R"({"day":"2025-03-12","baseline":1,"carry":0,"week_resets_at":null,)"
       R"("last_week":2})",
       {bare, std::nullopt}},
      {"array record",
       R"(["2025-03-12",1,0,-5,2,30,true,2,[["2025-03-11",3,4.5],)"
       R"({"day":"2025-03-10","used":0,"budget":0}]])",
       {full, std::nullopt}},
      {"array record in the two-key form",
       R"({"codex":["2025-03-12",1,0,null,2,7,false,0,[]]})",
       {std::nullopt, bare}},
  };
  for (const auto& c : cases) {
    const auto got = read_text(c.text);
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    EXPECT_EQ(*got, c.days) << c.name;
  }
}

// A lone record written back takes the two-key form with codex null, and that text reads back to
// the same Days.
TEST(DayFile, SingleRecordIsWrittenBackInTheTwoKeyForm) {
  const auto got = read_text(kBare);
  ASSERT_TRUE(got);
  const std::string text = write(*got);
  EXPECT_NE(text.find("\"codex\": null"), std::string::npos);
  EXPECT_EQ(read_text(text), got);
}

// Every case must fail with the same fixed message, whatever part is wrong. The cases include a
// wrong type, a missing required field, and an integer that is out of range or written with a
// fraction such as 7.0. They also include null where a value is required, an array of the wrong
// length, and a key repeated at any level.
TEST(DayFile, AnyMismatchBreaksTheWholeFile) {
  const std::string bare = kBare;
  // A sound Claude record beside a broken Codex record: the file as a whole is broken.
  const auto with_codex = [&](const std::string& codex) {
    return R"({"claude":)" + bare + R"(,"codex":)" + codex + "}";
  };
  // Builds a record from the four required fields plus the given members, so repeating one of
  // those four here makes a duplicate key.
  const auto day_with = [](const std::string& members) {
    return R"({"day":"2025-03-12","baseline":1,"carry":0,"last_week":2,)" + members + "}";
  };
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"codex missing carry", with_codex(R"({"day":"2025-03-12","baseline":1,"last_week":2})")},
      {"codex missing day", with_codex(R"({"baseline":1,"carry":0,"last_week":2})")},
      {"codex not a record", with_codex("7")},
      {"claude a string", R"({"claude":"2025-03-12"})"},
      {"a number", "12"},
      {"a string", "\"day\""},
      {"true", "true"},
      {"empty array", "[]"},
      {"short array record", R"(["2025-03-12",1,0,null,2,7,false,0])"},
      {"long array record", R"(["2025-03-12",1,0,null,2,7,false,0,[],1])"},
      {"day a number", with_codex(R"({"day":20250312,"baseline":1,"carry":0,"last_week":2})")},
      {"baseline a string",
       with_codex(R"({"day":"2025-03-12","baseline":"1","carry":0,"last_week":2})")},
      {"baseline null",
       with_codex(R"({"day":"2025-03-12","baseline":null,"carry":0,"last_week":2})")},
      {"negative days", with_codex(day_with(R"("days":-1)"))},
      {"days beyond 32 bits", with_codex(day_with(R"("days":4294967296)"))},
      {"days with a fraction", with_codex(day_with(R"("days":7.0)"))},
      {"days null", with_codex(day_with(R"("days":null)"))},
      {"plan_days negative", with_codex(day_with(R"("plan_days":-3)"))},
      {"reset with a fraction", with_codex(day_with(R"("week_resets_at":1.5)"))},
      {"reset beyond 64 bits", with_codex(day_with(R"("week_resets_at":9223372036854775808)"))},
      {"reset a string", with_codex(day_with(R"("week_resets_at":"1742169600")"))},
      {"warned a number", with_codex(day_with(R"("warned":1)"))},
      {"warned null", with_codex(day_with(R"("warned":null)"))},
      {"past an object", with_codex(day_with(R"("past":{})"))},
      {"past null", with_codex(day_with(R"("past":null)"))},
      {"past entry missing budget",
       with_codex(day_with(R"("past":[{"day":"2025-03-11","used":1}])"))},
      {"past entry short array", with_codex(day_with(R"("past":[["2025-03-11",1]])"))},
      {"past entry a number", with_codex(day_with(R"("past":[1])"))},
      {"duplicate top-level key", R"({"claude":null,"claude":null})"},
      {"duplicate record key", with_codex(day_with(R"("carry":0)"))},
      {"duplicate key in the single form", day_with(R"("day":"2025-03-13")")},
      {"duplicate key in a past entry",
       with_codex(day_with(R"("past":[{"day":"a","used":1,"used":2,"budget":3}])"))},
  };
  for (const auto& c : cases) {
    const auto got = read_text(c.text);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), "data did not match any variant of untagged enum File") << c.name;
  }
}

// Text that does not parse as JSON, including a second value after the first, gives a non-empty
// message other than kMismatch.
TEST(DayFile, TextThatIsNotJsonKeepsTheParserMessage) {
  for (const char* text : {"", "{", R"({"claude":})", "{} {}", "nul"}) {
    const auto got = read_text(text);
    ASSERT_FALSE(got) << text;
    EXPECT_NE(got.error(), kMismatch) << text;
    EXPECT_FALSE(got.error().empty()) << text;
  }
}

}  // namespace
}  // namespace ambervane_core::day_file
