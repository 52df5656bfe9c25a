// Every interactive element of the popover's parts is reached by Tab, and Return or Space on it
// gives what a click on it gives.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "frames.h"
#include "popover/card.h"
#include "popover/empty.h"
#include "popover/parts.h"

namespace tessary_popover {
namespace {

using testing::Frames;
using Rect = std::pair<ImVec2, ImVec2>;

const Colours kColours = Colours::light();

// What one frame of a page reported; empty when nothing happened.
using Page = std::string (*)();

std::string card_page() {
  std::string out;
  if (parts::back_header(kColours, "Settings", {0, 0})) out += "back ";
  card::Row today = card::Row::value("today", "Today", "detail", "12 %");
  std::get<card::Kind::Value>(today.kind.v).chevron = true;
  const card::Card c{{today, card::Row::stepper("budget", "Daily budget", "", "15 %"),
                      card::Row{"login", card::Kind{card::Kind::Switch{"Open at login", false}}},
                      card::Row::tabs("theme", "Theme", {"Auto", "Light", "Dark"}, 0),
                      card::Row::chips("days", "Work days", {"M", "T", "W"}, {true}),
                      card::Row::action("account", "Claude", "Signed in", "Sign out")}};
  const CardResponse r = c.show(kColours, {20, 60});
  if (r.kind >= 0) out += r.id + " " + std::to_string(r.kind) + " " + std::to_string(r.value);
  if (parts::link(paint::painter(), tessary_ui::Align::Min, "Open again", kColours.text,
                  {100, 420})) {
    out += "link ";
  }
  const parts::FooterClicks f = parts::footer(kColours, "Ambervane 0.1.8", true, 0, 0, 520);
  if (f.quit) out += "quit ";
  if (f.about) out += "about ";
  return out;
}

std::string sign_in_page() {
  const Invite invite{"Sign in", "body", "Continue", std::nullopt, kGreen, false};
  const auto a = empty::sign_in_body(kColours, invite, {0, 0});
  return a ? std::to_string(static_cast<int>(*a)) : "";
}

// The rectangles the focus mark visits with Tab from the first frame on, one round.
std::vector<Rect> tab_round(Page page) {
  Frames f;
  f.frame({-FLT_MAX, -FLT_MAX}, false, [&] { page(); });
  std::vector<Rect> stops;
  for (int i = 0; i < 40; ++i) {
    f.key(ImGuiKey_Tab, [&] { page(); });
    const auto m = f.mark();
    if (!m) return stops;  // a Tab that shows no mark ends the round as a failure
    if (!stops.empty() && m->first.x == stops[0].first.x && m->first.y == stops[0].first.y) break;
    stops.push_back(*m);
  }
  return stops;
}

// What the page reports when the `n`th stop (from 0) is reached by Tab and `key` pressed.
std::string by_key(Page page, std::size_t n, ImGuiKey key) {
  Frames f;
  f.frame({-FLT_MAX, -FLT_MAX}, false, [&] { page(); });
  std::string seen;
  for (std::size_t i = 0; i <= n; ++i) f.key(ImGuiKey_Tab, [&] { seen += page(); });
  EXPECT_EQ(seen, "") << "Tab alone activates nothing";
  f.key(key, [&] { seen += page(); });
  return seen;
}

// What a click at `at` reports, and whether a focus mark was drawn on the way.
std::string by_click(Page page, ImVec2 at, bool& marked) {
  Frames f;
  std::string seen;
  marked = false;
  for (int i = 0; i < 3; ++i) {
    f.frame(at, i == 1, [&] { seen += page(); });
    marked = marked || f.mark().has_value();
  }
  return seen;
}

TEST(Keys, TabReachesEveryElementAndActivationIsAClick) {
  const struct {
    const char* what;
    Page page;
    // What a click on each element reports, in Tab order.
    std::vector<std::string> clicks;
  } pages[] = {
      {"card, header, link and footer",
       card_page,
       {"back ", "today 0 0", "budget 1 0", "budget 2 0", "login 3 0",
        "",  // the selected segment raises nothing, by click or by key
        "theme 4 1", "theme 4 2", "days 5 0", "days 5 1", "days 5 2", "account 6 0", "link ",
        "quit ", "about "}},
      {"sign-in button", sign_in_page, {"0"}},
  };
  for (const auto& p : pages) {
    SCOPED_TRACE(p.what);
    const std::vector<Rect> stops = tab_round(p.page);
    ASSERT_EQ(stops.size(), p.clicks.size()) << "Tab does not visit each element once a round";
    for (std::size_t i = 0; i < stops.size(); ++i) {
      SCOPED_TRACE(p.clicks[i]);
      // The mark is a ring round the element: its middle is the element's.
      const ImVec2 centre{(stops[i].first.x + stops[i].second.x) / 2,
                          (stops[i].first.y + stops[i].second.y) / 2};
      bool marked = true;
      EXPECT_EQ(by_click(p.page, centre, marked), p.clicks[i]);
      EXPECT_FALSE(marked) << "a focus mark after the mouse alone";
      EXPECT_EQ(by_key(p.page, i, ImGuiKey_Enter), p.clicks[i]);
      EXPECT_EQ(by_key(p.page, i, ImGuiKey_Space), p.clicks[i]);
    }
  }
}

TEST(Keys, ShiftTabGoesBackAndBothWrap) {
  const std::vector<Rect> stops = tab_round(card_page);
  ASSERT_GE(stops.size(), 3u);
  Frames f;
  f.frame({-FLT_MAX, -FLT_MAX}, false, [] { card_page(); });
  auto at = [&](const Rect& r) {
    const auto m = f.mark();
    return m && m->first.x == r.first.x && m->first.y == r.first.y;
  };
  f.key(
      ImGuiKey_Tab, [] { card_page(); }, true);
  EXPECT_TRUE(at(stops.back())) << "Shift+Tab with no mark starts at the last element";
  f.key(
      ImGuiKey_Tab, [] { card_page(); }, true);
  EXPECT_TRUE(at(stops[stops.size() - 2]));
  f.key(ImGuiKey_Tab, [] { card_page(); });
  EXPECT_TRUE(at(stops.back()));
  f.key(ImGuiKey_Tab, [] { card_page(); });
  EXPECT_TRUE(at(stops[0])) << "Tab past the last element wraps to the first";
  f.key(
      ImGuiKey_Tab, [] { card_page(); }, true);
  EXPECT_TRUE(at(stops.back())) << "Shift+Tab before the first wraps to the last";
  // A click ends the keyboard's turn: the mark goes.
  f.frame({35, 35}, false, [] { card_page(); });
  f.frame({35, 35}, true, [] { card_page(); });
  f.frame({35, 35}, false, [] { card_page(); });
  EXPECT_FALSE(f.mark());
}

// The relative luminance of a colour, as contrast ratios are figured.
double luminance(Colour c) {
  const auto channel = [](std::uint8_t v) {
    const double x = v / 255.0;
    return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(red_of(c)) + 0.7152 * channel(green_of(c)) + 0.0722 * channel(blue_of(c));
}

TEST(Keys, TheMarkStandsOutOnEverySurfaceOfItsLook) {
  for (const bool dark : {false, true}) {
    const Colours c = Colours::of(dark);
    const double mark = luminance(focus_mark(dark));
    for (const Colour surface : {c.panel, c.card, c.track, c.button}) {
      const double s = luminance(surface);
      const double ratio = (std::max(mark, s) + 0.05) / (std::min(mark, s) + 0.05);
      EXPECT_GE(ratio, 3.0) << (dark ? "dark" : "light") << " look, surface " << std::hex
                            << surface;
    }
  }
}

}  // namespace
}  // namespace tessary_popover
