// The Codex app-server codec: where the executable may live, the lines this program sends, how a
// line from the server is classified, and how the rate-limits and account answers are read.
// Pure: no file system, no clock; the caller passes the environment values and the time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "core/usage.h"

namespace ambervane_core::codex {

// What the Codex reader last found.
struct Status {
  enum class Kind { Starting, NotInstalled, NotSignedIn, Failed, Read };
  Kind kind = Kind::Starting;
  bool chatgpt = false;  // NotSignedIn: the executable is the copy inside the ChatGPT app
  std::string text;      // Failed: why

  static Status starting() { return {}; }
  static Status not_installed() { return {Kind::NotInstalled, false, {}}; }
  static Status not_signed_in(bool chatgpt) { return {Kind::NotSignedIn, chatgpt, {}}; }
  static Status failed(std::string why) { return {Kind::Failed, false, std::move(why)}; }
  static Status read() { return {Kind::Read, false, {}}; }

  // The form used in log lines: "Starting", "NotSignedIn { chatgpt: true }",
  // "Failed(\"no answer\")", …
  std::string debug() const;

  bool operator==(const Status&) const = default;
};

// One report of the Codex reader. A Failed report may still carry the limits read before.
struct Reading {
  std::optional<usage::Usage> limits;
  Status status;
  bool operator==(const Reading&) const = default;
};

// One candidate executable.
struct Binary {
  std::filesystem::path path;
  bool chatgpt = false;  // the copy inside the ChatGPT application bundle
  bool operator==(const Binary&) const = default;
};

// The places to look for the executable, in order. `home` and `path_list` are the HOME and PATH
// values (none when unset).
std::vector<Binary> candidates(const std::optional<std::filesystem::path>& home,
                               const std::optional<std::string>& path_list);

// The lines sent to the server (compact JSON, keys sorted, without the newline).
std::string initialize(std::uint64_t id, std::string_view version);
std::string initialized();
std::string request(std::uint64_t id, std::string_view method);

// One message read from the server.
struct Notification {
  std::string method;
  ambervane_base::json::Value params;  // null when absent
  bool operator==(const Notification&) const = default;
};
struct Response {
  std::uint64_t id = 0;
  ambervane_base::json::Value result;  // null when absent
  bool operator==(const Response&) const = default;
};
struct Error {
  std::uint64_t id = 0;
  std::string message;  // the error's "message", or "error"
  bool operator==(const Error&) const = default;
};
using Incoming = std::variant<Notification, Response, Error>;

// Classifies one line; none for anything that is not a message object.
std::optional<Incoming> parse(std::string_view line);

// The Usage of a rate-limits answer read at `now` (Unix seconds); none without a weekly window.
std::optional<usage::Usage> limits(const ambervane_base::json::Value& result, std::int64_t now);

// Whether an account answer names a signed-in account.
bool signed_in(const ambervane_base::json::Value& result);

}  // namespace ambervane_core::codex
