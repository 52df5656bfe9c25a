#include "log/log.h"

#include <atomic>

namespace tessary_log {

namespace {
std::atomic<Sink> g_sink{nullptr};
std::atomic<Level> g_level{Level::Info};
}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
    case Level::Off:
      break;
  }
  return "OFF";
}

void set_sink(Sink sink) {
  g_sink.store(sink, std::memory_order_release);
}
bool offer_sink(Sink sink) {
  Sink none = nullptr;
  return g_sink.compare_exchange_strong(none, sink, std::memory_order_acq_rel);
}
void set_max_level(Level level) {
  g_level.store(level, std::memory_order_relaxed);
}
Level max_level() {
  return g_level.load(std::memory_order_relaxed);
}

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  const Sink sink = g_sink.load(std::memory_order_acquire);
  if (sink != nullptr) sink(Record{level, target, message});
}

}  // namespace tessary_log
