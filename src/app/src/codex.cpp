/*
 * Runs a Codex "app-server" child and reads rate limits from it through newline-delimited messages
 * on its stdin and stdout. run locates the binary and starts one Session per child. After each
 * failure it waits a doubling backoff and tries again, and every reading or status goes out as a
 * poll::Ask. A reader thread splits the child's stdout into lines and posts them, tagged with the
 * child's number, to the inbox that also carries wakes. The child is held in CHILD under its lock;
 * stop counts a stop in g_stops before killing it, and keep and run compare that count with the
 * one taken at start, so a stop at any moment ends the loop. Conversation is the state machine:
 * initialize, then a limits read each period or on demand, and an account read after a refused
 * limits read.
 */
#include "app/codex.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

#include "base/saturate.h"
#include "base/text.h"
#include "log/log.h"
#include "sync/thread.h"

namespace ambervane::codex {

namespace {

namespace core = ambervane_core::codex;
namespace sat = ambervane_base::sat;
using ambervane_core::usage::Usage;
using tessary_process::Fd;

constexpr std::string_view kTarget = "ambervane::codex";

// Outside text for a log line: control characters, quotes and backslashes escaped.
std::string clean(std::string_view s) {
  const std::string q = ambervane_base::text::quoted(s);
  // Drops the first and last character of the quoted form, its enclosing quotes, and keeps the
  // escapes.
  return q.substr(1, q.size() - 2);
}

// The system's text for an error number.
std::string system_text(int code) {
  const char* t = ::strerrordesc_np(code);
  // For a number the system has no text for, this gives e.g. "error 9999".
  return t != nullptr ? std::string(t) : "error " + std::to_string(code);
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::filesystem::path absolute_in(const std::filesystem::path& p,
                                  const std::filesystem::path& cwd) {
  // cwd is empty when current_path failed; a relative path then stays relative and is rejected by
  // locate.
  return p.is_absolute() ? p : cwd / p;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp = 0;
    std::size_t len = 0;
    if (!ambervane_base::text::decode_utf8(s, i, cp, len)) return false;
    i += len;
  }
  return true;
}

// Kills and reaps a child, unless it was reaped already.
void end_child(tessary_process::Child& child) {
  (void)child.kill(SIGKILL);
  (void)child.wait();
}

// Stops asked for by the application; changed under the CHILD lock.
std::atomic<std::uint64_t> g_stops{0};

// Kills and reaps the child in `held`, if any, and empties it. Under the CHILD lock.
void end_in(std::optional<tessary_process::Child>& held) {
  if (!held.has_value()) return;
  end_child(*held);
  held.reset();
}

// Kills and reaps the held child, if any, without counting a stop.
void end_held() {
  // Unlike stop, this leaves g_stops unchanged, so run may start another child afterwards.
  end_in(*CHILD().lock());
}

// Stops the child when the thread leaves its body by any path.
struct StopOnExit {
  StopOnExit() = default;
  StopOnExit(const StopOnExit&) = delete;
  StopOnExit& operator=(const StopOnExit&) = delete;
  // Every return from run, early ones included, kills and reaps the last child held.
  ~StopOnExit() { end_held(); }
};

// How one child's run ended.
struct Outcome {
  std::optional<std::string> failure;  // none: the thread ends
};

// Runs one child of `binary` through its conversation.
class Session {
 public:
  Session(tessary_sync::Receiver<Event>& inbox, const Inbox& self, const poll::AskSender& ask,
          const Options& options, Memory& memory, std::uint64_t number, std::uint64_t since)
      : inbox_(inbox),
        self_(self),
        ask_(ask),
        options_(options),
        memory_(memory),
        number_(number),
        since_(since) {}

  Outcome run() {
    tessary_process::Command command;
    command.program = memory_.binary.path.string();
    command.args = {"app-server"};
    command.in = tessary_process::Stdio::Pipe;
    command.out = tessary_process::Stdio::Pipe;
    command.err = tessary_process::Stdio::Null;
    auto child = tessary_process::start(command);
    if (!child) {
      // A start error carrying code 0 is reported with EINVAL's text.
      const int code = child.error().code != 0 ? child.error().code : EINVAL;
      return {"start: " + system_text(code)};
    }
    // Both pipes are taken out before keep moves the child into CHILD.
    input_ = std::move(child->stdin_pipe());
    Fd out = std::move(child->stdout_pipe());
    // Stopped meanwhile: the caller sees the stop and ends; the failure is not reported.
    if (!keep(std::move(*child), since_)) return {"stopped"};
    // If the reader thread cannot be spawned, the child is already held and run ends it through
    // end_held.
    if (!start(std::move(out), self_, number_)) return {"start: " + system_text(EAGAIN)};

    Conversation talk(memory_, options_.version, options_.timings);
    // begin queues the initialize request, and apply writes it to the child.
    if (auto r = apply(talk.begin(Clock::now())); r) return *r;
    for (;;) {
      // The wait lasts at most until the next deadline: the answer timeout while a request is
      // pending, otherwise the next periodic read.
      const auto left = talk.deadline() - Clock::now();
      auto [event, why] = inbox_.recv_timeout(std::max(left, Clock::duration::zero()));
      Step step;
      if (!event) {
        // A closed inbox ends the thread without a failure. A timeout lets due check the
        // deadlines.
        if (why == tessary_sync::RecvError::Closed) return {std::nullopt};
        step = talk.due(Clock::now());
      } else if (event->kind == Event::Kind::Wake) {
        step = talk.wake(Clock::now());
      } else if (event->child != number_) {
        continue;  // from a child already stopped
      } else if (event->kind == Event::Kind::Line) {
        step = talk.line(event->line, Clock::now(), wall_now());
      } else {
        // The only kind left is this child's exit event, which due, wake and line never produce.
        step = talk.exited();
      }
      if (auto r = apply(std::move(step)); r) return *r;
    }
  }

  void close_input() { input_.reset(); }

 private:
  static std::int64_t wall_now() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  }

  // Carries out a step; an outcome when the child's run is over.
  std::optional<Outcome> apply(Step step) {
    for (auto& r : step.reports) {
      // A closed ask channel ends the thread, with no failure to report.
      if (!ask_.send(poll::Ask(std::move(r)))) return Outcome{std::nullopt};
    }
    for (const auto& line : step.send) {
      // Each message is written as one line ending in "\n". A failed write ends this child's run.
      if (auto w = tessary_process::write_all(input_.get(), line + "\n"); !w) {
        return Outcome{"write: " + system_text(w.error().code)};
      }
    }
    // A step's reports and sends are carried out before its failure is returned.
    if (step.failure) return Outcome{std::move(step.failure)};
    return std::nullopt;
  }

  tessary_sync::Receiver<Event>& inbox_;
  const Inbox& self_;
  const poll::AskSender& ask_;
  const Options& options_;
  Memory& memory_;
  std::uint64_t number_;
  std::uint64_t since_;
  Fd input_;
};

}  // namespace

tessary_sync::OnceCell<Inbox>& INBOX() {
  // Allocated on the heap and never freed, so no destructor runs for it at exit; CHILD does the
  // same.
  static auto* cell = new tessary_sync::OnceCell<Inbox>();  // never destroyed
  return *cell;
}

tessary_sync::Locked<std::optional<tessary_process::Child>>& CHILD() {
  static auto* slot = new tessary_sync::Locked<std::optional<tessary_process::Child>>();
  return *slot;
}

void stop() {
  auto slot = CHILD().lock();
  // Counted before the kill, so that the reader sees it once the child's output ends.
  g_stops.fetch_add(1);
  end_in(*slot);
}

std::uint64_t stops() {
  return g_stops.load();
}

bool keep(tessary_process::Child child, std::uint64_t since) {
  auto slot = CHILD().lock();
  // A stop counted since this thread started kills and reaps the new child at once. stop counts
  // under the same lock, so no stop can fall between this check and the hand-over.
  if (g_stops.load() != since) {
    end_child(child);
    return false;
  }
  // An earlier child still held is ended before the new one takes its place.
  end_in(*slot);
  *slot = std::move(child);
  return true;
}

bool wait(tessary_sync::Receiver<Event>& inbox, Clock::duration delay) {
  const auto end = Clock::now() + delay;
  for (;;) {
    const auto left = std::max(end - Clock::now(), Clock::duration::zero());
    auto [event, why] = inbox.recv_timeout(left);
    // A timeout means the whole delay passed, which gives true; a closed inbox gives false.
    if (!event) return why == tessary_sync::RecvError::Timeout;
    if (event->kind == Event::Kind::Wake) return true;
    // Lines and exits from an ended child are dropped; the wait ends early only on a wake.
    if (Clock::now() >= end) return true;
  }
}

std::chrono::seconds backoff(std::uint32_t failures) {
  // Uses the default Timings, truncated to whole seconds.
  return std::chrono::duration_cast<std::chrono::seconds>(Timings{}.delay_after(failures));
}

Clock::duration Timings::delay_after(std::uint32_t failures) const {
  // The shift is capped at 7, so backoff is multiplied by at most 128. E.g. with a backoff of 5 s
  // and 3 failures, this gives 40 s, then limited by backoff_cap.
  const auto doubled = backoff * (std::int64_t{1} << std::min<std::uint32_t>(failures, 7));
  return std::min(doubled, backoff_cap);
}

std::string duration_text(Clock::duration d) {
  using namespace std::chrono;
  // Whole seconds print as e.g. "30s"; any other duration prints in milliseconds, e.g. "1500ms".
  if (d % seconds(1) == Clock::duration::zero()) {
    return std::to_string(duration_cast<seconds>(d).count()) + "s";
  }
  return std::to_string(duration_cast<milliseconds>(d).count()) + "ms";
}

Places Places::from_environment() {
  Places p;
  p.codex = env("AMBERVANE_CODEX");
  p.home = env("HOME");
  p.path = env("PATH");
  std::error_code ec;
  // If the working directory cannot be read, cwd is left empty and the error is dropped.
  p.cwd = std::filesystem::current_path(ec);
  return p;
}

bool regular_file(const std::filesystem::path& path) {
  std::error_code ec;
  // Any error, such as a missing file, counts as not a regular file.
  return std::filesystem::is_regular_file(path, ec);
}

std::optional<Binary> locate(const Places& places,
                             const std::function<bool(const std::filesystem::path&)>& is_file) {
  const auto usable = [&](const std::filesystem::path& p) { return p.is_absolute() && is_file(p); };
  // A non-empty AMBERVANE_CODEX decides alone. If its path is not usable, no candidate is tried.
  if (places.codex && !places.codex->empty()) {
    const auto p = absolute_in(*places.codex, places.cwd);
    if (!usable(p)) return std::nullopt;
    return Binary{p, p.string().find("ChatGPT.app") != std::string::npos};
  }
  std::optional<std::filesystem::path> home;
  if (places.home) home = std::filesystem::path(*places.home);
  // Otherwise the candidates are tried in order, and the first usable one wins.
  for (auto& b : core::candidates(home, places.path)) {
    b.path = absolute_in(b.path, places.cwd);
    if (usable(b.path)) return b;
  }
  return std::nullopt;
}

Conversation::Conversation(Memory& memory, std::string version, Timings timings)
    : memory_(memory), version_(std::move(version)), timings_(timings) {}

Step Conversation::begin(Clock::time_point now) {
  Step step;
  next_read_ = now + timings_.period;
  pending_ = Pending::Initialize;
  // Ids rise by one per request, so the answer to an older request never matches pending_id_.
  pending_id_ = next_id_++;
  sent_at_ = now;
  step.send.push_back(core::initialize(pending_id_, version_));
  return step;
}

Step Conversation::wake(Clock::time_point now) {
  Step step;
  // A wake asks for a read now. If a request is pending, read_now_ stays set until a later step
  // can send it.
  read_now_ = true;
  read_if_due(now, step);
  return step;
}

Step Conversation::exited() {
  Step step;
  step.failure = "app-server exited";
  return step;
}

Clock::time_point Conversation::deadline() const {
  return pending_ != Pending::None ? sent_at_ + timings_.answer : next_read_;
}

Step Conversation::due(Clock::time_point now) {
  Step step;
  if (pending_ != Pending::None) {
    // A pending request past its answer timeout fails the child. An early wake-up before that does
    // nothing.
    if (now >= sent_at_ + timings_.answer) step.failure = "no answer";
    return step;
  }
  read_if_due(now, step);
  return step;
}

Step Conversation::line(std::string_view text, Clock::time_point now, std::int64_t wall) {
  Step step;
  answer(text, now, wall, step);
  // After a failure no further request is queued.
  if (!step.failure) read_if_due(now, step);
  return step;
}

void Conversation::answer(std::string_view text, Clock::time_point now, std::int64_t wall,
                          Step& step) {
  const auto incoming = core::parse(text);
  if (!incoming) return;  // not a message: ignored
  if (const auto* n = std::get_if<core::Notification>(&*incoming)) {
    // These three notifications make the next read immediate, as soon as no request is pending.
    if (n->method == "account/updated" || n->method == "account/login/completed" ||
        n->method == "account/rateLimits/updated") {
      read_now_ = true;
    }
    return;  // other notifications are ignored
  }
  // A parsed message that is not a notification is a response or an error, and both carry an id.
  const std::uint64_t id = std::holds_alternative<core::Response>(*incoming)
                               ? std::get<core::Response>(*incoming).id
                               : std::get<core::Error>(*incoming).id;
  if (pending_ == Pending::None || id != pending_id_) return;  // stale or never asked
  const auto* answer = std::get_if<core::Response>(&*incoming);
  const auto* error = std::get_if<core::Error>(&*incoming);
  const Pending what = pending_;
  // Cleared first, so that the follow-ups below can set a new pending request.
  pending_ = Pending::None;
  switch (what) {
    case Pending::Initialize:
      if (error != nullptr) {
        step.failure = "initialize: " + error->message;
        return;
      }
      step.send.push_back(core::initialized());
      // After the handshake, the first limits read is sent in this same step by read_if_due in
      // line.
      read_now_ = true;
      break;
    case Pending::Limits:
      if (error != nullptr) {
        tessary_log::info(kTarget, "codex: limits refused: " + clean(error->message));
        // The refusal text is kept; if account/read shows the user signed in, it is reported as
        // the failure.
        refusal_ = error->message;
        request("account/read", Pending::Account, now, step);
        return;
      }
      // memory_ outlives the child, so a later failure still reports the last limits read.
      memory_.kept = core::limits(answer->result, wall);
      step.reports.push_back(report(memory_.kept, Status::read()));
      // With failures reset, the next restart waits only the base backoff.
      memory_.failures = 0;
      next_read_ = now + timings_.period;
      break;
    case Pending::Account:
      if (error != nullptr) {
        step.failure = "account: " + error->message;
        return;
      }
      if (!core::signed_in(answer->result)) {
        // Signed out: kept limits are dropped, and the status records whether the binary came from
        // ChatGPT.app.
        memory_.kept.reset();
        step.reports.push_back(report(std::nullopt, Status::not_signed_in(memory_.binary.chatgpt)));
      } else {
        step.reports.push_back(report(memory_.kept, Status::failed(refusal_)));
      }
      next_read_ = now + timings_.period;
      break;
    case Pending::None:
      break;
  }
}

void Conversation::request(std::string_view method, Pending what, Clock::time_point now,
                           Step& step) {
  pending_ = what;
  pending_id_ = next_id_++;
  sent_at_ = now;
  step.send.push_back(core::request(pending_id_, method));
}

void Conversation::read_if_due(Clock::time_point now, Step& step) {
  if (pending_ != Pending::None) return;
  if (!read_now_ && now < next_read_) return;
  read_now_ = false;
  request("account/rateLimits/read", Pending::Limits, now, step);
}

Reading Conversation::report(std::optional<Usage> limits, Status status) const {
  return Reading{std::move(limits), std::move(status)};
}

Lines::Verdict Lines::deliver(std::string line, const Emit& emit) {
  // A line over kMaxLine bytes or not valid UTF-8 is Bad. A refused emit, meaning the inbox is
  // gone, is Gone.
  if (line.size() > kMaxLine || !valid_utf8(line)) return Verdict::Bad;
  return emit(std::move(line)) ? Verdict::More : Verdict::Gone;
}

Lines::Verdict Lines::feed(std::string_view bytes, const Emit& emit) {
  std::size_t from = 0;
  while (from < bytes.size()) {
    const std::size_t nl = bytes.find('\n', from);
    if (nl == std::string_view::npos) {
      const std::size_t rest = bytes.size() - from;
      // "\r" may still come before the line end: one byte more than a full line is allowed.
      if (pending_.size() + rest > kMaxLine + 1) return Verdict::Bad;
      pending_.append(bytes.substr(from));
      return Verdict::More;
    }
    const std::size_t piece = nl - from;
    // This count includes a CR that is removed below, hence the same one-byte allowance.
    if (pending_.size() + piece > kMaxLine + 1) return Verdict::Bad;
    std::string line = std::move(pending_);
    pending_.clear();
    line.append(bytes.substr(from, piece));
    // Only a CR right before the newline is removed.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (const Verdict v = deliver(std::move(line), emit); v != Verdict::More) return v;
    from = nl + 1;
  }
  return Verdict::More;
}

Lines::Verdict Lines::finish(const Emit& emit) {
  // Output that ends right after a newline leaves nothing pending, so no empty line is sent.
  if (pending_.empty()) return Verdict::More;
  std::string line = std::move(pending_);
  pending_.clear();
  // A final line without a newline is still delivered, with any trailing CR kept.
  return deliver(std::move(line), emit);
}

void read_output(Fd out, Inbox inbox, std::uint64_t child) {
  Lines lines;
  const Lines::Emit emit = [&](std::string line) {
    return inbox.send(Event::line_of(child, std::move(line)));
  };
  std::array<char, 8192> buffer{};
  Lines::Verdict verdict = Lines::Verdict::More;
  for (;;) {
    const auto n = tessary_process::read_some(out.get(), buffer);
    if (!n) break;  // a read error ends the output
    if (*n == 0) {
      verdict = lines.finish(emit);
      break;
    }
    verdict = lines.feed(std::string_view(buffer.data(), *n), emit);
    if (verdict != Lines::Verdict::More) break;
  }
  out.reset();
  // The exit event follows end of file, a read error or a bad line, but not a closed inbox, where
  // no one would receive it.
  if (verdict != Lines::Verdict::Gone) inbox.send(Event::exited(child));
}

bool start(Fd out, Inbox inbox, std::uint64_t child) {
  // The descriptor is held through a shared_ptr that the lambda copies; the thread moves it out
  // once.
  auto pipe = std::make_shared<Fd>(std::move(out));
  return tessary_sync::spawn("codex-out", [pipe, inbox = std::move(inbox), child]() mutable {
    read_output(std::move(*pipe), std::move(inbox), child);
  });
}

void run(tessary_sync::Receiver<Event> inbox, Inbox self, poll::AskSender ask, Options options) {
  const StopOnExit stop_on_exit;
  // Without a locate given in options, the environment is searched anew on each attempt, so a
  // binary installed later is found.
  if (!options.locate) options.locate = [] { return locate(Places::from_environment()); };
  // spawn passes the stop count read before the thread began; otherwise it is read here.
  const std::uint64_t since = options.since.value_or(stops());
  // The application ended the child: not a failure, and nothing more to do.
  const auto stopped = [since] { return stops() != since; };
  Memory memory;
  std::uint64_t number = 0;
  for (;;) {
    if (stopped()) return;
    const auto binary = options.locate();
    if (!binary) {
      tessary_log::info(kTarget, "codex: not installed");
      memory.kept.reset();
      if (!ask.send(poll::Ask(Reading{std::nullopt, Status::not_installed()}))) return;
      // While Codex is absent, the search repeats after timings.absent or on a wake.
      if (!wait(inbox, options.timings.absent)) return;
      continue;
    }
    memory.binary = *binary;
    tessary_log::info(kTarget, "codex: starting " + clean(binary->path.string()) + " app-server");
    // Each child gets the next number, from 1, so events from earlier children can be told apart.
    Session session(inbox, self, ask, options, memory, ++number, since);
    Outcome outcome = session.run();
    // No failure means the inbox or ask channel closed. A failure after a stop is not reported.
    if (!outcome.failure || stopped()) return;
    session.close_input();
    // The failed child is ended before the backoff, so it does not linger during the wait.
    end_held();
    // The count before this failure is used, so the first failure waits the base backoff.
    const auto delay = options.timings.delay_after(memory.failures);
    tessary_log::warn(kTarget,
                      "codex: " + clean(*outcome.failure) + "; again in " + duration_text(delay));
    // The kept limits are reported next to the failure.
    if (!ask.send(poll::Ask(Reading{memory.kept, Status::failed(*outcome.failure)}))) {
      return;
    }
    if (!wait(inbox, delay)) return;
    memory.failures = sat::add(memory.failures, std::uint32_t{1});
  }
}

bool spawn(Inbox self, tessary_sync::Receiver<Event> inbox, poll::AskSender ask,
           std::string version) {
  auto box = std::make_shared<tessary_sync::Receiver<Event>>(std::move(inbox));
  // Read on the calling thread, so a stop made after spawn returns, even before the thread runs,
  // ends it before any child starts.
  const std::uint64_t since = stops();
  return tessary_sync::spawn("codex", [box, since, self = std::move(self), ask = std::move(ask),
                                       version = std::move(version)]() mutable {
    Options options;
    options.version = std::move(version);
    options.since = since;
    run(std::move(*box), std::move(self), std::move(ask), std::move(options));
  });
}

}  // namespace ambervane::codex
