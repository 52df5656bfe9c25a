#include "popover/empty.h"

#include "popover/paint.h"
#include "popover/parts.h"
#include "ui/fonts.h"

namespace tessary_popover::empty {

namespace {

using tessary_ui::Align;
using tessary_ui::Align2;
using tessary_ui::kProportional;

constexpr Align2 kCentred{Align::Center, Align::Center};

}  // namespace

Placed empty_body(ImDrawList* painter, const Colours& colours, std::string_view title,
                  std::string_view body, ImVec2 at) {
  const ImVec2 centre{at.x + 180.0f, at.y + 158.0f};
  if (painter != nullptr) {
    painter->AddCircle(centre, 68.727f, kRingOutline, 96, 15.273f);
    painter->AddCircle(centre, 47.345f, kRingOutline, 72, 15.273f);
  }
  if (!title.empty()) {
    tessary_ui::paint_medium(painter, {at.x + 180.0f, at.y + 269.7665f}, kCentred, title, 17.0f,
                             colours.text);
  }
  if (!body.empty()) {
    tessary_ui::paint_text(painter, kProportional, {at.x + 180.0f, at.y + 292.427f}, kCentred, body,
                           12.0f, colours.secondary);
  }
  return {centre, at.y + 299.321f};
}

std::optional<InviteAction> link_action(bool open_again, bool cancel) {
  if (cancel) return InviteAction::Cancel;
  if (open_again) return InviteAction::OpenAgain;
  return std::nullopt;
}

std::optional<InviteAction> sign_in_body(const Colours& colours, const Invite& invite, ImVec2 at) {
  ImDrawList* p = paint::painter();
  empty_body(p, colours, invite.title, invite.body, at);
  const paint::Rect wide{{at.x + 20.0f, at.y + 317.321f}, {at.x + 340.0f, at.y + 353.321f}};
  paint::fill_rounded(p, wide, 8.0f, invite.waiting ? colours.button : invite.accent);
  if (!invite.button.empty()) {
    tessary_ui::paint_medium(p, {at.x + 180.0f, at.y + 335.321f}, kCentred, invite.button, 14.0f,
                             invite.waiting ? colours.secondary : kWhite);
  }
  if (invite.waiting) {
    constexpr std::string_view kOpenAgain = "Open again";
    constexpr std::string_view kCancel = "Cancel";
    const float w1 = tessary_ui::text_size(kProportional, kOpenAgain, 12.0f).x;
    const float w2 = tessary_ui::text_size(kProportional, kCancel, 12.0f).x;
    const float start = at.x + 180.0f - (w1 + 16.0f + w2) / 2.0f;
    const float y = at.y + 363.321f;
    const bool again = parts::link(p, Align::Min, kOpenAgain, colours.text, {start, y});
    const bool cancel =
        parts::link(p, Align::Min, kCancel, colours.secondary, {start + w1 + 16.0f, y});
    return link_action(again, cancel);
  }
  const bool start = paint::sense("sign-in", wide).clicked;
  if (invite.error && !invite.error->empty()) {
    tessary_ui::paint_text(p, kProportional, {at.x + 180.0f, at.y + 370.215f}, kCentred,
                           *invite.error, 12.0f, kRed);
  }
  if (start) return InviteAction::Start;
  return std::nullopt;
}

}  // namespace tessary_popover::empty
