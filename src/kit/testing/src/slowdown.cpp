/*
 * Reads the slowdown factor from the environment on each call: the whole string must be a finite
 * number of at least 1, capped at 100, or the result is 1.
 */
#include "testing/slowdown.h"

#include <cmath>
#include <cstdlib>

namespace tessary_testing {

double slowdown() {
  const char* text = std::getenv("AMBERVANE_TEST_SLOWDOWN");
  if (text == nullptr || *text == '\0') return 1.0;
  char* end = nullptr;
  const double factor = std::strtod(text, &end);
  if (end == text || *end != '\0' || !std::isfinite(factor) || factor < 1.0) return 1.0;
  return factor > 100.0 ? 100.0 : factor;
}

}  // namespace tessary_testing
