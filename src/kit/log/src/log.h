// The logging facade: every module writes through it; the journal installs itself as the one
// sink. Targets are module paths such as "ambervane::poll".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessary_log {

enum class Level : std::uint8_t { Off = 0, Error, Warn, Info, Debug, Trace };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE" ("OFF" for Off).
std::string_view level_name(Level level);
// The same names in lower case: "error" ... "trace", "off".
std::string_view level_kind(Level level);
// The level of a lower-case name as level_kind gives it; nothing for any other text.
std::optional<Level> level_of(std::string_view kind);

struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
};

using Sink = void (*)(const Record& record);

// Installs the sink (nullptr drops every record) and the most detailed level that reaches it.
void set_sink(Sink sink);
// Installs the sink only when none is installed; false (and nothing changes) otherwise.
bool offer_sink(Sink sink);
void set_max_level(Level level);
Level max_level();
inline bool enabled(Level level) {
  return level != Level::Off && level <= max_level();
}

void write(Level level, std::string_view target, std::string_view message);

inline void error(std::string_view target, std::string_view m) {
  write(Level::Error, target, m);
}
inline void warn(std::string_view target, std::string_view m) {
  write(Level::Warn, target, m);
}
inline void info(std::string_view target, std::string_view m) {
  write(Level::Info, target, m);
}
inline void debug(std::string_view target, std::string_view m) {
  write(Level::Debug, target, m);
}
inline void trace(std::string_view target, std::string_view m) {
  write(Level::Trace, target, m);
}

}  // namespace tessary_log
