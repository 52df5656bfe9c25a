// Captures the log lines written while it lives (from any thread), as "LEVEL target: message".
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "log/log.h"

namespace ambervane::testing {

// Every instance shares one static store and one mutex, because the sink is a plain function with
// no instance to reach, so two captures alive at once share their lines.
class LogCapture {
 public:
  // Clearing first drops lines kept since an earlier capture ended, since its destructor only
  // removes the sink and leaves the store filled.
  LogCapture() {
    clear();
    tessary_log::set_sink(record);
    tessary_log::set_max_level(tessary_log::Level::Debug);
  }
  ~LogCapture() { tessary_log::set_sink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex());
    return store();
  }
  // The messages of one target, in order.
  std::vector<std::string> messages(std::string_view target) const {
    std::lock_guard lock(mutex());
    std::vector<std::string> out;
    // With target "net", the line "INFO net: up" yields "up": the text after the first " net: "
    // found.
    const std::string prefix = " " + std::string(target) + ": ";
    for (const auto& l : store()) {
      const auto at = l.find(prefix);
      if (at != std::string::npos) out.push_back(l.substr(at + prefix.size()));
    }
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex());
    store().clear();
  }

 private:
  // Function-local statics let record, passed as a bare function, reach the same storage.
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& store() {
    static std::vector<std::string> s;
    return s;
  }
  static void record(const tessary_log::Record& r) {
    std::lock_guard lock(mutex());
    store().push_back(std::string(tessary_log::level_name(r.level)) + " " + std::string(r.target) +
                      ": " + std::string(r.message));
  }
};

}  // namespace ambervane::testing
