// Keeps every log line, as "LEVEL target message", for tests that compare whole lines.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "log/log.h"

namespace ambervane::testing::log_lines {

inline std::mutex& mutex() {
  static auto* m = new std::mutex();
  return *m;
}
inline std::vector<std::string>& store() {
  static auto* v = new std::vector<std::string>();
  return *v;
}

// The log sink.
inline void record(const tessary_log::Record& r) {
  std::lock_guard lock(mutex());
  store().push_back(std::string(tessary_log::level_name(r.level)) + " " + std::string(r.target) +
                    " " + std::string(r.message));
}

inline void clear() {
  std::lock_guard lock(mutex());
  store().clear();
}

// Forgets what was kept, and keeps every line from Trace up from now on.
inline void start() {
  clear();
  tessary_log::set_sink(record);
  tessary_log::set_max_level(tessary_log::Level::Trace);
}

// The lines kept, in order.
inline std::vector<std::string> logged() {
  std::lock_guard lock(mutex());
  return store();
}

}  // namespace ambervane::testing::log_lines
