/*
 * Table-driven unit tests for four helpers: version parsing and display, version ordering,
 * byte-size formatting in two languages, and the debug text of update problems. Each test walks a
 * fixed array of cases and tags every failed check with the input that caused it, so one run
 * reports all failing rows.
 */
#include "update/version.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "update/problem.h"
#include "update/text.h"

namespace tessary_update {
namespace {

using version::Version;

// The rows pin the parser's rules. Spaces and tabs around the text are trimmed, but a newline is
// not. Leading zeros vanish from the display. Each number must fit in 64 bits, so
// 18446744073709551615 parses and one more does not. A suffix after '-' may hold letters, digits,
// '-' and '.', even empty dot segments, but not '_', and it may not be empty. Any '+' part is
// rejected.
TEST(VersionParse, AcceptsAndNormalises) {
  struct Case {
    std::string text;
    std::optional<std::string> shown;  // none: does not parse
  };
  const Case cases[] = {
      {"1.2.3", "1.2.3"},
      {" 1.2.3\t", "1.2.3"},
      {"\t 01.02.003  ", "1.2.3"},
      {"1.2.3\n", std::nullopt},
      {"\xC2\xA0"
       "1.2.3",
       std::nullopt},  // a no-break space is not trimmed
      {"18446744073709551615.0.0", "18446744073709551615.0.0"},
      {"18446744073709551616.0.0", std::nullopt},
      {"0.0.99999999999999999999", std::nullopt},
      {"1.2.3-", std::nullopt},
      {"1.2.3-rc_1", std::nullopt},
      {"1.2.3-RC-1.x", "1.2.3-RC-1.x"},
      {"1.2.3-a..b", "1.2.3-a..b"},
      {"1.2.3-rc.1", "1.2.3-rc.1"},
      {"-1.2.3", std::nullopt},
      {"1..3", std::nullopt},
      {"1.2.3.", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"v1.2.3", std::nullopt},
      {"1.2.3+build", std::nullopt},
      {"1.2.3-rc+1", std::nullopt},
      {"+1.2.3", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"1.-2.3", std::nullopt},
      {"1. 2.3", std::nullopt},
      {"1.2.3 -rc", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto v = Version::parse(c.text);
    // ASSERT rather than EXPECT ends the test on a mismatch, so the dereference of shown below
    // only runs when both sides hold a value.
    ASSERT_EQ(v.has_value(), c.shown.has_value()) << "text: " << c.text;
    if (v) {
      EXPECT_EQ(v->display(), *c.shown) << "text: " << c.text;
    }
  }
}

// Numbers compare part by part as integers, so 1.10.0 is above 1.9.9. A pre-release sits below the
// release with the same numbers. Two pre-releases with the same numbers compare equal whatever
// their tags, as rc.2 against rc.1 and alpha against beta show.
TEST(VersionOrder, NumbersThenReleaseAbovePreRelease) {
  enum class Rel { Less, Equal, Greater };
  struct Case {
    const char* a;
    const char* b;
    Rel rel;
  };
  const Case cases[] = {
      {"1.10.0", "1.9.9", Rel::Greater},
      {"2.0.0-rc.1", "1.99.99", Rel::Greater},
      {"2.0.0-rc.1", "2.0.0", Rel::Less},
      {"2.0.0-rc.2", "2.0.0-rc.1", Rel::Equal},
      {"1.2.3-alpha", "1.2.3-beta", Rel::Equal},
      {"1.2.3", "01.2.3", Rel::Equal},
      {"0.1.8", "0.1.9", Rel::Less},
      {"1.0.0", "0.99.99", Rel::Greater},
      {"18446744073709551615.0.0", "18446744073709551614.9.9", Rel::Greater},
  };
  for (const auto& c : cases) {
    // Every row here must parse, or this dereference is invalid.
    const Version a = *Version::parse(c.a);
    const Version b = *Version::parse(c.b);
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    // Checking all the operators in both directions catches an operator that disagrees with the
    // others.
    EXPECT_EQ(a == b, c.rel == Rel::Equal);
    EXPECT_EQ(a != b, c.rel != Rel::Equal);
    EXPECT_EQ(a < b, c.rel == Rel::Less);
    EXPECT_EQ(a > b, c.rel == Rel::Greater);
    EXPECT_EQ(b < a, c.rel == Rel::Greater);
    EXPECT_EQ(a <= b, c.rel != Rel::Greater);
  }
}

TEST(FormatSize, UnitsDecimalsAndTies) {
  using text::Language;
  struct Case {
    std::uint64_t n;
    Language language;
    std::string expected;
  };
  // Units step by 1000, with 0, 0, 1 and 2 decimals for bytes, KB, MB and GB. The unit is picked
  // from the raw count before rounding. Ties round to even: 1250000 is 1.25 MB, shown as 1.2. GB
  // is the top unit, so the 64-bit maximum stays in GB. Ukrainian uses a comma and the same word
  // for 1 and 5 bytes.
  const Case cases[] = {
      {0, Language::English, "0 bytes"},
      {1, Language::English, "1 byte"},
      {999, Language::English, "999 bytes"},
      {1000, Language::English, "1 KB"},
      {2500, Language::English, "2 KB"},  // an exact tie goes to the even digit
      {3500, Language::English, "4 KB"},
      {999999, Language::English, "1000 KB"},  // the unit does not step up after rounding
      {1000000, Language::English, "1.0 MB"},
      {1250000, Language::English, "1.2 MB"},
      {1500000, Language::English, "1.5 MB"},
      {999999999, Language::English, "1000.0 MB"},
      {1000000000, Language::English, "1.00 GB"},
      {18446744073709551615u, Language::English, "18446744073.71 GB"},
      {1500000, Language::Ukrainian, "1,5 МБ"},
      {5, Language::Ukrainian, "5 байт"},
      {1, Language::Ukrainian, "1 байт"},
      {2500, Language::Ukrainian, "2 КБ"},
      {1234567890, Language::Ukrainian, "1,23 ГБ"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::format_size(c.n, c.language), c.expected) << c.n;
  }
}

TEST(ProblemDebug, NamesInOrderAndTheQuotedFolder) {
  using problem::Problem;
  using K = Problem::Kind;
  // ReadOnly is left out here because it carries a folder and is built through read_only below.
  const std::pair<K, const char*> names[] = {
      {K::Offline, "Offline"},           {K::Unreadable, "Unreadable"}, {K::Missing, "Missing"},
      {K::Interrupted, "Interrupted"},   {K::Damaged, "Damaged"},       {K::Disk, "Disk"},
      {K::Unpacked, "Unpacked"},         {K::Signature, "Signature"},   {K::NotBundle, "NotBundle"},
      {K::Translocated, "Translocated"}, {K::Unsigned, "Unsigned"},
  };
  for (const auto& [kind, name] : names) EXPECT_EQ(problem::debug(Problem{kind}), name);
  // Declaration order is part of the interface.
  EXPECT_EQ(static_cast<int>(K::Offline), 0);
  EXPECT_EQ(static_cast<int>(K::ReadOnly), 10);
  EXPECT_EQ(static_cast<int>(K::Unsigned), 11);
  EXPECT_EQ(problem::debug(Problem::read_only("/Applications")), "ReadOnly(\"/Applications\")");
  // Quotes and the newline inside the folder come out as backslash escapes.
  EXPECT_EQ(problem::debug(Problem::read_only("/a \"b\"\n")), "ReadOnly(\"/a \\\"b\\\"\\n\")");
}

}  // namespace
}  // namespace tessary_update
