/*
 * Reads and rewrites the stored OAuth credential item, builds the bodies and parameters of the
 * code-exchange and refresh requests, and reads the usage answer into two gauges.
 * parse_credentials takes the tokens, expiry, scopes and plan from the item's OAuth object.
 * apply_refresh and apply_profile parse the stored text again, patch fields inside that object and
 * dump the whole item compactly, so any other members survive. own_item writes a fresh item with
 * placeholder fields and passes it through apply_refresh. Small lookup helpers yield null or none
 * for members that are missing or of the wrong type.
 */
#include "core/claude.h"

#include <limits>

#include "base/rfc3339.h"
#include "base/saturate.h"
#include "base/text.h"
#include "core/claude_service.h"

namespace ambervane_core::claude {

namespace {

using ambervane_base::json::member;

const std::string* string_member(const ambervane_base::json::Value& v, std::string_view key) {
  const ambervane_base::json::Value* m = member(v, key);
  // The pointer refers into `v` and is valid only as long as `v` lives.
  return m != nullptr && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

// An empty string counts as absent.
const std::string* non_empty_string(const ambervane_base::json::Value& v, std::string_view key) {
  const std::string* s = string_member(v, key);
  return s != nullptr && !s->empty() ? s : nullptr;
}

// An integer (not a fraction) that fits a signed 64-bit integer.
std::optional<std::int64_t> int64_member(const ambervane_base::json::Value& v,
                                         std::string_view key) {
  const ambervane_base::json::Value* m = member(v, key);
  if (m == nullptr) return std::nullopt;
  if (m->is_number_unsigned()) {
    const auto u = m->get<std::uint64_t>();
    // Unsigned values above INT64_MAX give none rather than wrapping, so 2^63 is refused.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(u);
  }
  if (m->is_number_integer()) return m->get<std::int64_t>();
  // Fractions and non-numbers also give none.
  return std::nullopt;
}

// The words of a text separated by Unicode white space.
std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::string word;
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t len = 1;
    // Each step takes one UTF-8 code point, or a single byte when the text is not valid there;
    // such a byte stays inside the current word, so malformed text never stalls the loop.
    const bool valid = ambervane_base::text::decode_utf8(s, i, cp, len);
    const std::string_view piece = s.substr(i, valid ? len : 1);
    // A code point that trim reduces to nothing separates words, and runs of them never produce
    // empty words: "a  b" gives {"a", "b"}.
    if (valid && ambervane_base::text::trim(piece).empty()) {
      if (!word.empty()) out.push_back(std::move(word));
      word.clear();
    } else {
      word.append(piece);
    }
    i += piece.size();
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

std::string redirect_uri(std::uint16_t port) {
  return "http://localhost:" + std::to_string(port) + "/callback";
}

// The stored item parsed, with its "claudeAiOauth" object checked.
ambervane_base::Expected<ambervane_base::json::Value, Error> stored_item(std::string_view stored) {
  auto parsed = ambervane_base::json::parse(stored);
  if (!parsed)
    return ambervane_base::unexpected(Error::credentials("not JSON: " + parsed.error().message));
  ambervane_base::json::Value item = std::move(parsed->value);
  const ambervane_base::json::Value* oauth = member(item, "claudeAiOauth");
  if (oauth == nullptr || !oauth->is_object()) {
    return ambervane_base::unexpected(Error::credentials("no claudeAiOauth"));
  }
  return item;
}

}  // namespace

std::string Error::display() const {
  switch (kind) {
    case Kind::Credentials:
      return "credentials: " + text;
    case Kind::SignedOut:
      return "signed out";
    case Kind::Refresh:
      return "refresh: " + text;
    case Kind::Usage:
      return "usage: " + text;
  }
  // Reached only for a kind value outside the enumerators.
  return "signed out";
}

ambervane_base::Expected<Credentials, Error> parse_credentials(std::string_view text) {
  auto parsed = ambervane_base::json::parse(text);
  if (!parsed)
    return ambervane_base::unexpected(Error::credentials("not JSON: " + parsed.error().message));
  const ambervane_base::json::Value* oauth = member(parsed->value, "claudeAiOauth");
  if (oauth == nullptr || !oauth->is_object()) {
    return ambervane_base::unexpected(Error::credentials("no claudeAiOauth"));
  }
  const std::string* access = non_empty_string(*oauth, "accessToken");
  // A missing or empty accessToken is reported as signed out, kept apart from a malformed item.
  if (access == nullptr) return ambervane_base::unexpected(Error::signed_out());

  Credentials c;
  c.access_token = *access;
  if (const std::string* r = string_member(*oauth, "refreshToken")) c.refresh_token = *r;
  // A missing, fractional or out-of-range expiresAt reads as 0.
  c.expires_at = int64_member(*oauth, "expiresAt").value_or(0);
  if (const ambervane_base::json::Value* scopes = member(*oauth, "scopes");
      scopes != nullptr && scopes->is_array()) {
    for (const auto& s : *scopes) {
      // Non-string entries in scopes are skipped.
      if (s.is_string()) c.scopes.push_back(s.get_ref<const std::string&>());
    }
  }
  // rateLimitTier wins over subscriptionType; with neither, plan keeps its default.
  if (const std::string* tier = string_member(*oauth, "rateLimitTier")) {
    c.plan = *tier;
  } else if (const std::string* sub = string_member(*oauth, "subscriptionType")) {
    c.plan = *sub;
  }
  return c;
}

ambervane_base::Expected<std::string, Error> apply_refresh(
    std::string_view stored, const ambervane_base::json::Value& answer, std::int64_t now_ms) {
  // The answer is checked before the stored text, so an answer without a token is a refresh error
  // even when the stored item is broken too.
  const std::string* access = non_empty_string(answer, "access_token");
  if (access == nullptr) return ambervane_base::unexpected(Error::refresh("no access_token"));
  auto item = stored_item(stored);
  if (!item) return ambervane_base::unexpected(std::move(item).error());

  // A reference into `item`, so the writes below edit the parsed item in place.
  ambervane_base::json::Value& oauth = (*item)["claudeAiOauth"];
  oauth["accessToken"] = *access;
  // An absent or empty refresh_token keeps the stored one.
  if (const std::string* refresh = non_empty_string(answer, "refresh_token")) {
    oauth["refreshToken"] = *refresh;
  }
  if (const auto expires_in = int64_member(answer, "expires_in")) {
    // The answer is outside data: a huge lifetime saturates instead of wrapping.
    oauth["expiresAt"] =
        ambervane_base::sat::add(ambervane_base::sat::mul(*expires_in, std::int64_t{1000}), now_ms);
  }
  return ambervane_base::json::dump_compact(*item);
}

std::optional<std::string> apply_profile(std::string_view stored,
                                         const ambervane_base::json::Value& profile) {
  const ambervane_base::json::Value* org = member(profile, "organization");
  const std::string* tier = org != nullptr ? non_empty_string(*org, "rate_limit_tier") : nullptr;
  // Both a missing tier and an unreadable stored item give none, with no error saying which.
  if (tier == nullptr) return std::nullopt;
  auto item = stored_item(stored);
  if (!item) return std::nullopt;
  (*item)["claudeAiOauth"]["rateLimitTier"] = *tier;
  return ambervane_base::json::dump_compact(*item);
}

ambervane_base::Expected<std::string, Error> own_item(const ambervane_base::json::Value& answer,
                                                      std::int64_t now_ms) {
  std::vector<std::string> scopes;
  // The answer's scope is split on white space; a missing or blank scope falls back to the two
  // default scopes.
  if (const std::string* scope = string_member(answer, "scope")) scopes = words(*scope);
  if (scopes.empty()) scopes = {"user:profile", "user:inference"};

  ambervane_base::json::Writer w;
  w.begin_object().key("claudeAiOauth").begin_object();
  // apply_refresh always overwrites the accessToken placeholder. refreshToken and expiresAt are
  // replaced only when the answer carries them; otherwise the empty string and 0 remain.
  w.key("accessToken").string("").key("expiresAt").integer(0).key("refreshToken").string("");
  w.key("scopes").begin_array();
  for (const auto& s : scopes) w.string(s);
  w.end_array().end_object().end_object();
  // Fails with a refresh error when the answer has no access_token.
  return apply_refresh(w.text(), answer, now_ms);
}

ambervane_base::json::Value Credentials::refresh_body() const {
  std::string scope;
  // Scopes are joined with single spaces: {"a", "b"} gives "a b", and no scopes give an empty
  // string.
  for (std::size_t i = 0; i < scopes.size(); ++i) {
    if (i > 0) scope += ' ';
    scope += scopes[i];
  }
  ambervane_base::json::Value body = ambervane_base::json::Value::object();
  body["client_id"] = std::string(service::kClientId);
  body["grant_type"] = "refresh_token";
  body["refresh_token"] = refresh_token;
  body["scope"] = scope;
  return body;
}

ambervane_base::json::Value exchange_body(std::string_view code, std::uint16_t port,
                                          std::string_view verifier, std::string_view state) {
  ambervane_base::json::Value body = ambervane_base::json::Value::object();
  body["client_id"] = std::string(service::kClientId);
  body["code"] = std::string(code);
  body["code_verifier"] = std::string(verifier);
  body["grant_type"] = "authorization_code";
  // Built by the same redirect_uri helper as authorize_params, so the two match for the same port,
  // as the OAuth code exchange requires.
  body["redirect_uri"] = redirect_uri(port);
  body["state"] = std::string(state);
  return body;
}

std::vector<std::pair<std::string, std::string>> authorize_params(std::uint16_t port,
                                                                  std::string_view challenge,
                                                                  std::string_view state) {
  return {
      {"code", "true"},
      {"client_id", std::string(service::kClientId)},
      {"response_type", "code"},
      {"redirect_uri", redirect_uri(port)},
      {"scope", "user:profile user:inference"},
      {"code_challenge", std::string(challenge)},
      {"code_challenge_method", "S256"},
      {"state", std::string(state)},
  };
}

usage::Gauge window(const ambervane_base::json::Value* value) {
  usage::Gauge g;
  // A missing or non-object window gives a default gauge. A non-number utilization leaves `used`
  // at its default, and an unreadable resets_at gives none.
  if (value == nullptr || !value->is_object()) return g;
  if (const ambervane_base::json::Value* u = member(*value, "utilization");
      u != nullptr && u->is_number()) {
    g.used = u->get<double>();
  }
  if (const std::string* r = string_member(*value, "resets_at"))
    g.resets_at = ambervane_base::rfc3339::unix_seconds(*r);
  return g;
}

ambervane_base::Expected<Windows, Error> parse_usage(const ambervane_base::json::Value& answer) {
  const ambervane_base::json::Value* five = member(answer, "five_hour");
  const ambervane_base::json::Value* seven = member(answer, "seven_day");
  // Only when both windows are absent is this an error; with one present, the other comes back as
  // a default gauge.
  if (five == nullptr && seven == nullptr) {
    return ambervane_base::unexpected(Error::usage("no five_hour / seven_day"));
  }
  return Windows{window(five), window(seven)};
}

}  // namespace ambervane_core::claude
