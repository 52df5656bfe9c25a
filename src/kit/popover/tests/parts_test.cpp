/*
 * Checks what each popover part reports for a click by drawing it at a chosen pointer position.
 * `f.click` takes a point and a callback; the callback draws one part (footer, back header, link,
 * sign-in body) and stores what it returns. The test then compares that against whether the point
 * falls on a button. Expected hit points come from text widths measured with
 * `tessary_ui::text_size`, so the cases follow the font rather than fixed pixel counts.
 */
#include "popover/parts.h"

#include <gtest/gtest.h>

#include <cfloat>

#include "frames.h"
#include "popover/empty.h"

namespace tessary_popover {
namespace {

using tessary_ui::Align;
using testing::Frames;

const Colours kColours = Colours::dark();

// Width of "Quit" at size 13 in the proportional font; the footer cases place the About probe
// relative to it.
float quit_width() {
  return tessary_ui::text_size(tessary_ui::kProportional, "Quit", 13.0f).x;
}

TEST(Parts, FooterReportsItsButtons) {
  // Page at (0, 0), 520 high: the band runs from 470 to 500.
  Frames f;
  // Worked example: if "Quit" measures 30, `quit_left` is 340 - 54 = 286, and the About probe sits
  // at 286 - 13 = 273.
  const float quit_left = 340 - (quit_width() + 24);
  const struct {
    const char* what;
    bool about;
    ImVec2 at;
    parts::FooterClicks clicks;
  } cases[] = {
      {"Quit", false, {330, 485}, {false, true}},
      {"About shown", true, {quit_left - 8 - 5, 485}, {true, false}},
      {"no About: its place is empty", false, {quit_left - 8 - 5, 485}, {false, false}},
      {"the status text senses nothing", true, {40, 485}, {false, false}},
      {"below the band", true, {330, 505}, {false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    parts::FooterClicks last;
    // The footer is drawn again for each case with the same status text, so only `c.about` and the
    // click point differ between cases.
    f.click(c.at,
            [&](int) { last = parts::footer(kColours, "Updated just now", c.about, 0, 0, 520); });
    EXPECT_EQ(last, c.clicks);
  }
}

TEST(Parts, BackHeaderAndLink) {
  Frames f;
  bool back = false;
  // (35, 35) lies on the back arrow of a header placed at the origin, while (100, 35) lies on its
  // title text.
  f.click({35, 35}, [&](int) { back = parts::back_header(kColours, "This week", {0, 0}); });
  EXPECT_TRUE(back);
  f.click({100, 35}, [&](int) { back = parts::back_header(kColours, "This week", {0, 0}); });
  EXPECT_FALSE(back) << "the title is no button";

  // A link senses its text grown by 4 on every side; the point is the top of its line.
  const float w = tessary_ui::text_size(tessary_ui::kProportional, "Open again", 12.0f).x;
  // The probes 3 points outside the text still count, because they fall inside the 4-point margin;
  // probes 5 points outside (left, and below the line) do not.
  const struct {
    ImVec2 at;
    bool clicked;
  } cases[] = {{{100 + w / 2, 207}, true},
               {{100 - 3, 200 - 3}, true},
               {{100 + w + 3, 200 + 13.788f + 3}, true},
               {{100 - 5, 207}, false},
               {{100 + w / 2, 200 + 13.788f + 5}, false}};
  for (const auto& c : cases) {
    bool clicked = false;
    f.click(c.at, [&](int) {
      clicked = parts::link(ImGui::GetWindowDrawList(), Align::Min, "Open again", kColours.text,
                            {100, 200});
    });
    EXPECT_EQ(clicked, c.clicked) << c.at.x << ", " << c.at.y;
  }
}

TEST(Empty, SignInBodyWhileWaitingAndNot) {
  Invite invite{"Sign in to Claude", "body", "Sign in", std::string("failed"), kGreen, false};
  // Button centre for an invite body drawn at the origin; the same point is clicked again once
  // `waiting` is set.
  const ImVec2 button{180, 335};
  Frames f;
  std::optional<empty::InviteAction> got;
  f.click(button, [&](int) { got = empty::sign_in_body(kColours, invite, {0, 0}); });
  EXPECT_EQ(got, empty::InviteAction::Start);

  invite.waiting = true;
  f.click(button, [&](int) { got = empty::sign_in_body(kColours, invite, {0, 0}); });
  EXPECT_EQ(got, std::nullopt) << "the button is greyed out while waiting";

  // While waiting the error line is not painted: nothing red below the button.
  f.frame({-FLT_MAX, -FLT_MAX}, false, [&] {
    empty::sign_in_body(kColours, invite, {0, 0});
    for (const ImDrawVert& v : ImGui::GetWindowDrawList()->VtxBuffer) EXPECT_NE(v.col, kRed);
  });

  const float w1 = tessary_ui::text_size(tessary_ui::kProportional, "Open again", 12.0f).x;
  const float w2 = tessary_ui::text_size(tessary_ui::kProportional, "Cancel", 12.0f).x;
  // The two links are centred on x = 180 with a gap of 16; for example, with widths 60 and 40,
  // start is 130, and the probes fall at 160 and 226.
  const float start = 180 - (w1 + 16 + w2) / 2;
  f.click({start + w1 / 2, 370}, [&](int) { got = empty::sign_in_body(kColours, invite, {0, 0}); });
  EXPECT_EQ(got, empty::InviteAction::OpenAgain);
  f.click({start + w1 + 16 + w2 / 2, 370}, [&](int) {
    got = empty::sign_in_body(kColours, invite, {0, 0});
  });
  EXPECT_EQ(got, empty::InviteAction::Cancel);

  // `link_action` maps two flags to an action: both set gives Cancel, neither set gives none.
  EXPECT_EQ(empty::link_action(true, true), empty::InviteAction::Cancel);
  EXPECT_EQ(empty::link_action(false, false), std::nullopt);
}

TEST(Empty, BodyReturnsItsPlaces) {
  Frames f;
  f.frame({-FLT_MAX, -FLT_MAX}, false, [] {
    const empty::Placed p =
        empty::empty_body(ImGui::GetWindowDrawList(), kColours, "", "", {10, 20});
    // With empty texts and the body at (10, 20), the rings' centre and the body's bottom are fixed
    // numbers; the bottom is compared within 1e-3.
    EXPECT_EQ(p.rings_centre.x, 190);
    EXPECT_EQ(p.rings_centre.y, 178);
    EXPECT_NEAR(p.bottom, 319.321, 1e-3);
  });
}

}  // namespace
}  // namespace tessary_popover
