/*
 * Implements the Codex app-server codec: it builds the candidate executable paths from HOME and
 * PATH, writes the initialize and request lines with the JSON writer, sorts each incoming line
 * into a notification, response or error, and turns a rate-limits answer into a Usage. A
 * rate-limits answer passes through read_window and keep_shorter, which place the primary and
 * secondary windows into session or week by their length. Every function works only on its
 * arguments, so calls need no order.
 */
#include "core/codex.h"

#include <algorithm>
#include <limits>

#include "base/saturate.h"
#include "base/text.h"

namespace ambervane_core::codex {

namespace {

using ambervane_base::json::member;

// One rate-limits window as read from the answer.
struct Window {
  // The window's length in minutes; the caller's default stays unless the answer gives a positive
  // windowDurationMins.
  std::uint64_t minutes = 0;
  usage::Gauge gauge;
};

// Gives none when the member is missing or not an object, or when usedPercent is not a number; a
// zero or negative duration keeps the default, so windowDurationMins -5 on "primary" leaves 300.
std::optional<Window> read_window(const ambervane_base::json::Value& r, std::string_view key,
                                  std::uint64_t default_minutes) {
  const ambervane_base::json::Value* w = member(r, key);
  if (w == nullptr || !w->is_object()) return std::nullopt;
  const ambervane_base::json::Value* used = member(*w, "usedPercent");
  if (used == nullptr || !used->is_number()) return std::nullopt;

  Window out;
  out.gauge.used = used->get<double>();
  out.minutes = default_minutes;
  if (const ambervane_base::json::Value* len = member(*w, "windowDurationMins")) {
    if (len->is_number_unsigned()) {
      if (const auto v = len->get<std::uint64_t>(); v > 0) out.minutes = v;
    } else if (len->is_number_integer()) {
      if (const auto v = len->get<std::int64_t>(); v > 0)
        out.minutes = static_cast<std::uint64_t>(v);
    }
  }
  if (const ambervane_base::json::Value* at = member(*w, "resetsAt")) {
    if (at->is_number_unsigned()) {
      const auto v = at->get<std::uint64_t>();
      // An unsigned value above the int64 range is not cast, so it cannot wrap to a negative time;
      // resets_at keeps the gauge's default.
      if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        out.gauge.resets_at = static_cast<std::int64_t>(v);
      }
    } else if (at->is_number_integer()) {
      out.gauge.resets_at = at->get<std::int64_t>();
    }
  }
  return out;
}

// Keeps the shorter window of one kind; of two of equal length, the first.
void keep_shorter(std::optional<Window>& kept, const Window& w) {
  // The comparison is strict, so of two equal lengths the primary window, read first, is kept.
  if (!kept || w.minutes < kept->minutes) kept = w;
}

}  // namespace

std::string Status::debug() const {
  switch (kind) {
    case Kind::Starting:
      return "Starting";
    case Kind::NotInstalled:
      return "NotInstalled";
    case Kind::NotSignedIn:
      return chatgpt ? "NotSignedIn { chatgpt: true }" : "NotSignedIn { chatgpt: false }";
    case Kind::Failed:
      return "Failed(" + ambervane_base::text::quoted(text) + ")";
    case Kind::Read:
      return "Read";
  }
  // Reached only for a kind outside the enumerators.
  return "Starting";
}

std::vector<Binary> candidates(const std::optional<std::filesystem::path>& home,
                               const std::optional<std::string>& path_list) {
  namespace fs = std::filesystem;
  std::vector<Binary> out;

  std::vector<fs::path> apps{"/Applications"};
  if (home) apps.push_back(*home / "Applications");
  for (const auto& folder : apps) {
    // In each Applications folder the copy inside the ChatGPT bundle comes first and is flagged,
    // so a later NotSignedIn status can say which copy ran.
    out.push_back({folder / "ChatGPT.app/Contents/Resources/codex-cli/bin/codex", true});
    out.push_back({folder / "Codex.app/Contents/Resources/codex", false});
    out.push_back({folder / "Codex.app/Contents/Resources/codex-cli/bin/codex", false});
  }

  std::vector<fs::path> folders;
  if (path_list) {
    std::string_view rest = *path_list;
    // Splits PATH at each colon and keeps empty segments: "/a::/b" gives "/a", "" and "/b". The
    // last segment is taken before npos ends the loop.
    while (true) {
      const auto colon = rest.find(':');
      folders.emplace_back(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  folders.emplace_back("/opt/homebrew/bin");
  folders.emplace_back("/usr/local/bin");
  if (home) {
    folders.push_back(*home / ".local/bin");
    folders.push_back(*home / ".npm-global/bin");
    folders.push_back(*home / ".bun/bin");
  }
  for (const auto& folder : folders) {
    fs::path candidate = folder / "codex";
    // path's == compares element by element, so "a//b" equals "a/b"; appending to a folder
    // written with a trailing slash adds no second one.
    bool seen = false;
    for (const auto& b : out) {
      // Only unflagged entries are compared, so a path equal to the ChatGPT copy is still added as
      // a plain candidate.
      if (!b.chatgpt && b.path == candidate) {
        seen = true;
        break;
      }
    }
    if (!seen) out.push_back({std::move(candidate), false});
  }
  return out;
}

std::string initialize(std::uint64_t id, std::string_view version) {
  ambervane_base::json::Writer w;
  // The keys are written in sorted order by hand (id, method, params; name, title, version), which
  // keeps these lines in the sorted-key form the header promises.
  w.begin_object().key("id").unsigned_integer(id).key("method").string("initialize");
  w.key("params").begin_object().key("clientInfo").begin_object();
  w.key("name").string("ambervane").key("title").string("Ambervane").key("version").string(version);
  w.end_object().end_object().end_object();
  return w.take();
}

std::string initialized() {
  return R"({"method":"initialized"})";
}

std::string request(std::uint64_t id, std::string_view method) {
  ambervane_base::json::Writer w;
  w.begin_object().key("id").unsigned_integer(id).key("method").string(method);
  w.key("params").begin_object().end_object().end_object();
  return w.take();
}

std::optional<Incoming> parse(std::string_view line) {
  auto parsed = ambervane_base::json::parse(ambervane_base::text::trim(line));
  if (!parsed || !parsed->value.is_object()) return std::nullopt;
  const ambervane_base::json::Value& msg = parsed->value;

  // The method is checked before the id, so a message carrying both is classed as a Notification.
  if (const ambervane_base::json::Value* method = member(msg, "method");
      method != nullptr && method->is_string()) {
    const ambervane_base::json::Value* params = member(msg, "params");
    return Notification{method->get_ref<const std::string&>(),
                        params != nullptr ? *params : ambervane_base::json::Value()};
  }

  const ambervane_base::json::Value* id_value = member(msg, "id");
  if (id_value == nullptr) return std::nullopt;
  // Ids that are negative, fractional or not numbers give none.
  std::uint64_t id = 0;
  if (id_value->is_number_unsigned()) {
    id = id_value->get<std::uint64_t>();
  } else if (id_value->is_number_integer() && id_value->get<std::int64_t>() >= 0) {
    id = static_cast<std::uint64_t>(id_value->get<std::int64_t>());
  } else {
    return std::nullopt;
  }

  // An "error" member wins over "result"; a missing or non-string message becomes "error".
  if (const ambervane_base::json::Value* error = member(msg, "error")) {
    const ambervane_base::json::Value* message = member(*error, "message");
    return Error{id, message != nullptr && message->is_string()
                         ? message->get_ref<const std::string&>()
                         : std::string("error")};
  }
  const ambervane_base::json::Value* result = member(msg, "result");
  return Response{id, result != nullptr ? *result : ambervane_base::json::Value()};
}

std::optional<usage::Usage> limits(const ambervane_base::json::Value& result, std::int64_t now) {
  const ambervane_base::json::Value* nested = member(result, "rateLimits");
  // Accepts the windows either nested under "rateLimits" or at the top level of the result.
  const ambervane_base::json::Value& r =
      nested != nullptr && nested->is_object() ? *nested : result;

  std::optional<Window> session;
  std::optional<Window> week;
  // Default lengths are 300 minutes for primary and 10080 (seven days) for secondary.
  const std::pair<std::string_view, std::uint64_t> windows[] = {{"primary", 300},
                                                                {"secondary", 10080}};
  for (const auto& [key, default_minutes] : windows) {
    const auto w = read_window(r, key, default_minutes);
    if (!w) continue;
    // Windows shorter than 1440 minutes count as the session, the rest as the week. If both
    // windows are short, there is no week and the answer gives none.
    keep_shorter(w->minutes < 1440 ? session : week, *w);
  }
  if (!week) return std::nullopt;

  usage::Usage u;
  u.week = week->gauge;
  if (session) u.session = session->gauge;
  // Rounded to whole days, halves up, at least one. Written so that no length can overflow; a
  // count beyond 32 bits saturates.
  const std::uint64_t whole = week->minutes / 1440 + (week->minutes % 1440 >= 720 ? 1 : 0);
  u.days = ambervane_base::sat::clamp_to<std::uint32_t>(std::max<std::uint64_t>(whole, 1));
  if (const ambervane_base::json::Value* plan = member(r, "planType");
      plan != nullptr && plan->is_string()) {
    const auto& p = plan->get_ref<const std::string&>();
    // An empty plan or "unknown" leaves the plan unset.
    if (!p.empty() && p != "unknown") u.plan = p;
  }
  u.at = now;
  return u;
}

bool signed_in(const ambervane_base::json::Value& result) {
  // Any account value other than null counts as signed in, an empty object included.
  const ambervane_base::json::Value* account = member(result, "account");
  return account != nullptr && !account->is_null();
}

}  // namespace ambervane_core::codex
