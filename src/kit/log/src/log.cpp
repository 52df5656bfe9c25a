/*
 * Holds the process-wide logging state, one sink and one maximum level, in atomics so any thread
 * may log while another installs. write filters through enabled() before loading the sink. The
 * level names map both ways through a single table.
 */
#include "log/log.h"

#include <atomic>

namespace tessary_log {

namespace {
std::atomic<Sink> g_sink{nullptr};
std::atomic<Level> g_level{Level::Info};
}  // namespace

namespace {

// Every level with its two spellings, in the order of the enumeration.
struct Names {
  Level level;
  std::string_view upper, lower;
};
constexpr Names kNames[] = {
    {Level::Off, "OFF", "off"},       {Level::Error, "ERROR", "error"},
    {Level::Warn, "WARN", "warn"},    {Level::Info, "INFO", "info"},
    {Level::Debug, "DEBUG", "debug"}, {Level::Trace, "TRACE", "trace"},
};

const Names& names_of(Level level) {
  for (const auto& n : kNames) {
    if (n.level == level) return n;
  }
  // A value outside the enumeration falls back to Off, so its names are "OFF" and "off".
  return kNames[0];
}

}  // namespace

std::string_view level_name(Level level) {
  return names_of(level).upper;
}

std::string_view level_kind(Level level) {
  return names_of(level).lower;
}

std::optional<Level> level_of(std::string_view kind) {
  for (const auto& n : kNames) {
    // The match is exact and case-sensitive: "info" gives Info, while "INFO" gives nothing.
    if (n.lower == kind) return n.level;
  }
  return std::nullopt;
}

void set_sink(Sink sink) {
  g_sink.store(sink, std::memory_order_release);
}
bool offer_sink(Sink sink) {
  Sink none = nullptr;
  // This succeeds only while the slot still holds nullptr, so the first offer wins and later ones
  // leave it alone.
  return g_sink.compare_exchange_strong(none, sink, std::memory_order_acq_rel);
}
void set_max_level(Level level) {
  g_level.store(level, std::memory_order_relaxed);
}
Level max_level() {
  return g_level.load(std::memory_order_relaxed);
}

void write(Level level, std::string_view target, std::string_view message) {
  // With the maximum at Info, Debug (4) is above Info (3) and is dropped before the sink is even
  // loaded.
  if (!enabled(level)) return;
  const Sink sink = g_sink.load(std::memory_order_acquire);
  if (sink != nullptr) sink(Record{level, target, message});
}

}  // namespace tessary_log
