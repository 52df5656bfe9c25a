/*
 * Writes, removes and inspects a freedesktop autostart entry for one label. entry_path builds the
 * file path from folder(), and exec_value quotes the executable into an Exec value. entry wraps
 * that value into the file text, which register_app writes atomically. status reads back at most
 * 64 KiB of the file to decide between Enabled and RequiresApproval.
 */
#include "mac/autostart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "base/text.h"
#include "store/json_store.h"

namespace tessary_mac::login::autostart {

namespace {

using ambervane_base::unexpected;
namespace text = ambervane_base::text;

// An entry is a few short lines; more than this is not read.
constexpr std::size_t kMaxEntry = 64 * 1024;

// The start of the file (close-on-exec like every descriptor here); none when it cannot be
// opened.
std::optional<std::string> read_start(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // Reads into a fixed 64 KiB buffer and trims it to what arrived; only that much of a longer file
  // is read, and status parses it as if the file ended there.
  std::string out(kMaxEntry, '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    // A read interrupted by a signal is retried, while an error or end of file stops the loop.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.resize(got);
  return out;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    std::size_t len;
    if (!text::decode_utf8(s, i, cp, len)) return false;
    if (cp < 0x20 || cp == 0x7F) return false;  // control characters
    i += len;
  }
  return true;
}

}  // namespace

std::optional<std::string> folder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative or empty XDG_CONFIG_HOME is ignored, and HOME/.config is used instead.
  if (config != nullptr && config[0] == '/') {
    return (std::filesystem::path(config) / "autostart").string();
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return (std::filesystem::path(home) / ".config/autostart").string();
}

std::optional<std::string> entry_path(std::string_view label) {
  if (label.empty() || label == "." || label == ".." ||
      label.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return std::nullopt;
  }
  const auto dir = folder();
  if (!dir) return std::nullopt;
  return (std::filesystem::path(*dir) / (std::string(label) + ".desktop")).string();
}

std::optional<std::string> exec_value(std::string_view exe) {
  if (exe.empty() || exe.front() != '/' || !valid_utf8(exe)) return std::nullopt;
  // The argument quoted as the Exec key's own rules want.
  std::string quoted = "\"";
  for (char c : exe) {
    // Example: /opt/a$b becomes "/opt/a\$b" here, and the loop below then doubles the backslash to
    // give "/opt/a\\$b"; /x%y ends as "/x%%y".
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  // Then the escapes of a string value, and literal percent signs.
  std::string value;
  for (char c : quoted) {
    if (c == '\\') {
      value += "\\\\";
    } else if (c == '%') {
      value += "%%";
    } else {
      value += c;
    }
  }
  return value;
}

std::optional<std::string> entry(std::string_view exe) {
  const auto exec = exec_value(exe);
  if (!exec) return std::nullopt;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Ambervane\n"
         "Exec=" +
         *exec +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool Autostart::present() const {
  return folder().has_value();
}

ambervane_base::Expected<void, mac::ServiceError> Autostart::register_app(std::string_view label,
                                                                          std::string_view exe) {
  const auto path = entry_path(label);
  // An unusable label, or a missing folder, is reported as ENOENT under "path".
  if (!path) return unexpected(mac::ServiceError{"path", ENOENT});
  const auto content = entry(exe);
  if (!content) return unexpected(mac::ServiceError{"exec", EINVAL});
  auto r = tessary_store::json::write_atomic(*path, *content);
  if (!r) return unexpected(mac::ServiceError{"write", r.error().code});
  return {};
}

ambervane_base::Expected<void, mac::ServiceError> Autostart::unregister_app(
    std::string_view label) {
  const auto path = entry_path(label);
  if (!path) return unexpected(mac::ServiceError{"path", ENOENT});
  // Removing an entry that does not exist counts as success.
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) {
    return unexpected(mac::ServiceError{"remove", errno});
  }
  return {};
}

mac::Status Autostart::status(std::string_view label) const {
  const auto path = entry_path(label);
  if (!path) return mac::Status::NotFound;
  const auto content = read_start(*path);
  // An absent or unreadable file reads as not registered.
  if (!content) return mac::Status::NotRegistered;
  std::string_view rest = *content;
  bool in_entry = false;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const auto l = text::trim(rest.substr(0, end));
    // The last line may lack a newline; in that case the whole rest is consumed.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (l.starts_with('[')) {
      // Only keys inside the [Desktop Entry] group count, and any later group header switches
      // matching off again.
      in_entry = l == "[Desktop Entry]";
    } else if (in_entry && (l == "Hidden=true" || l == "X-GNOME-Autostart-enabled=false")) {
      return mac::Status::RequiresApproval;
    }
  }
  // A readable file without either skip key is Enabled, whatever else it holds.
  return mac::Status::Enabled;
}

}  // namespace tessary_mac::login::autostart
