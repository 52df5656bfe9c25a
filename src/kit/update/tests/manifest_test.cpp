/*
 * Tests Manifest::read, which parses a reply body and checks it against a Build, collecting every
 * broken rule as a message, and to_text, which writes a manifest back. with builds each case from
 * one valid member list by replacing or removing a single member, so a case changes only what it
 * names; problems_of turns a read into its message list, empty on success.
 */
#include "update/manifest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessary_update::manifest {
namespace {

using ::testing::ElementsAre;

// Sixty-four lowercase hex digits, a valid sha256 value.
const std::string kSha(64, 'a');

// A valid manifest with one member replaced (or removed when `value` is empty).
std::string with(const std::string& key, const std::string& value) {
  ambervane_base::json::Value v = ambervane_base::json::Value::object();
  // A nullptr default marks the member whose text is built from kSha.
  const std::pair<const char*, const char*> members[] = {
      {"schema", "1"},
      {"platform", "\"macos\""},
      {"target", "\"prod\""},
      {"version", "\"0.2.0\""},
      {"file", "\"Ambervane-0.2.0.dmg\""},
      {"size", "1234"},
      {"sha256", nullptr},
      {"released", "\"2026-12-01\""},
      {"notes", "{\"en\":[\"Faster.\"],\"uk\":[\"Швидше.\"]}"},
  };
  std::string out = "{";
  bool first = true;
  for (const auto& [k, def] : members) {
    std::string text = def == nullptr ? "\"" + kSha + "\"" : def;
    // No member is named "", so with("", "") is the unchanged manifest; a value may also carry
    // text past its member, such as "0,\"size\":7", to add a repeated key or an extra member.
    if (k == key) {
      if (value.empty()) continue;
      text = value;
    }
    if (!first) out += ",";
    first = false;
    out += "\"" + std::string(k) + "\":" + text;
  }
  return out + "}";
}

std::vector<std::string> problems_of(const std::string& text) {
  auto read = Manifest::read(text, Build{});
  if (read) return {};
  return read.error();
}

TEST(ManifestRead, ValidManifestReadsEveryMember) {
  auto m = Manifest::read(with("", ""), Build{});
  ASSERT_TRUE(m) << m.error().front();
  EXPECT_EQ(m->schema, 1u);
  EXPECT_EQ(m->platform, "macos");
  EXPECT_EQ(m->target, "prod");
  EXPECT_EQ(m->version, "0.2.0");
  EXPECT_EQ(m->file, "Ambervane-0.2.0.dmg");
  EXPECT_EQ(m->size, 1234u);
  EXPECT_EQ(m->sha256, kSha);
  EXPECT_EQ(m->released, "2026-12-01");
  EXPECT_THAT(m->notes.en, ElementsAre("Faster."));
  EXPECT_THAT(m->notes.uk, ElementsAre("Швидше."));
}

TEST(ManifestRead, ProblemListsInRuleOrder) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> none;
  const std::vector<std::string> file{"file is not a plain file name"};
  const std::vector<std::string> size{"size is not a positive integer"};
  const std::vector<std::string> sha{"sha256 is not 64 lowercase hex digits"};
  // A body that is not JSON, or not an object, gives only that one message; otherwise every broken
  // rule adds one message in a fixed order, schema, platform, target, version, file, size, sha256,
  // then notes. One BOM at the very start and trailing whitespace are accepted, while a second BOM
  // or a blank before it is not. A file name must be non-empty, without slash, backslash, ".." or
  // a leading dot or dash; size must be a whole number from 1 to 18446744073709551615.
  const std::vector<Case> cases = {
      {"empty body", "", {"not JSON"}},
      {"blank body", " \n", {"not JSON"}},
      {"second value", with("", "") + " {}", {"not JSON"}},
      {"trailing junk", with("", "") + "x", {"not JSON"}},
      {"trailing blanks", with("", "") + " \t\r\n", none},
      {"bom", "\xEF\xBB\xBF" + with("", ""), none},
      {"two boms", "\xEF\xBB\xBF\xEF\xBB\xBF" + with("", ""), {"not JSON"}},
      {"bom inside", " \xEF\xBB\xBF" + with("", ""), {"not JSON"}},
      {"truncated", with("", "").substr(0, 40), {"not JSON"}},
      {"not utf-8", with("released", "\"\xFF\""), {"not JSON"}},
      {"deeply nested", std::string(100000, '['), {"not JSON"}},
      {"array", "[]", {"not a JSON object"}},
      {"string", "\"x\"", {"not a JSON object"}},
      {"empty object",
       "{}",
       {"schema is not 1", "platform is not macos", "built for another target than prod",
        "version does not parse", "file is not a plain file name", "size is not a positive integer",
        "sha256 is not 64 lowercase hex digits"}},
      {"schema 2 and linux",
       "{\"schema\":2,\"platform\":\"linux\",\"target\":\"prod\",\"version\":\"1.0.0\","
       "\"file\":\"a\",\"size\":1,\"sha256\":\"" +
           kSha + "\"}",
       {"schema is not 1", "platform is not macos"}},
      {"schema 1.0", with("schema", "1.0"), {"schema is not 1"}},
      {"schema text", with("schema", "\"1\""), {"schema is not 1"}},
      {"platform case", with("platform", "\"MacOS\""), {"platform is not macos"}},
      {"platform blank", with("platform", "\"macos \""), {"platform is not macos"}},
      {"target", with("target", "\"beta\""), {"built for another target than prod"}},
      {"version bad", with("version", "\"1.2\""), {"version does not parse"}},
      {"version number", with("version", "1"), {"version does not parse"}},
      {"version blanks", with("version", "\" 1.2.3 \""), none},
      {"file slash", with("file", "\"a/b.dmg\""), file},
      {"file dot", with("file", "\".hidden\""), file},
      {"file dash", with("file", "\"-x\""), file},
      {"file dotdot", with("file", "\"a..b\""), file},
      {"file empty", with("file", "\"\""), file},
      {"file backslash", with("file", "\"a\\\\b\""), file},
      {"file plain", with("file", "\"9_a-b.c.dmg\""), none},
      {"size 0", with("size", "0"), size},
      {"size -1", with("size", "-1"), size},
      {"size 1.5", with("size", "1.5"), size},
      {"size exp", with("size", "1e3"), size},
      {"size too big", with("size", "18446744073709551616"), size},
      {"size max", with("size", "18446744073709551615"), none},
      {"size 1", with("size", "1"), none},
      {"sha upper", with("sha256", "\"A" + kSha.substr(1) + "\""), sha},
      {"sha 63", with("sha256", "\"" + kSha.substr(1) + "\""), sha},
      {"sha 65", with("sha256", "\"a" + kSha + "\""), sha},
      {"notes array", with("notes", "[]"), {"notes is not an object"}},
      {"notes null", with("notes", "null"), {"notes is not an object"}},
      {"notes en number",
       with("notes", "{\"en\":[\"a\",1]}"),
       {"notes.en is not a list of strings"}},
      {"notes en null", with("notes", "{\"en\":null}"), {"notes.en is not a list of strings"}},
      {"notes both bad",
       with("notes", "{\"uk\":{},\"en\":\"x\"}"),
       {"notes.en is not a list of strings", "notes.uk is not a list of strings"}},
      {"notes empty", with("notes", "{}"), none},
      {"notes absent", with("notes", ""), none},
      {"released number", with("released", "5"), {"invalid type: integer, expected a string"}},
      {"released null", with("released", "null"), {"invalid type: null, expected a string"}},
      {"released absent", with("released", ""), none},
      {"extra member", with("notes", "{},\"extra\":[1,2]"), none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(problems_of(c.text), c.expected) << c.name;
  }
}

TEST(ManifestRead, RepeatedKeyTakesItsLastValue) {
  // Of two "size" members the later one counts: 0 then 7 reads as 7, and 7 then 0 fails on size.
  auto m = Manifest::read(with("size", "0,\"size\":7"), Build{});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->size, 7u);
  EXPECT_EQ(problems_of(with("size", "7,\"size\":0")),
            std::vector<std::string>{"size is not a positive integer"});
}

TEST(ManifestRead, ChecksAgainstTheGivenBuild) {
  // Platform and target are checked against the given Build, and the messages name its values,
  // "linux" and "beta".
  const Build other{"linux", "beta"};
  EXPECT_EQ(
      Manifest::read(with("", ""), other).error(),
      (std::vector<std::string>{"platform is not linux", "built for another target than beta"}));
}

// Notes are trimmed of Unicode spaces too (U+00A0 and U+2003 here) and blank lines dropped; a
// missing released or missing notes read as empty; the version is stored as written, " 1.2.3 ",
// although it is trimmed for the parse check.
TEST(ManifestRead, NotesComeBackCleanedAndMissingPartsEmpty) {
  auto m = Manifest::read(
      with("notes", "{\"en\":[\"  one \",\"\",\" \\t\",\"\\u00a0two\\u2003\"],\"uk\":[]}"),
      Build{});
  ASSERT_TRUE(m);
  EXPECT_THAT(m->notes.en, ElementsAre("one", "two"));
  EXPECT_TRUE(m->notes.uk.empty());

  auto bare = Manifest::read(with("released", ""), Build{});
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->released, "");

  auto no_notes = Manifest::read(with("notes", ""), Build{});
  ASSERT_TRUE(no_notes);
  EXPECT_TRUE(no_notes->notes.en.empty());
  EXPECT_TRUE(no_notes->notes.uk.empty());

  auto spaced = Manifest::read(with("version", "\" 1.2.3 \""), Build{});
  ASSERT_TRUE(spaced);
  EXPECT_EQ(spaced->version, " 1.2.3 ");
}

// Members are written in sorted key order, and both note lists appear even when the input had only
// "uk".
TEST(ManifestWrite, NineMembersInKeyOrderAndReadsBack) {
  auto m = Manifest::read(with("notes", "{\"uk\":[\"Так\"]}"), Build{});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->to_text(),
            "{\"file\":\"Ambervane-0.2.0.dmg\",\"notes\":{\"en\":[],\"uk\":[\"Так\"]},"
            "\"platform\":\"macos\",\"released\":\"2026-12-01\",\"schema\":1,\"sha256\":\"" +
                kSha + "\",\"size\":1234,\"target\":\"prod\",\"version\":\"0.2.0\"}");
  auto again = Manifest::read(m->to_text(), Build{});
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *m);
}

}  // namespace
}  // namespace tessary_update::manifest
