/*
 * Builds the values of a PKCE sign-in. Random bytes come from an injectable Entropy callback, a
 * verifier is the base64url of 32 such bytes, and its challenge is the base64url of its SHA-256,
 * computed through libcrypto's EVP interface. Percent encoding, percent decoding and query_value
 * write and read the query strings of the redirect. Decoding never fails and ends by repairing the
 * bytes as UTF-8.
 */
#include "account/pkce.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "account/b64.h"
#include "base/text.h"

namespace tessary_account::pkce {

namespace {

constexpr std::size_t kEntropyChunk = 256;  // getentropy's own limit per call

// Gives the value of one hex digit of either case, or -1 for any other character.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Entropy system_entropy() {
  return [](void* buffer, std::size_t length) { return ::getentropy(buffer, length); };
}

std::vector<std::uint8_t> random_bytes(std::size_t n, const Entropy& source) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t done = 0; done < n;) {
    // Example: n = 300 asks the source for 256 bytes and then 44, each piece filling on from where
    // the last one stopped.
    const std::size_t chunk = std::min(kEntropyChunk, n - done);
    // Any non-zero result counts as failure, and the bytes already filled are discarded when the
    // exception leaves.
    if (source(out.data() + done, chunk) != 0) {
      throw std::runtime_error("the operating system's random generator");
    }
    done += chunk;
  }
  return out;
}

std::string verifier(const Entropy& source) {
  // 32 bytes are ten three-byte groups and a two-byte tail, so the result has 40 + 3 = 43
  // characters.
  return b64::url_encode(random_bytes(32, source));
}

std::string challenge(std::string_view verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(verifier.data(), verifier.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    // Only an allocation failure inside libcrypto gets here.
    throw std::runtime_error("SHA-256");
  }
  // EVP_Digest sets size to 32 for SHA-256, which again encodes to 43 characters.
  return b64::url_encode(std::span<const std::uint8_t>(digest, size));
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // The byte must be unsigned so that a byte above 0x7F indexes kHex by its high nibble: 0xC3
    // gives "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A "%" is decoded only when two hex digits follow it. Otherwise it is copied and the
    // following characters are read as usual, so "%%41" gives "%A".
    if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else if (c == '+') {
      bytes += ' ';
    } else {
      bytes += c;
    }
  }
  return ambervane_base::text::valid_utf8(bytes);
}

std::optional<std::string> query_value(std::string_view query, std::string_view key) {
  // The empty query holds no piece at all, not one empty piece (whose key would be "").
  if (query.empty()) return std::nullopt;
  while (true) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    const auto eq = piece.find('=');
    const std::string_view k = piece.substr(0, eq);
    // Keys are compared after decoding, so "st%61te" matches "state". The comparison is
    // case-sensitive.
    if (percent_decode(k) == key) {
      return eq == std::string_view::npos ? std::string() : percent_decode(piece.substr(eq + 1));
    }
    if (amp == std::string_view::npos) return std::nullopt;
    // Moving past the "&" leaves empty pieces from "&&" with the empty key, so any non-empty key
    // passes over them.
    query.remove_prefix(amp + 1);
  }
}

}  // namespace tessary_account::pkce
