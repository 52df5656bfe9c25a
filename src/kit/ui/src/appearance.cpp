/*
 * Converts Appearance to and from its word: parse trims and lowercases, so " Dark " is Dark and
 * anything else is System.
 */
#include "ui/appearance.h"

#include "base/text.h"

namespace tessary_ui {

Appearance Appearance::parse(std::string_view text) {
  const std::string word = ambervane_base::text::ascii_lower(ambervane_base::text::trim(text));
  if (word == "light") return Light;
  if (word == "dark") return Dark;
  return System;
}

std::string_view Appearance::name() const {
  switch (value) {
    case Light:
      return "light";
    case Dark:
      return "dark";
    case System:
      break;
  }
  // System falls out of the switch to reach this return, so anything not Light or Dark reads as
  // "system".
  return "system";
}

}  // namespace tessary_ui
