/*
 * Tests the update check end to end on texts: which configured site bases are usable and the URLs
 * built from them, the verdict answer gives for an HTTP reply and the running version, the
 * releases listed by changes, and the exact text and readers of the Offer and Record files.
 * manifest_text builds the replies, and sample takes its manifest from a Newer answer, so later
 * tests start from a manifest that has already been validated and cleaned.
 */
#include "update/check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "update/record.h"

namespace tessary_update::check {
namespace {

using problem::Problem;
using ::testing::ElementsAre;

// Sixty-four lowercase hex digits, the form a manifest's sha256 must have.
const std::string kSha(64, 'b');

// A valid manifest of size 10 for A.dmg; its English notes hold " new " and an empty line so tests
// can see them cleaned to one "new". The default platform matches the default Build, which the
// "linux" cases rely on.
std::string manifest_text(const std::string& version, const std::string& platform = "macos") {
  return "{\"schema\":1,\"platform\":\"" + platform + "\",\"target\":\"prod\",\"version\":\"" +
         version + "\",\"file\":\"A.dmg\",\"size\":10,\"sha256\":\"" + kSha +
         "\",\"notes\":{\"en\":[\" new \",\"\"]}}";
}

TEST(SiteConfigured, FormsThatAreAndAreNotUsable) {
  struct Case {
    std::string text;
    std::optional<std::string> base;
  };
  // Surrounding blanks, line breaks and trailing slashes are dropped; the scheme must be lowercase
  // http or https with a non-empty host; blanks, tabs, backslashes, control characters (including
  // U+0085), a no-break space and bytes that are not UTF-8 anywhere refuse the text.
  const Case cases[] = {
      {"https://a.invalid/ambervane", "https://a.invalid/ambervane"},
      {"  https://a.invalid/ambervane// \n", "https://a.invalid/ambervane"},
      {"http://h:8080", "http://h:8080"},
      {"https://h?x", "https://h?x"},
      {"https://", std::nullopt},
      {"https:///path", std::nullopt},
      {"https://:443/x", std::nullopt},
      {"https://a b/x", std::nullopt},
      {"https://a/b\tc", std::nullopt},
      {"https://a\\b", std::nullopt},
      {"https://a/\x01", std::nullopt},
      {"https://a/\xC2\x85x", std::nullopt},  // U+0085, a control character
      {"https://a/\xC2\xA0x", std::nullopt},  // a no-break space inside
      {"https://a/\xFF", std::nullopt},
      {"HTTPS://a/x", std::nullopt},
      {"ftp://a/x", std::nullopt},
      {"a.invalid/ambervane", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto site = Site::configured(c.text);
    // ASSERT ends the test at the first mismatch, so site-> is only used when a base was expected.
    ASSERT_EQ(site.has_value(), c.base.has_value()) << c.text;
    if (site) {
      EXPECT_EQ(site->base(), *c.base);
    }
  }
  // The built-in default: 27 characters, its path /ambervane.
  EXPECT_EQ(std::string("https://a.invalid/ambervane").size(), 27u);
}

TEST(SiteUrls, ManifestAndDownload) {
  const Site site = *Site::configured("https://h.example/ambervane/");
  // The base's trailing slash was dropped, so "/downloads/" joins without a double slash; Build{}
  // supplies "macos" for the manifest name.
  EXPECT_EQ(site.manifest_url(Build{}), "https://h.example/ambervane/downloads/latest-macos.json");
  EXPECT_EQ(site.download_url("A.dmg"), "https://h.example/ambervane/downloads/A.dmg");
  // make takes any text, even without a scheme, and still trims the blanks and the trailing slash:
  // " x/ " becomes "x".
  EXPECT_EQ(Site::make(" x/ ").base(), "x");
}

TEST(Answer, VerdictsOverReplyAndRunningVersion) {
  enum class V { Newer, Current, Offline, Unreadable };
  struct Case {
    std::string name;
    std::optional<Reply> reply;
    std::string current;
    V verdict;
  };
  // Only a 200 reply is read as a manifest; 404 counts as nothing published (Current), any other
  // status, even 201 with a good body, is Unreadable, and no reply at all is Offline. Versions
  // compare by Version order, so "0.1.8" beats "0.1.8-rc.1" while "0.1.8-rc.2" against
  // "0.1.8-rc.1" is Current because pre-release texts are never compared; an unparsable running
  // version "dev" makes the answer Unreadable.
  const std::vector<Case> cases = {
      {"no reply", std::nullopt, "0.1.8", V::Offline},
      {"404", Reply{404, "not here"}, "0.1.8", V::Current},
      {"500", Reply{500, manifest_text("9.0.0")}, "0.1.8", V::Unreadable},
      {"503", Reply{503, ""}, "0.1.8", V::Unreadable},
      {"304", Reply{304, ""}, "0.1.8", V::Unreadable},
      {"302", Reply{302, ""}, "0.1.8", V::Unreadable},
      {"201", Reply{201, manifest_text("9.0.0")}, "0.1.8", V::Unreadable},
      {"same", Reply{200, manifest_text("0.1.8")}, "0.1.8", V::Current},
      {"lower", Reply{200, manifest_text("0.1.7")}, "0.1.8", V::Current},
      {"higher", Reply{200, manifest_text("0.1.9")}, "0.1.8", V::Newer},
      {"release over its pre", Reply{200, manifest_text("0.1.8")}, "0.1.8-rc.1", V::Newer},
      {"pre of a higher", Reply{200, manifest_text("0.2.0-beta")}, "0.1.8", V::Newer},
      {"pre of the same", Reply{200, manifest_text("0.1.8-rc.2")}, "0.1.8-rc.1", V::Current},
      {"invalid manifest", Reply{200, "{}"}, "0.1.8", V::Unreadable},
      {"other platform", Reply{200, manifest_text("9.0.0", "linux")}, "0.1.8", V::Unreadable},
      {"not json", Reply{200, "<html>"}, "0.1.8", V::Unreadable},
      {"current unparsable", Reply{200, manifest_text("9.0.0")}, "dev", V::Unreadable},
  };
  for (const auto& c : cases) {
    const Answer a = answer(c.reply, Build{}, c.current);
    switch (c.verdict) {
      case V::Newer:
        ASSERT_TRUE(std::holds_alternative<Newer>(a)) << c.name;
        break;
      case V::Current:
        EXPECT_TRUE(std::holds_alternative<Current>(a)) << c.name;
        break;
      case V::Offline:
        // The expected Problem carries only its kind, so the comparison holds only if the verdict
        // adds nothing else.
        EXPECT_EQ(a, Answer(Problem{Problem::Kind::Offline})) << c.name;
        break;
      case V::Unreadable:
        EXPECT_EQ(a, Answer(Problem{Problem::Kind::Unreadable})) << c.name;
        break;
    }
  }
  const Answer newer = answer(Reply{200, manifest_text("0.2.0")}, Build{}, "0.1.8");
  EXPECT_EQ(std::get<Newer>(newer).manifest.version, "0.2.0");
  // " new " is trimmed and the empty note dropped, leaving one line.
  EXPECT_THAT(std::get<Newer>(newer).manifest.notes.en, ElementsAre("new"));
}

Manifest sample() {
  return std::get<Newer>(answer(Reply{200, manifest_text("0.2.0")}, Build{}, "0.1.8")).manifest;
}

TEST(Changes, ExactlyTheOfferedReleaseWithCleanedNotes) {
  Manifest m = sample();
  m.released = "today";
  m.notes.uk = {"  так  ", " "};
  // The Ukrainian "  так  " is trimmed and the blank " " dropped; released is passed through as it
  // stands.
  EXPECT_THAT(changes(m), ElementsAre(Release{"0.2.0", "today", Notes{{"new"}, {"так"}}}));
}

TEST(OfferFile, ExactTextAndRoundTrip) {
  const Manifest m = sample();
  const Offer offer{m, changes(m)};
  // Keys come out sorted at every level, and the manifest is written with "released":"" and
  // "uk":[] even though the reply carried neither.
  const std::string expected =
      "{\"changes\":[{\"notes\":{\"en\":[\"new\"],\"uk\":[]},\"released\":\"\",\"version\":"
      "\"0.2.0\"}],\"manifest\":{\"file\":\"A.dmg\",\"notes\":{\"en\":[\"new\"],\"uk\":[]},"
      "\"platform\":\"macos\",\"released\":\"\",\"schema\":1,\"sha256\":\"" +
      kSha + "\",\"size\":10,\"target\":\"prod\",\"version\":\"0.2.0\"}}";
  EXPECT_EQ(offer.to_text(), expected);
  EXPECT_EQ(ambervane_base::json::dump_compact(offer.to_value()), expected);
  // Reading the written text back gives an Offer equal to the one written.
  EXPECT_EQ(Offer::from_text(expected, Build{}), offer);
}

TEST(OfferFile, ReadersRefuseWhatIsNotAValidOffer) {
  const Manifest m = sample();
  const std::string manifest = m.to_text();
  const std::string good = Offer{m, changes(m)}.to_text();
  struct Case {
    std::string name;
    std::string text;
    bool reads;
  };
  // This reader accepts one trailing line break but refuses a leading BOM. A release is an object
  // with a string version (date and notes optional) or an array of three values, while two values
  // are refused; the manifest inside is validated again, so a foreign platform or a size beyond 64
  // bits makes the whole offer unreadable.
  const std::vector<Case> cases = {
      {"good", good, true},
      {"trailing line break", good + "\n", true},
      {"bom", "\xEF\xBB\xBF" + good, false},
      {"empty", "", false},
      {"truncated", good.substr(0, good.size() - 1), false},
      {"not utf-8", "{\"changes\":[],\"x\":\"\xC3\",\"manifest\":" + manifest + "}", false},
      {"deeply nested", std::string(5000, '[') + std::string(5000, ']'), false},
      {"array", "[]", false},
      {"no changes", "{\"manifest\":" + manifest + "}", false},
      {"changes null", "{\"changes\":null,\"manifest\":" + manifest + "}", false},
      {"changes empty", "{\"changes\":[],\"manifest\":" + manifest + "}", true},
      {"no manifest", "{\"changes\":[]}", false},
      {"manifest of another platform",
       "{\"changes\":[],\"manifest\":" + manifest_text("0.2.0", "linux") + "}", false},
      {"release without date or notes",
       "{\"changes\":[{\"version\":\"0.2.0\"}],\"manifest\":" + manifest + "}", true},
      {"release as three values",
       "{\"changes\":[[\"0.2.0\",\"d\",{}]],\"manifest\":" + manifest + "}", true},
      {"release as two values", "{\"changes\":[[\"0.2.0\",\"d\"]],\"manifest\":" + manifest + "}",
       false},
      {"release without version", "{\"changes\":[{}],\"manifest\":" + manifest + "}", false},
      {"release version number", "{\"changes\":[{\"version\":2}],\"manifest\":" + manifest + "}",
       false},
      {"release notes wrong",
       "{\"changes\":[{\"version\":\"1\",\"notes\":{\"en\":[3]}}],\"manifest\":" + manifest + "}",
       false},
      {"size too large for its field",
       "{\"changes\":[],\"manifest\":" +
           std::string(manifest).replace(manifest.find("\"size\":10"), 9,
                                         "\"size\":99999999999999999999") +
           "}",
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Offer::from_text(c.text, Build{}).has_value(), c.reads) << c.name;
  }
}

TEST(OfferChangelog, ChosenLanguageElseTheOtherElseLeftOut) {
  const Offer offer{sample(),
                    {Release{"3", "", Notes{{"three"}, {"три"}}},
                     Release{"2", "", Notes{{}, {"два"}}}, Release{"1", "", Notes{}}}};
  using L = text::Language;
  using Log = std::vector<std::pair<std::string, std::vector<std::string>>>;
  // Release "1" has notes in neither language and is left out; "2" has only Ukrainian notes, so
  // the English log falls back to them.
  EXPECT_EQ(offer.changelog(L::English), (Log{{"3", {"three"}}, {"2", {"два"}}}));
  EXPECT_EQ(offer.changelog(L::Ukrainian), (Log{{"3", {"три"}}, {"2", {"два"}}}));
  EXPECT_TRUE((Offer{sample(), {}}).changelog(L::English).empty());
}

TEST(RecordFile, ExactText) {
  using record::Record;
  // The leading zero does not survive: the record writes the skipped version through display as
  // "1.2.3-rc.1".
  const auto v = version::Version::parse("01.2.3-rc.1");
  struct Case {
    Record record;
    std::string text;
  };
  // A whole-number time is still written with ".0", and infinity and NaN are written as null, like
  // an absent time.
  const Case cases[] = {
      {Record{}, "{\"lastCheck\":null,\"skipped\":null}"},
      {Record{1765843200.0, std::nullopt}, "{\"lastCheck\":1765843200.0,\"skipped\":null}"},
      {Record{1765843200.25, v}, "{\"lastCheck\":1765843200.25,\"skipped\":\"1.2.3-rc.1\"}"},
      {Record{std::numeric_limits<double>::infinity(), std::nullopt},
       "{\"lastCheck\":null,\"skipped\":null}"},
      {Record{std::nan(""), std::nullopt}, "{\"lastCheck\":null,\"skipped\":null}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.record.to_text(), c.text);
    EXPECT_EQ(ambervane_base::json::dump_compact(c.record.to_value()), c.text);
  }
}

TEST(RecordFile, ReaderGivesTheEmptyRecordOrWhatIsUsable) {
  using record::Record;
  struct Case {
    std::string name;
    std::string text;
    Record expected;
  };
  const auto v = version::Version::parse("1.2.3");
  // from_text never fails: text that does not read as a JSON object gives the empty Record, and
  // each member is taken or dropped on its own, so a text time keeps the skipped version and a bad
  // version keeps the time. Integer times read as doubles, unknown members are ignored, and 600
  // levels of nesting are already refused.
  const std::vector<Case> cases = {
      {"both", "{\"lastCheck\":12.5,\"skipped\":\"1.2.3\"}", Record{12.5, v}},
      {"integer time", "{\"lastCheck\":12}\n", Record{12.0, std::nullopt}},
      {"empty", "", Record{}},
      {"blank", "  ", Record{}},
      {"array", "[1]", Record{}},
      {"bom", "\xEF\xBB\xBF{\"lastCheck\":12}", Record{}},
      {"truncated", "{\"lastCheck\":12", Record{}},
      {"not utf-8", "{\"lastCheck\":12,\"x\":\"\xFF\"}", Record{}},
      {"deeply nested", std::string(600, '[') + std::string(600, ']'), Record{}},
      {"time as text", "{\"lastCheck\":\"12\",\"skipped\":\"1.2.3\"}", Record{std::nullopt, v}},
      {"bad version", "{\"lastCheck\":3,\"skipped\":\"1.2\"}", Record{3.0, std::nullopt}},
      {"version number", "{\"skipped\":1}", Record{}},
      // Beyond the range of a double: the parser refuses the whole text.
      {"huge time", "{\"lastCheck\":1e400,\"skipped\":\"1.2.3\"}", Record{}},
      {"other members", "{\"a\":[],\"lastCheck\":1}", Record{1.0, std::nullopt}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Record::from_text(c.text), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tessary_update::check
