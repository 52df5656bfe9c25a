/*
 * Tests the path from an icon to the status item. change_key hashes the icon's debug text plus a
 * 0xFF end byte with sip13. set_icon and redraw compare that key and the bar's darkness with the
 * bar's last Drawn and render a PNG at scale 2 only when one of them differs. FakeBar reports its
 * thread and darkness flags, keeps the last Drawn, collects every PNG it accepts, and refuses them
 * all while accept is false.
 */
#include "app/shell.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/siphash.h"

namespace ambervane::shell {
namespace {

using ambervane_core::budget::Centre;
using ambervane_core::icon::Icon;
using ambervane_core::icon::Mark;
using ambervane_core::icon::Palette;

// Records what reaches the status item.
class FakeBar final : public Bar {
 public:
  bool main = true;
  bool is_dark = false;
  bool accept = true;
  std::optional<Drawn> drawn;
  std::vector<std::vector<std::uint8_t>> shown;

  bool main_thread() const override { return main; }
  bool dark() const override { return is_dark; }
  std::optional<Drawn> last() const override { return drawn; }
  void remember(Drawn d) override { drawn = d; }
  bool show(std::span<const std::uint8_t> png) override {
    if (!accept) return false;
    shown.emplace_back(png.begin(), png.end());
    return true;
  }
};

const Icon kA{42.0, 7.25, Mark::number(Centre::normal(12)), Palette::claude()};
// kB differs from kA only in the fourth decimal of its week value, which is still enough for a
// different key and a redraw.
const Icon kB{42.0001, 7.25, Mark::number(Centre::normal(12)), Palette::claude()};

TEST(SipHash, MatchesReferenceValues) {
  // SipHash-2-4 of the original paper: key 00 01 … 0f over the bytes 00 01 … (n − 1).
  const std::uint64_t k0 = 0x0706050403020100ULL;
  const std::uint64_t k1 = 0x0f0e0d0c0b0a0908ULL;
  std::string fifteen;
  for (int i = 0; i < 15; ++i) fifteen.push_back(static_cast<char>(i));
  EXPECT_EQ(siphash::sip24(k0, k1, ""), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(siphash::sip24(k0, k1, fifteen), 0xa129ca6149be45e5ULL);
  // SipHash-1-3 with a zero key, as computed by an independent implementation.
  EXPECT_EQ(siphash::sip13(0, 0, "a"), 0x407448d2b89b1813ULL);
  EXPECT_EQ(siphash::sip13(0, 0, "abcdefgh"), 0x3f7b849c0b8e35eaULL);
  EXPECT_EQ(siphash::sip13(0, 0, "Icon { week: 42.0 }"), 0x306de9616e340e5fULL);
}

TEST(ChangeKey, HashesTheIdentityTextWithItsEndMark) {
  std::string bytes = ambervane_core::icon::debug(kA);
  bytes.push_back(static_cast<char>(0xFF));
  EXPECT_EQ(change_key(kA), siphash::sip13(0, 0, bytes));
  EXPECT_NE(change_key(kA), change_key(kB));
  Icon codex = kA;
  codex.palette = Palette::codex();
  EXPECT_NE(change_key(kA), change_key(codex));
  EXPECT_EQ(change_key(kA), change_key(Icon(kA)));
}

TEST(SetIcon, DrawsOnlyWhatChanged) {
  FakeBar bar;
  set_icon(kA, bar);
  ASSERT_EQ(bar.shown.size(), 1u);
  // The first image is drawn light, because the bar is not dark, at scale 2.
  EXPECT_EQ(bar.shown[0], ambervane_core::icon::png(kA, false, 2));
  EXPECT_EQ(bar.drawn, (Drawn{change_key(kA), false}));

  set_icon(kA, bar);  // the same icon again
  EXPECT_EQ(bar.shown.size(), 1u);

  set_icon(kB, bar);
  EXPECT_EQ(bar.shown.size(), 2u);
  EXPECT_EQ(last(), kB);
}

TEST(SetIcon, RedrawFollowsTheBarsDarkness) {
  FakeBar bar;
  set_icon(kA, bar);
  redraw(bar);  // nothing changed
  EXPECT_EQ(bar.shown.size(), 1u);
  bar.is_dark = true;
  redraw(bar);
  ASSERT_EQ(bar.shown.size(), 2u);
  EXPECT_EQ(bar.shown[1], ambervane_core::icon::png(kA, true, 2));
  EXPECT_EQ(bar.drawn, (Drawn{change_key(kA), true}));
}

TEST(SetIcon, OffTheMainThreadOnlyRemembers) {
  FakeBar bar;
  bar.main = false;
  set_icon(kB, bar);
  EXPECT_TRUE(bar.shown.empty());
  EXPECT_FALSE(bar.drawn);
  // last() keeps the icon even when nothing is drawn, and redraw uses it later.
  EXPECT_EQ(last(), kB);
}

TEST(SetIcon, RefusedImageIsTriedAgain) {
  FakeBar bar;
  set_icon(kA, bar);
  bar.accept = false;
  set_icon(kB, bar);
  EXPECT_EQ(bar.drawn, (Drawn{change_key(kA), false}));  // the previous image stays
  bar.accept = true;
  set_icon(kB, bar);
  EXPECT_EQ(bar.drawn, (Drawn{change_key(kB), false}));
  EXPECT_EQ(bar.shown.size(), 2u);
}

}  // namespace
}  // namespace ambervane::shell
