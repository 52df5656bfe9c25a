// Keyboard navigation for a toolkit context. The toolkit's own navigation moves the focus with
// the arrow keys and activates the focused item with Space; this module adds Return (and the
// keypad's Enter) as a second activation key, lets Tab and Shift+Tab step through the items that
// take part (in the order a frame submits them, wrapping at either end), and draws the focus mark
// of those items. An activation reaches the item exactly as a click does: the toolkit's button
// behaviour reports it pressed in that frame.
//
// The mark shows only while the keyboard is in use: it appears with the first navigation key and
// goes with the next click. Tab while no mark shows starts at the first item (Shift+Tab at the
// last one).
#pragma once

#include <imgui.h>

namespace tessary_ui::focus {

// Turns keyboard navigation on for `context` (once; a second call does nothing). The state it
// keeps goes with the context.
void enable(ImGuiContext* context);

// Whether enable() was called for the current context.
bool enabled();

// For the item just added to the current window (ImGui::ItemAdd or a widget) with `id` on the
// rectangle `min`..`max` (screen points): makes it a stop of Tab and Shift+Tab, and draws the
// focus mark around it, its corners rounded by `radius`, while it has the keyboard focus. The
// mark has the current style's navigation highlight colour (ImGuiCol_NavHighlight), which a
// window with a look of its own sets to a colour that reads on it. Call
// once per frame per item, after the item was added. Does nothing while navigation is off.
void item(ImGuiID id, ImVec2 min, ImVec2 max, float radius);

// Whether the item `id` has the keyboard focus with its mark shown.
bool marked(ImGuiID id);

}  // namespace tessary_ui::focus
