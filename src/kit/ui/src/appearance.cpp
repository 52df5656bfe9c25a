#include "ui/appearance.h"

#include "base/text.h"

namespace tessary_ui {

Appearance Appearance::parse(std::string_view text) {
  const std::string word = ambervane_base::text::ascii_lower(ambervane_base::text::trim(text));
  if (word == "light") return Light;
  if (word == "dark") return Dark;
  return System;
}

}  // namespace tessary_ui
