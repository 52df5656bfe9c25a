/*
 * Turns the login item on or off for the running executable. When modern() holds, set goes through
 * the service (an installed one, or an Autostart created on first use); otherwise it writes or
 * deletes a property-list agent under HOME/Library/LaunchAgents. enabled reads the state back the
 * same two ways. current_exe resolves /proc/self/exe, and exe_from_link strips the " (deleted)"
 * suffix the kernel adds to a removed executable.
 */
#include "mac/login.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "base/text.h"
#include "log/log.h"
#include "mac/autostart.h"
#include "store/json_store.h"

namespace tessary_mac::login {

namespace {

namespace text = ambervane_base::text;
constexpr std::string_view kTarget = "tessary_mac::login::mac";

std::atomic<mac::Service*> installed_service{nullptr};

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

bool in_bundle(std::string_view executable) {
  std::vector<std::string_view> parts;
  std::string_view rest = executable;
  if (rest.starts_with('/')) {
    parts.push_back("/");
    rest.remove_prefix(1);
  }
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const auto part = rest.substr(0, slash);
    // Empty parts from repeated slashes and "." parts are dropped, so "/A.app//Contents/./MacOS/x"
    // counts the same as the plain path; ".." stays as a part.
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  const std::size_t n = parts.size();
  // Example: /Applications/X.app/Contents/MacOS/x splits into "/", "Applications", "X.app",
  // "Contents", "MacOS" and "x", so n is 6 and parts 4, 3 and 2 match.
  return n >= 4 && parts[n - 2] == "MacOS" && parts[n - 3] == "Contents" &&
         parts[n - 4].ends_with(".app");
}

std::optional<std::string> agent_path(std::string_view label) {
  const char* home = std::getenv("HOME");
  // An empty HOME would put the file under the current folder.
  if (home == nullptr || *home == '\0') return std::nullopt;
  return (std::filesystem::path(home) / "Library/LaunchAgents" / (std::string(label) + ".plist"))
      .string();
}

// Only the characters that matter in element text are replaced, since the result is written
// between <string> tags.
std::string xml_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string agent_plist(std::string_view label, std::string_view executable) {
  std::string out;
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out +=
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
  out += "<plist version=\"1.0\"><dict><key>Label</key><string>";
  out += xml_escape(label);
  out += "</string><key>ProgramArguments</key><array><string>";
  out += xml_escape(text::valid_utf8(executable));
  out +=
      "</string></array><key>RunAtLoad</key><true/><key>ProcessType</key><string>Interactive"
      "</string></dict></plist>\n";
  return out;
}

std::optional<std::string> current_exe() {
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  // readlink adds no NUL and truncates silently, so a result that fills the whole buffer may be
  // cut short and is refused.
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
  buf.resize(static_cast<std::size_t>(n));
  return exe_from_link(std::move(buf));
}

std::string exe_from_link(std::string link) {
  constexpr std::string_view kDeleted = " (deleted)";
  // Example: "/opt/app (deleted)" with no file of that exact name becomes "/opt/app"; if a file
  // really bears the suffixed name, the link is kept as it is.
  if (link.size() > kDeleted.size() && link.ends_with(kDeleted) && !exists(link)) {
    link.resize(link.size() - kDeleted.size());
  }
  return link;
}

bool set(std::string_view label, bool on) {
  if (mac::modern()) {
    auto& s = mac::service();
    // Without an executable, the empty path reaches register_app, and Autostart refuses it in
    // exec_value.
    const auto r = on ? s.register_app(label, current_exe().value_or("")) : s.unregister_app(label);
    if (r) return true;
    tessary_log::warn(kTarget, "login item: " + r.error().debug());
    // After a failure, the result is whether the item already has the wanted state; for example, a
    // failed unregister while nothing is enabled still returns true.
    return mac::enabled(label) == on;
  }

  const auto path = agent_path(label);
  if (!path) return false;
  const auto program = current_exe();
  if (!program) return false;
  if (on) {
    std::error_code ec;
    // The LaunchAgents folder may not exist yet, and any error while creating it fails the call.
    std::filesystem::create_directories(std::filesystem::path(*path).parent_path(), ec);
    if (ec) return false;
    return static_cast<bool>(
        tessary_store::json::write_atomic(*path, agent_plist(label, *program)));
  }
  if (::unlink(path->c_str()) == 0) return true;
  // A failed unlink still counts as success when the file is gone, for example when it never
  // existed.
  return !exists(*path);
}

}  // namespace tessary_mac::login

namespace tessary_mac::login::mac {

std::string ServiceError::debug() const {
  return "Io { op: " + ambervane_base::text::quoted(op) + ", code: " + std::to_string(code) + " }";
}

Service& service() {
  // Created on the first call even when another service is installed, and kept for the life of the
  // process.
  static auto* autostart = new autostart::Autostart();  // never destroyed
  Service* s = installed_service.load(std::memory_order_acquire);
  return s != nullptr ? *s : *autostart;
}

void set_service(Service* s) {
  installed_service.store(s, std::memory_order_release);
}

// No bundle is needed here, unlike the system service this stands in for: the entry names the
// executable itself.
bool modern() {
  // Needs both an installed or default service that reports present and an executable that can be
  // resolved.
  return service().present() && current_exe().has_value();
}

bool enabled(std::string_view label) {
  // Only Enabled counts; RequiresApproval and every other status read as off.
  if (modern()) return service().status(label) == Status::Enabled;
  const auto path = agent_path(label);
  return path && exists(*path);
}

}  // namespace tessary_mac::login::mac
