// A hyperlink in the toolkit's layout: a text that shows the pointing hand while hovered and, when
// clicked, asks the window to open its address (an open-URL command of the frame's output, which
// the window's plug-ins handle at the end of the frame).
#pragma once

#include <imgui.h>

#include <string_view>

#include "links/plugin.h"

namespace tessary_about {

// Lays the text out at the cursor in `family` at `size` points; true in the frame it was clicked.
bool hyperlink(tessary_links::PlatformOutput& output, std::string_view family,
               std::string_view text, std::string_view url, float size, ImU32 colour);

// A plain text item at the cursor in `family` at `size` points.
void text_item(std::string_view family, std::string_view text, float size, ImU32 colour);

}  // namespace tessary_about
