/*
 * Checks that Appearance::parse maps text to one of three values, ignoring case and surrounding
 * white space (Unicode white space too) and falling back to System for anything else, and that
 * each value's name() parses back to itself.
 */
#include "ui/appearance.h"

#include <gtest/gtest.h>

namespace tessary_ui {
namespace {

TEST(Appearance, Parse) {
  const struct {
    const char* text;
    Appearance want;
  } cases[] = {
      {"system", Appearance::System},    {"light", Appearance::Light},
      {"dark", Appearance::Dark},        {" Dark ", Appearance::Dark},
      {"DARK", Appearance::Dark},        {"\tLiGhT\n", Appearance::Light},
      {"auto", Appearance::System},      {"", Appearance::System},
      {"dark mode", Appearance::System}, {"darkk", Appearance::System},
  };
  // The quoted text is streamed after a failed check so the failing case shows, including its
  // leading and trailing white space.
  for (const auto& c : cases) EXPECT_EQ(Appearance::parse(c.text), c.want) << '"' << c.text << '"';
  // Unicode white space around the word is trimmed too (NO-BREAK SPACE).
  EXPECT_EQ(Appearance::parse("\u00a0dark\u00a0"), Appearance::Dark);
  // Pins the numeric value of Dark, so reordering the enumerators makes this test fail.
  EXPECT_EQ(static_cast<int>(Appearance::Dark), 2);
}

TEST(Appearance, NameReadsBack) {
  EXPECT_EQ(Appearance(Appearance::System).name(), "system");
  EXPECT_EQ(Appearance(Appearance::Light).name(), "light");
  EXPECT_EQ(Appearance(Appearance::Dark).name(), "dark");
  for (const Appearance a : {Appearance::System, Appearance::Light, Appearance::Dark}) {
    EXPECT_EQ(Appearance::parse(a.name()), a);
  }
}

}  // namespace
}  // namespace tessary_ui
