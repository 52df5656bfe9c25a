// The User-Agent text of every request: name/version (system version; architecture).
#pragma once

#include <string>
#include <string_view>

namespace tessary_net::useragent {

// The text reduced to token characters: trimmed, white-space runs as one "-", letters, digits,
// "+", "-", "." and "_" kept, everything else dropped, no "-" at either end.
std::string token(std::string_view text);

std::string user_agent(std::string_view name, std::string_view version, std::string_view os_name,
                       std::string_view os_version, std::string_view architecture);

// The leading dotted number of a kernel release ("6.1.0" of "6.1.0-18-amd64").
std::string release_number(std::string_view release);

// user_agent of the name and version with the running system's name and release from uname
// (for example "Linux" and "6.1.0") and the architecture "x86_64".
std::string for_this_system(std::string_view name, std::string_view version);

// The application's own user agent: "Ambervane" and the built-in version.
std::string application();

}  // namespace tessary_net::useragent
