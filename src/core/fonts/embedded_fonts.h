// The Ubuntu Regular, Medium and Bold faces built into the program.
#pragma once

#include <cstddef>
#include <span>

extern "C" {
// The symbols are declared with C linkage so that their unmangled names match symbols defined
// outside C++. Each end symbol marks one past the face's last byte.
extern const unsigned char ambervane_font_regular_start[];
extern const unsigned char ambervane_font_regular_end[];
extern const unsigned char ambervane_font_medium_start[];
extern const unsigned char ambervane_font_medium_end[];
extern const unsigned char ambervane_font_bold_start[];
extern const unsigned char ambervane_font_bold_end[];
}

namespace ambervane_core::fonts {

// Each accessor builds a span from its start and end pair, so the size is end minus start. The
// span is only a view and copies nothing; the arrays have static storage for the whole run.
inline std::span<const unsigned char> regular() {
  return {ambervane_font_regular_start, ambervane_font_regular_end};
}
inline std::span<const unsigned char> medium() {
  return {ambervane_font_medium_start, ambervane_font_medium_end};
}
inline std::span<const unsigned char> bold() {
  return {ambervane_font_bold_start, ambervane_font_bold_end};
}

}  // namespace ambervane_core::fonts
