// Readable gtest output for budget records.
#pragma once

#include <ostream>

#include "base/text.h"
#include "core/budget.h"

namespace ambervane_core::budget {

// Prints a history entry as its quoted day followed by used and budget through float_text, so a
// failed gtest expectation on Past values shows readable numbers.
inline void PrintTo(const Past& p, std::ostream* os) {
  *os << "{" << ambervane_base::text::quoted(p.day) << ", "
      << ambervane_base::text::float_text(p.used) << ", "
      << ambervane_base::text::float_text(p.budget) << "}";
}

// gtest finds these PrintTo overloads by argument-dependent lookup because they sit in the
// records' own namespace; every Day field is printed, and the past list is printed entry by entry.
inline void PrintTo(const Day& d, std::ostream* os) {
  *os << "Day{" << ambervane_base::text::quoted(d.day) << ", baseline "
      << ambervane_base::text::float_text(d.baseline) << ", carry "
      << ambervane_base::text::float_text(d.carry) << ", resets "
      << ambervane_base::text::debug(d.week_resets_at) << ", last_week "
      << ambervane_base::text::float_text(d.last_week) << ", days " << d.days << ", warned "
      << d.warned << ", plan_days " << d.plan_days << ", past [";
  for (const Past& p : d.past) {
    PrintTo(p, os);
    *os << " ";
  }
  *os << "]}";
}

inline void PrintTo(const Days& d, std::ostream* os) {
  *os << "Days{claude ";
  // An empty optional record prints as None rather than being dereferenced.
  if (d.claude) {
    PrintTo(*d.claude, os);
  } else {
    *os << "None";
  }
  *os << ", codex ";
  if (d.codex) {
    PrintTo(*d.codex, os);
  } else {
    *os << "None";
  }
  *os << "}";
}

}  // namespace ambervane_core::budget
