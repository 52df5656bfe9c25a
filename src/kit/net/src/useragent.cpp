/*
 * Builds the User-Agent text. token reduces free text to token characters, user_agent joins name,
 * version, system and architecture, and for_this_system fills the system part from uname. Only the
 * name, the version and the uname system name pass through token; the os_name and architecture
 * given to user_agent are used as they are.
 */
#include "net/useragent.h"

#include <sys/utsname.h>

#include "base/text.h"
#include "config/build.h"

namespace tessary_net::useragent {

std::string token(std::string_view text) {
  const std::string_view s = ambervane_base::text::trim(text);
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t len = 1;
    // Bytes that are not valid UTF-8 are skipped one at a time.
    if (!ambervane_base::text::decode_utf8(s, i, cp, len)) {
      i += 1;
      continue;
    }
    i += len;
    if ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') ||
        cp == '+' || cp == '-' || cp == '.' || cp == '_') {
      out.push_back(static_cast<char>(cp));
    } else if (ambervane_base::text::is_white_space(cp)) {
      // A run of white space gives one "-", even with dropped characters in between: "a , b"
      // becomes "a-b".
      if (out.empty() || out.back() != '-') out.push_back('-');
    }
  }
  // Leading and trailing "-" are cut; text with nothing kept gives the empty string.
  const auto first = out.find_first_not_of('-');
  if (first == std::string::npos) return {};
  const auto last = out.find_last_not_of('-');
  return out.substr(first, last - first + 1);
}

std::string user_agent(std::string_view name, std::string_view version, std::string_view os_name,
                       std::string_view os_version, std::string_view architecture) {
  std::string out = token(name);
  const std::string v = token(version);
  // Example: ("Ambervane", "1.2", "Linux", "6.1.0", "x86_64") gives "Ambervane/1.2 (Linux 6.1.0;
  // x86_64)"; an empty version drops the "/".
  if (!v.empty()) out.append("/").append(v);
  out.append(" (").append(os_name);
  if (!os_version.empty()) out.append(" ").append(os_version);
  out.append("; ").append(architecture).append(")");
  return out;
}

std::string release_number(std::string_view release) {
  std::size_t n = 0;
  while (n < release.size() && ((release[n] >= '0' && release[n] <= '9') || release[n] == '.')) {
    ++n;
  }
  std::string_view out = release.substr(0, n);
  while (!out.empty() && out.back() == '.') out.remove_suffix(1);
  return std::string(out);
}

std::string for_this_system(std::string_view name, std::string_view version) {
  struct utsname u {};
  std::string os = "Linux";
  std::string release;
  // If uname fails, the text names "Linux" with no release.
  if (uname(&u) == 0) {
    os = token(u.sysname);
    release = release_number(u.release);
  }
  return user_agent(name, version, os, release, "x86_64");
}

std::string application() {
  return for_this_system("Ambervane", ambervane_config::kVersion);
}

}  // namespace tessary_net::useragent
