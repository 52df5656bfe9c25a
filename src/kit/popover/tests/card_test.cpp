/*
 * Drives card::Card::show through scripted frames of a test toolkit context and checks its
 * geometry and what it reports. The tests cover card heights by row kind with a one-point
 * separator between rows, and which point of each row kind yields which kind, value and id on a
 * click's release frame. They also cover where the pointer becomes a hand, where separators start,
 * and that Row's constructors copy their texts. Each case builds its own Frames, so no toolkit
 * state carries over between cases. Coordinates are absolute, with the card's left edge at kAt.x.
 */
#include "popover/card.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>

#include "frames.h"

namespace tessary_popover::card {
namespace {

using testing::Frames;

const Colours kColours = Colours::light();
const ImVec2 kAt{20, 0};  // right edge 340

Row chevron_row(std::string_view id) {
  Row r = Row::value(id, "Today", "detail", "3 %");
  // Row::value leaves the chevron off, as ConstructorsCopyTheirTexts checks, and only rows with a
  // chevron report kind 0 when clicked.
  r.as_value()->chevron = true;
  return r;
}

Row switch_row(std::string_view id, bool on) {
  return {std::string(id), Kind::Switch{"Open at login", on}};
}

// The letters repeat, which does no harm, since chip clicks are reported by index.
const std::vector<std::string_view> kDays{"M", "T", "W", "T", "F", "S", "S"};

// The responses of the hover, press and release frames of one click.
std::vector<CardResponse> click(const Card& card, ImVec2 at) {
  Frames f;
  std::vector<CardResponse> out;
  f.click(at, [&](int) { out.push_back(card.show(kColours, kAt)); });
  return out;
}

// Heights add up by row kind, with 1 point for each separator: a switch row's 46 + 1 + a tabs
// row's 60 gives 107. A card with no rows is 0 tall.
TEST(Card, HeightsFollowTheRows) {
  const struct {
    Card card;
    float height;
  } cases[] = {
      {Card{{Row::value("a", "A", "", "")}}, 55.874f},
      {Card{{switch_row("s", false), Row::tabs("t", "Theme", {"Auto"}, 0)}}, 107.0f},
      {Card{{Row::stepper("b", "", "", ""), Row::chips("c", "", kDays, {}),
             Row::action("d", "", "", "")}},
       55.874f + 1 + 50 + 1 + 55.874f},
      {Card{}, 0.0f},
  };
  for (const auto& c : cases) {
    Frames f;
    CardResponse r;
    // With the pointer at −FLT_MAX nothing is hovered, so the response must report no click: kind
    // −1, value 0 and an empty id.
    f.frame({-FLT_MAX, -FLT_MAX}, false, [&] { r = c.card.show(kColours, kAt); });
    EXPECT_NEAR(r.rect.height(), c.height, 1e-3);
    EXPECT_FLOAT_EQ(r.rect.width(), 320.0f);
    EXPECT_EQ(r.rect.min.x, kAt.x);
    EXPECT_EQ(r.kind, -1);
    EXPECT_EQ(r.value, 0u);
    EXPECT_EQ(r.id, "");
  }
}

// Reported kinds are 0 for a chevron row, 1 for minus, 2 for plus, 3 for a switch, 4 for a tab
// segment, 5 for a chip (both with the index as value) and 6 for an action button; −1 means
// nothing was clicked. The hover and press frames must stay at −1, because clicks count on
// release.
TEST(Card, EachKindReportsItsClickOnRelease) {
  Row off = Row::chips("days", "Work days", kDays, {true});
  const struct {
    const char* what;
    Card card;
    ImVec2 at;
    std::int64_t kind;
    std::size_t value;
    std::string id;
  } cases[] = {
      {"chevron row", Card{{chevron_row("today")}}, {100, 28}, 0, 0, "today"},
      {"row without chevron", Card{{Row::value("week", "Week", "", "1 %")}}, {100, 28}, -1, 0, ""},
      {"minus", Card{{Row::stepper("budget", "Daily", "", "15 %")}}, {227, 28}, 1, 0, "budget"},
      {"plus", Card{{Row::stepper("budget", "Daily", "", "15 %")}}, {313, 28}, 2, 0, "budget"},
      {"between the stepper's buttons",
       Card{{Row::stepper("budget", "Daily", "", "15 %")}},
       {270, 28},
       -1,
       0,
       ""},
      {"switch off", Card{{switch_row("login", false)}}, {307, 23}, 3, 0, "login"},
      {"switch on", Card{{switch_row("login", true)}}, {290, 23}, 3, 0, "login"},
      {"another segment",
       Card{{Row::tabs("theme", "Theme", {"Auto", "Light", "Dark"}, 0)}},
       {320, 30},
       4,
       2,
       "theme"},
      {"the selected segment",
       Card{{Row::tabs("theme", "Theme", {"Auto", "Light", "Dark"}, 2)}},
       {320, 30},
       -1,
       0,
       ""},
      {"a tabs row without options",
       Card{{Row::tabs("theme", "Theme", {}, 0)}},
       {323, 30},
       -1,
       0,
       ""},
      {"a chip", Card{{off}}, {120 + 90 + 13, 25}, 5, 3, "days"},
      {"the gap after a chip", Card{{off}}, {120 + 26 + 2, 25}, -1, 0, ""},
      {"a chip in the second chips row",
       Card{{Row::chips("first", "", kDays, {}), Row::chips("second", "", kDays, {})}},
       {120 + 13, 51 + 25},
       5,
       0,
       "second"},
      {"an action button",
       Card{{Row::action("account", "Claude", "", "Sign out")}},
       {320, 28},
       6,
       0,
       "account"},
      {"an empty action button", Card{{Row::action("x", "", "", "")}}, {326 - 12, 28}, 6, 0, "x"},
      {"left of an empty action button",
       Card{{Row::action("x", "", "", "")}},
       {326 - 30, 28},
       -1,
       0,
       ""},
      {"the second of two rows",
       Card{{Row::value("week", "", "", ""), chevron_row("today")}},
       {100, 56.874f + 28},
       0,
       0,
       "today"},
      {"the separator's line above a row",
       Card{{chevron_row("a"), chevron_row("b")}},
       {100, 56.4f},
       -1,
       0,
       ""},
  };
  // Traced from the cases: chips start at x 120 with a 30-point pitch and 26-point chips, so 120 +
  // 90 + 13 is the middle of chip 3 and 148 falls in a gap. A second row starts 55.874 + 1 below
  // the first, so y 56.4 lies on the separator line.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<CardResponse> frames = click(c.card, c.at);
    // ASSERT stops the case here, because the indexing below needs all three frames.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].kind, -1) << "hover";
    EXPECT_EQ(frames[1].kind, -1) << "press";
    EXPECT_EQ(frames[2].kind, c.kind);
    EXPECT_EQ(frames[2].value, c.value);
    EXPECT_EQ(frames[2].id, c.id);
  }
}

TEST(Card, PointerShowsAHandOnlyOverInteractiveElements) {
  Row plain = Row::value("week", "Week", "", "1 %");
  const struct {
    const char* what;
    Card card;
    ImVec2 at;
    ImGuiMouseCursor cursor;
  } cases[] = {
      {"chevron row", Card{{chevron_row("today")}}, {60, 10}, ImGuiMouseCursor_Hand},
      {"row without chevron", Card{{plain}}, {60, 10}, ImGuiMouseCursor_Arrow},
      {"stepper label",
       Card{{Row::stepper("b", "Daily", "", "")}},
       {60, 28},
       ImGuiMouseCursor_Arrow},
      {"stepper minus",
       Card{{Row::stepper("b", "Daily", "", "")}},
       {227, 28},
       ImGuiMouseCursor_Hand},
      {"switch track", Card{{switch_row("s", false)}}, {300, 23}, ImGuiMouseCursor_Hand},
      {"chip", Card{{Row::chips("c", "", kDays, {})}}, {133, 25}, ImGuiMouseCursor_Hand},
      {"action button", Card{{Row::action("a", "", "", "Go")}}, {322, 28}, ImGuiMouseCursor_Hand},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Frames f;
    ImGuiMouseCursor cursor = ImGuiMouseCursor_None;
    // Two frames run and only the last cursor is kept, so the hover has a frame to settle before
    // it is checked.
    for (int i = 0; i < 2; ++i) cursor = f.frame(c.at, false, [&] { c.card.show(kColours, kAt); });
    EXPECT_EQ(cursor, c.cursor);
  }
}

// The x where the separators start: the leftmost vertex in the track colour (they are the only
// track-coloured shapes of these cards).
float separator_start(const Card& card) {
  Frames f;
  float left = FLT_MAX;
  int n = 0;
  // The pointer is kept away so no hover changes colours, and the vertices are read inside the
  // frame while its draw list is still filled.
  f.frame({-FLT_MAX, -FLT_MAX}, false, [&] {
    card.show(kColours, kAt);
    for (const ImDrawVert& v : ImGui::GetWindowDrawList()->VtxBuffer) {
      if (v.col == kColours.track) {
        left = std::min(left, v.pos.x);
        // Every separator vertex must stay within the card's right edge.
        EXPECT_LE(v.pos.x, 340.0f);
        ++n;
      }
    }
  });
  // −1 marks a card that drew no separator, as a one-row card does.
  return n == 0 ? -1.0f : left;
}

// Without dots, separators start 14 points into the card (x 34). A dot in the first row moves them
// to 36 points in (x 56).
TEST(Card, SeparatorsStartAfterTheDotsWhenARowHasOne) {
  Row dotted = Row::value("week", "Week", "", "");
  dotted.as_value()->dot = kGreen;
  const struct {
    const char* what;
    Card card;
    float start;
  } cases[] = {
      {"no dot", Card{{Row::value("a", "", "", ""), Row::value("b", "", "", "")}}, 20 + 14},
      {"a dot in the first row", Card{{dotted, Row::value("b", "", "", "")}}, 20 + 36},
      {"one row, no separator", Card{{dotted}}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FLOAT_EQ(separator_start(c.card), c.start);
  }
}

TEST(Card, ConstructorsCopyTheirTexts) {
  std::string label = "Theme";
  std::vector<std::string_view> options{"Auto", "Light"};
  const Row tabs = Row::tabs("theme", label, options, 1);
  // Changing the source string after construction must not show in the row, so the row has to hold
  // its own copy.
  label.assign("changed");
  const auto& t = std::get<Kind::Tabs>(tabs.kind.v);
  EXPECT_EQ(t.label, "Theme");
  EXPECT_EQ(t.options, (std::vector<std::string>{"Auto", "Light"}));
  // Tabs is alternative 3 of the kind variant, and row_height takes the same index. The heights
  // agree with HeightsFollowTheRows: 46 at index 2 for the switch, 60 for tabs and 50 for chips.
  EXPECT_EQ(tabs.kind.index(), 3u);
  const Row value = Row::value("v", "l", "d", "x");
  const auto& v = std::get<Kind::Value>(value.kind.v);
  EXPECT_FALSE(v.dot || v.tint || v.chevron);
  const Row action = Row::action("a", "l", "d", "b");
  const auto& a = std::get<Kind::Action>(action.kind.v);
  EXPECT_FALSE(a.detail_tint || a.button_tint);
  const float heights[] = {55.874f, 55.874f, 46, 60, 50, 55.874f};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(row_height(i), heights[i], 1e-4) << i;
}

}  // namespace
}  // namespace tessary_popover::card
