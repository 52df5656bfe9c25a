// The small values of a browser sign-in with PKCE (S256) and a loopback redirect: random bytes,
// the verifier, the challenge, and the percent-encoding of query values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary_account::pkce {

// A source of random bytes with getentropy's contract: fills `length` (at most 256) bytes and
// gives 0, or gives -1 on failure.
using Entropy = std::function<int(void* buffer, std::size_t length)>;

// The operating system's random source.
Entropy system_entropy();

// n bytes from `source`, asked for in pieces of at most 256 bytes. A failing source has no
// fallback: this throws std::runtime_error("the operating system's random generator"), which ends
// the calling thread through its panic handler.
std::vector<std::uint8_t> random_bytes(std::size_t n, const Entropy& source = system_entropy());

// A fresh random value of 32 bytes in base64url (43 characters): the code verifier, and drawn
// the same way, the state value of one sign-in.
std::string verifier(const Entropy& source = system_entropy());

// The S256 challenge of a verifier: base64url of the SHA-256 of its bytes (43 characters).
std::string challenge(std::string_view verifier);

// Letters, digits and "-._~" stay; every other byte becomes "%" and two upper-case hex digits.
std::string percent_encode(std::string_view text);

// "%XY" gives its byte, a malformed "%" stays, "+" gives a blank; the bytes are then read as
// UTF-8 with invalid sequences replaced by U+FFFD. Never fails.
std::string percent_decode(std::string_view text);

// The decoded value of the first piece of a query ("a=1&b=2", without "?") whose decoded key is
// `key`; a piece without "=" has the empty value. The empty query gives nothing for any key.
std::optional<std::string> query_value(std::string_view query, std::string_view key);

}  // namespace tessary_account::pkce
