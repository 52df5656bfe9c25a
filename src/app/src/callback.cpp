/*
 * Reads a browser's request head for the sign-in callback. The bytes are made into valid UTF-8 and
 * cut at the first line end. The second white-space-separated word is the request target, split at
 * the first '?' into path and query. judge accepts only the path "/callback" whose state query
 * value equals the expected one, then sorts the request by its error and code values.
 */
#include "app/callback.h"

#include <optional>
#include <vector>

#include "account/pkce.h"
#include "base/text.h"

namespace ambervane::login {

namespace {

namespace pkce = tessary_account::pkce;

// UTF-8 with every invalid byte replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t cp;
    std::size_t len;
    if (ambervane_base::text::decode_utf8(bytes, i, cp, len)) {
      // A valid sequence is copied as its own bytes. An invalid one uses up a single byte, so
      // valid text after a bad byte is kept.
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      ambervane_base::text::append_utf8(out, U'\uFFFD');
      ++i;
    }
  }
  return out;
}

// The words of a line split at Unicode white space; only the first two are needed.
std::vector<std::string_view> first_words(std::string_view line, std::size_t most) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  std::optional<std::size_t> start;
  // Scanning stops once `most` words are found, so the rest of the line is never read.
  while (i < line.size() && words.size() < most) {
    char32_t cp;
    std::size_t len;
    if (!ambervane_base::text::decode_utf8(line, i, cp, len)) {
      cp = U'\uFFFD';
      len = 1;
    }
    const bool blank = ambervane_base::text::is_white_space(cp);
    if (blank && start) {
      words.push_back(line.substr(*start, i - *start));
      start.reset();
    } else if (!blank && !start) {
      start = i;
    }
    i += len;
  }
  // A word that runs to the end of the line has no blank after it and is added here.
  if (start && words.size() < most) words.push_back(line.substr(*start));
  return words;
}

}  // namespace

Callback judge(std::string_view head, std::string_view state) {
  const std::string text = lossy_utf8(head);
  std::string_view line = text;
  if (const auto nl = line.find('\n'); nl != std::string_view::npos) {
    line = line.substr(0, nl);
    // Only the first line counts, and a CRLF ending loses its CR. A head with no newline is used
    // whole.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  const auto words = first_words(line, 2);
  // In "GET /callback?state=s&code=c HTTP/1.1" the target is "/callback?state=s&code=c". A line
  // with fewer than two words gives an empty target, which fails the path test.
  const std::string_view target = words.size() >= 2 ? words[1] : std::string_view();
  const auto mark = target.find('?');
  const std::string_view path = target.substr(0, mark);
  const std::string_view query =
      mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
  if (path != "/callback") return {};
  const auto sent_state = pkce::query_value(query, "state");
  // A missing or different state gives Other before error or code are read.
  if (!sent_state || *sent_state != state) return {};
  // An error value wins over a code, even when both are present.
  if (auto error = pkce::query_value(query, "error")) {
    return {Callback::Kind::Error, std::move(*error)};
  }
  auto code = pkce::query_value(query, "code");
  // A code that is present but empty counts as no code.
  if (!code || code->empty()) return {Callback::Kind::NoCode, {}};
  return {Callback::Kind::Code, std::move(*code)};
}

}  // namespace ambervane::login
