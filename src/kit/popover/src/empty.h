// The two centred bodies of the popover: an empty state (a pair of empty rings, a title and a
// line) and the sign-in invitation, which adds a wide button and, while the browser sign-in is
// awaited, the "Open again" and "Cancel" links.
#pragma once

#include <imgui.h>

#include <optional>
#include <string>

#include "popover/colours.h"

namespace tessary_popover {

// The contents of the sign-in body.
struct Invite {
  std::string title;
  std::string body;
  std::string button;
  std::optional<std::string> error;  // shown in red under the button while not waiting
  Colour accent = kGreen;            // the wide button's fill while not waiting
  bool waiting = false;              // the button is greyed and the links replace the error
};

namespace empty {

enum class InviteAction { Start, OpenAgain, Cancel };

struct Placed {
  ImVec2 rings_centre;
  float bottom;  // just below the body line
};

// The empty state from the top-left (x, y); senses nothing.
Placed empty_body(ImDrawList* painter, const Colours& colours, std::string_view title,
                  std::string_view body, ImVec2 at);

// The sign-in invitation from (x, y); what was clicked, if anything.
std::optional<InviteAction> sign_in_body(const Colours& colours, const Invite& invite, ImVec2 at);

// Of two links clicked in one frame, "Cancel" wins.
std::optional<InviteAction> link_action(bool open_again, bool cancel);

}  // namespace empty
}  // namespace tessary_popover
