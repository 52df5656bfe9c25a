/*
 * Tests placeholder filling, context stripping, exact-match catalogue lookup and the translate
 * fallbacks. This includes the process-wide path when no catalogue has been installed.
 */
#include <gtest/gtest.h>

#include "i18n/catalog.h"
#include "i18n/fill.h"
#include "i18n/global.h"

namespace tessary_i18n {
namespace {

using catalog::strip_context;
using catalog::Structured;
using fill::fill_percent;

TEST(Fill, ReplacesPlaceholdersInOrder) {
  struct Case {
    const char* templ;
    std::vector<std::string_view> args;
    const char* want;
  };
  const Case cases[] = {
      {"About %@", {"Ambervane"}, "About Ambervane"},
      {"%@ and %@", {"one"}, "one and "},
      {"%d of %@", {"3", "7", "extra"}, "3 of 7"},
      {"100%", {"x"}, "100%"},
      {"50%x", {"x"}, "50%x"},
      {"%%@", {"a"}, "%a"},
      {"%", {}, "%"},
      {"", {"a"}, ""},
      {"%@%@", {"a", "b"}, "ab"},
  };
  // The cases cover too few and too many arguments, a "%" that starts no placeholder, and
  // placeholders next to each other.
  for (const auto& c : cases) EXPECT_EQ(fill_percent(c.templ, c.args), c.want) << c.templ;
}

TEST(StripContext, OnlyAWellPlacedLastBar) {
  struct Case {
    const char* id;
    const char* want;
  };
  const Case cases[] = {
      {"a|b", "a"},
      {"a|b|c", "a|b"},
      {"a| b", "a| b"},
      {"a |b", "a |b"},
      {"|b", "|b"},
      {"a|", "a|"},
      {"plain", "plain"},
      {"Open|menu", "Open"},
      {"a\t|b", "a\t|b"},
      {"a|\xc2\xa0x", "a|\xc2\xa0x"},  // no-break space after the bar
      {"\xc3\xa9|x", "\xc3\xa9"},      // a non-ASCII letter before it is fine
      {"a\xe3\x80\x80|x", "a\xe3\x80\x80|x"},
      {"", ""},
  };
  // Only the last bar counts, and it needs non-white text on both sides. White space includes the
  // non-ASCII spaces that ICU knows.
  for (const auto& c : cases) EXPECT_EQ(strip_context(c.id), c.want) << c.id;
}

TEST(Catalog, LookupAt) {
  Catalog c;
  c.tables.push_back({{"Version %@", std::string("Version %@ (fr)")},
                      {"Plural", Structured{std::string("plural text")}},
                      {"Empty", Structured{std::nullopt}}});
  c.tables.emplace_back();  // a language with an empty table
  EXPECT_EQ(c.lookup_at(0, "Version %@"), "Version %@ (fr)");
  EXPECT_EQ(c.lookup_at(0, "Plural"), "plural text");
  EXPECT_EQ(c.lookup_at(0, "Empty"), std::nullopt);
  // "Version" is a prefix of a key but not a key itself.
  EXPECT_EQ(c.lookup_at(0, "Version"), std::nullopt);  // whole-text match only
  EXPECT_EQ(c.lookup_at(1, "Version %@"), std::nullopt);
  // Index 2 is past both tables.
  EXPECT_EQ(c.lookup_at(2, "Version %@"), std::nullopt);
}

TEST(Translate, FallsBackToTheStrippedIdentifier) {
  Catalog c;
  c.tables.push_back({{"Open|menu", std::string("Ouvrir")}});
  EXPECT_EQ(global::translate_in(&c, 0, "Open|menu", {}), "Ouvrir");
  // "Open|button" has no entry, so the fallback strips its suffix.
  EXPECT_EQ(global::translate_in(&c, 0, "Open|button", {}), "Open");
  EXPECT_EQ(global::translate_in(&c, 5, "Open|menu", {}), "Open");
  // Without a catalogue, the suffix is stripped before filling.
  EXPECT_EQ(global::translate_in(nullptr, 0, "Developed by %@|about", {"X"}), "Developed by X");
}

TEST(Translate, WithoutACatalogueTheIdentifierIsTheText) {
  // This needs that no earlier test in the process has set the catalogue cell, which can be set
  // only once.
  ASSERT_EQ(global::catalog_cell().get(), nullptr);
  EXPECT_EQ(global::translate("Version %@", {"0.1.8"}), "Version 0.1.8");
  // With no catalogue, the overriding language changes nothing about the result.
  global::OVERRIDE = 3;
  EXPECT_EQ(global::translate("About %@", {"Ambervane"}), "About Ambervane");
  // Resetting lets later tests on this thread see the process language again.
  global::OVERRIDE.reset();
}

}  // namespace
}  // namespace tessary_i18n
