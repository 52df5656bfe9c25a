/*
 * Reads the Claude sign-in item from the keychain vault and runs the requests of one poll against
 * the Claude service. Claude::usage loads and parses the stored text, refreshes the token when it
 * is near expiry, fetches the plan while the item has none, then asks for the usage. A 401 there
 * leads to one refresh and one retry, unless this poll already refreshed. After each refresh or
 * plan fetch, the merged text is written to the vault before the in-memory Item is replaced, so
 * the credentials used match what is stored. Every failure becomes one state::Problem.
 */
#include "app/claude.h"

#include <cstdlib>

#include "base/saturate.h"
#include "base/text.h"
#include "core/claude_service.h"
#include "log/log.h"

namespace ambervane::claude {

namespace {

namespace service = ambervane_core::claude::service;
using ambervane_base::unexpected;
using tessary_net::client::Client;
using tessary_net::client::Response;
using tessary_net::client::Verb;

constexpr std::string_view kTarget = "ambervane::claude";
constexpr std::string_view kBeta = "oauth-2025-04-20";

std::string https(std::string_view host, std::string_view path) {
  std::string url = "https://";
  url += host;
  url += path;
  return url;
}

// Any undecodable sequence anywhere fails the whole text.
bool is_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    std::size_t len;
    if (!ambervane_base::text::decode_utf8(s, i, cp, len)) return false;
    i += len;
  }
  return true;
}

Problem keychain(const tessary_secrets::Error& e) {
  return Problem::keychain(e.debug());
}

Problem network(const tessary_net::error::Error& e) {
  return Problem::network(std::string(e.name()));
}

// The item and its credentials, as one poll carries them along.
struct Item {
  std::string text;
  Credentials credentials;
};

// How the usage request ended before its answer was judged further.
enum class Judged { Read, Unauthorized };

tessary_net::client::Result<Response> get(const Client& client, std::string url,
                                          std::string_view token, bool beta) {
  auto request = client.request(Verb::Get, std::move(url)).bearer(token);
  // Only the usage request carries the beta header; the profile request goes without it.
  if (beta) request = std::move(request).header("anthropic-beta", kBeta);
  return request.send();
}

// The usage answer: a reading, a problem, or a 401 left for the caller to decide on.
Result<std::optional<Reading>> judge_usage(const tessary_net::client::Result<Response>& sent,
                                           const Credentials& credentials) {
  if (!sent) return unexpected(network(sent.error()));
  const Response& r = *sent;
  // A 401 gives an empty optional, not an error, so that usage can decide whether to refresh and
  // retry.
  if (r.status == 401) return std::optional<Reading>();
  if (r.status == 403) return unexpected(Problem::refused());
  // Any status other than 200, 401 or 403 becomes a network problem that names it, e.g. "usage
  // 500".
  if (r.status != 200) return unexpected(Problem::network("usage " + std::to_string(r.status)));
  const auto answer = r.json();
  if (!answer) return unexpected(Problem::network("usage answer"));
  auto windows = ambervane_core::claude::parse_usage(*answer);
  if (!windows) return unexpected(Problem::network(windows.error().display()));
  // The plan comes from the credentials the request used, so a plan fetched earlier in this poll
  // is included.
  return std::optional<Reading>(Reading{*windows, credentials.plan});
}

// Asks for the profile and, when it names a plan, stores it in the item. Every failure leaves
// the item as it was; the next poll asks again.
void fetch_plan(const Claude& claude, const Client& client, Item& item) {
  const auto sent = get(client, profile_url(), item.credentials.access_token, false);
  if (!sent || sent->status != 200) return;
  const auto answer = sent->json();
  if (!answer) return;
  auto text = ambervane_core::claude::apply_profile(item.text, *answer);
  if (!text) return;
  // The merged text is stored first. The item is replaced only when both the write and the
  // re-parse succeed.
  if (!claude.vault.set(claude.account, *text)) return;
  auto parsed = credentials(*text);
  if (!parsed) return;
  tessary_log::info(kTarget, "claude: plan " + ambervane_base::text::debug(parsed->plan));
  item = Item{std::move(*text), std::move(*parsed)};
}

}  // namespace

std::string usage_url() {
  return https(service::kApiHost, "/api/oauth/usage");
}
std::string profile_url() {
  return https(service::kApiHost, "/api/oauth/profile");
}
std::string token_url() {
  return https(service::kTokenHost, "/v1/oauth/token");
}

std::string account_of(const char* user) {
  // Both an unset USER (null) and non-UTF-8 text give the empty account.
  if (user == nullptr) return {};
  const std::string_view text(user);
  if (!is_utf8(text)) return {};
  return std::string(text);
}

std::string this_account() {
  return account_of(std::getenv("USER"));
}

Result<Credentials> credentials(std::string_view text) {
  auto parsed = ambervane_core::claude::parse_credentials(text);
  if (parsed) return std::move(*parsed);
  // Only the SignedOut kind maps to not_signed_in. Every other parse fault is a keychain problem
  // carrying the parser's display text.
  if (parsed.error().kind == ambervane_core::claude::Error::Kind::SignedOut) {
    return unexpected(Problem::not_signed_in());
  }
  return unexpected(Problem::keychain(parsed.error().display()));
}

Claude Claude::of_this_user() {
  return Claude{tessary_secrets::Vault(std::string(kService)), this_account()};
}

Result<Refreshed> Claude::refresh(const Client& client, std::string_view stored,
                                  const Credentials& creds, std::int64_t now_ms) const {
  // Without a refresh token no request is sent, and the result is refused.
  if (creds.refresh_token.empty()) return unexpected(Problem::refused());
  const auto sent = client.post_json(token_url(), creds.refresh_body());
  if (!sent) return unexpected(network(sent.error()));
  const std::uint16_t status = sent->status;
  // 400, 401 and 403 all count as a refusal. Other statuses that are not 200 are network problems.
  if (status == 400 || status == 401 || status == 403) {
    tessary_log::warn(kTarget, "claude: token refresh refused (" + std::to_string(status) + ")");
    return unexpected(Problem::refused());
  }
  if (status != 200) return unexpected(Problem::network("refresh " + std::to_string(status)));
  const auto answer = sent->json();
  if (!answer) return unexpected(Problem::network("refresh answer"));
  auto text = ambervane_core::claude::apply_refresh(stored, *answer, now_ms);
  if (!text) return unexpected(Problem::network(text.error().display()));
  // The vault write comes before the parse, so a refreshed token is stored even if its text then
  // fails to parse.
  if (auto written = vault.set(account, *text); !written) {
    return unexpected(keychain(written.error()));
  }
  tessary_log::info(kTarget, "claude: own token refreshed");
  auto parsed = credentials(*text);
  if (!parsed) return unexpected(parsed.error());
  return Refreshed{std::move(*text), std::move(*parsed)};
}

Result<Reading> Claude::usage(const Client& client, std::int64_t now_ms) const {
  auto stored = vault.get(account);
  if (!stored) return unexpected(keychain(stored.error()));
  // The vault answered but holds no item for the account.
  if (!*stored) return unexpected(Problem::not_signed_in());
  auto parsed = credentials(**stored);
  if (!parsed) return unexpected(parsed.error());
  Item item{std::move(**stored), std::move(*parsed)};

  bool refreshed = false;
  // The saturating add cannot overflow. E.g. with now_ms 1000, a token expiring at 61000 or
  // earlier is refreshed before use.
  if (item.credentials.expires_at <= ambervane_base::sat::add(now_ms, kRefreshAheadMs)) {
    auto r = refresh(client, item.text, item.credentials, now_ms);
    if (!r) return unexpected(r.error());
    item = Item{std::move(r->text), std::move(r->credentials)};
    refreshed = true;
  }

  // Failures here are ignored, and the usage request goes on with the item as it stands.
  if (!item.credentials.plan) fetch_plan(*this, client, item);

  auto first =
      judge_usage(get(client, usage_url(), item.credentials.access_token, true), item.credentials);
  if (!first) return unexpected(first.error());
  // A reading ends the poll; an empty optional means the request got a 401.
  if (*first) return std::move(**first);

  // A 401: the token was refused. Once per poll it is refreshed and the usage asked again.
  if (refreshed) return unexpected(Problem::refused());
  // The retry refreshes from the current item, which may already include a plan merged in this
  // poll.
  auto r = refresh(client, item.text, item.credentials, now_ms);
  if (!r) return unexpected(r.error());
  item = Item{std::move(r->text), std::move(r->credentials)};
  auto second =
      judge_usage(get(client, usage_url(), item.credentials.access_token, true), item.credentials);
  if (!second) return unexpected(second.error());
  if (*second) return std::move(**second);
  // A second 401, even with a fresh token, is final.
  return unexpected(Problem::refused());
}

Result<void> Claude::save(std::string_view item) const {
  if (auto written = vault.set(account, item); !written) {
    return unexpected(keychain(written.error()));
  }
  return {};
}

Result<void> save_own(std::string_view item) {
  // A new Claude is built on each call, from the system vault and USER's account.
  return Claude::of_this_user().save(item);
}

}  // namespace ambervane::claude
