#include "about/system_font.h"

namespace tessary_about {

font_file::Bytes system_font() {
  // Filled once, thread-safely, and never destroyed.
  static const font_file::Bytes* font =
      new font_file::Bytes(tessary_ui::read_font_file(font_file::kPath));
  return *font;
}

}  // namespace tessary_about
