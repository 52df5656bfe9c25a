// Building the toolkit's font atlas from font definitions (used by the host between frames).
#pragma once

#include <imgui.h>

#include "ui/fonts.h"

namespace tessary_ui {

// Whether `data` holds a face the toolkit's rasteriser can read safely.
bool usable_face(const FontData& data);

// Replaces the atlas's fonts with one toolkit font per family of `fonts` (the proportional family
// first, so it is the default) baked for `pixels_per_point`, and records them for
// family_font(). False (atlas left with the toolkit's default font) when nothing usable remains.
bool build_atlas(ImFontAtlas& atlas, const FontDefinitions& fonts, float pixels_per_point);

// Forgets the recorded families (the atlas is going away).
void forget_atlas();

}  // namespace tessary_ui
