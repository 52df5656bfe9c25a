// The desktop's own face for the About window, read once per process.
#pragma once

#include "ui/fonts.h"

namespace tessary_about::font_file {

// The file read: DejaVu Sans, the face this system's desktops use by default.
inline constexpr const char* kPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

using Bytes = tessary_ui::FontBytes;

}  // namespace tessary_about::font_file

namespace tessary_about {

// FONT: the bytes of font_file::kPath, read on first use and kept for the life of the
// process; null when the read failed (it is not retried).
font_file::Bytes system_font();

}  // namespace tessary_about
