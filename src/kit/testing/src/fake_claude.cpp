/*
 * Plays the Claude service's hosts through a TLS server that trusts nothing but its own throw-away
 * authority, with a proxy that routes every tunnel to it. Each request the server hands to
 * reply_to() is recorded in seen_ and answered from script_, where used_ counts the answers
 * already given per path. One mutex guards all three. The condition variable wakes wait_for()
 * whenever a request is recorded.
 */
#include "testing/fake_claude.h"

#include <algorithm>

#include "base/json.h"
#include "config/build.h"

namespace tessary_testing {

namespace {

// Lengths must match first; then each byte is folded with tolower, cast to unsigned char to keep
// bytes above 127 in range.
bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// "api.example:443" gives "api.example". "[::1]:443" gives "[::1]" with its brackets kept. A
// bracket that is never closed keeps the whole text.
std::string host_of(std::string_view authority) {
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    return std::string(
        authority.substr(0, close == std::string_view::npos ? authority.size() : close + 1));
  }
  return std::string(authority.substr(0, authority.find(':')));
}

}  // namespace

std::optional<std::string> Seen::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequal(n, name)) return v;
  }
  return std::nullopt;
}

std::string Seen::line() const {
  return method + " " + host + path;
}

FakeClaude::Hosts FakeClaude::Hosts::of_this_build() {
  return {std::string(ambervane_config::kClaudeApiHost),
          std::string(ambervane_config::kClaudeSigninHost),
          std::string(ambervane_config::kClaudeTokenHost)};
}

// The certificate names all three hosts so TLS succeeds whichever one a client asked for. The
// server is made first because the proxy needs its port.
FakeClaude::FakeClaude(Hosts hosts) : hosts_(std::move(hosts)) {
  auto pki = std::make_shared<const Pki>(
      std::vector<std::string>{hosts_.api, hosts_.signin, hosts_.token});
  ServerOptions options;
  options.tls = true;
  options.pki = std::move(pki);
  server_ = std::make_unique<Server>([this](const Received& r) { return reply_to(r); }, options);
  proxy_ = std::make_unique<ConnectProxy>(server_->port());
}

// The proxy stops first, shutting down its tunnels to the server, and then the server stops.
FakeClaude::~FakeClaude() {
  proxy_->stop();
  server_->stop();
}

void FakeClaude::answer(std::string path, std::vector<Reply> replies) {
  std::lock_guard lock(mutex_);
  // Clearing the count makes a new script start again from its first answer.
  used_.erase(path);
  script_.insert_or_assign(std::move(path), std::move(replies));
}

Reply FakeClaude::reply_to(const Received& request) {
  Seen seen;
  seen.method = request.method;
  seen.host = host_of(request.header("host").value_or(""));
  seen.target = request.target;
  seen.path = request.target.substr(0, request.target.find('?'));
  seen.headers = request.headers;
  seen.body = request.body;
  Reply reply = Reply::text(404, "");
  {
    std::lock_guard lock(mutex_);
    // The answer index is min(next, size-1), and next stops growing at size. With two answers,
    // requests get answers 0, 1, 1, 1 and so on. An empty list falls through to the 404 reply.
    if (const auto it = script_.find(seen.path); it != script_.end() && !it->second.empty()) {
      std::size_t& next = used_[seen.path];
      reply = it->second[std::min(next, it->second.size() - 1)];
      if (next < it->second.size()) ++next;
    }
    seen_.push_back(std::move(seen));
  }
  // Notified after the lock is released, so woken waiters can take it at once.
  arrived_.notify_all();
  return reply;
}

std::vector<Seen> FakeClaude::requests() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

std::vector<std::string> FakeClaude::lines() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& s : seen_) out.push_back(s.line());
  return out;
}

bool FakeClaude::wait_for(std::size_t count, Millis timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate guards against spurious wake-ups and returns false only if the count is still
  // short at the timeout.
  return arrived_.wait_for(lock, timeout, [&] { return seen_.size() >= count; });
}

void FakeClaude::forget() {
  std::lock_guard lock(mutex_);
  // Only the record is cleared; the scripts and their answer counts stay.
  seen_.clear();
}

std::map<std::string, std::string> FakeClaude::environment() const {
  return {{"HTTPS_PROXY", proxy_url()}, {"SSL_CERT_FILE", ca_file()}};
}

std::string usage_answer(double session, double week, std::string_view session_resets,
                         std::string_view week_resets) {
  namespace json = ambervane_base::json;
  json::Writer w;
  w.begin_object();
  // Writes {"five_hour":{"resets_at":...,"utilization":...},"seven_day":{...}}.
  w.key("five_hour").begin_object();
  w.key("resets_at").string(session_resets);
  w.key("utilization").number(session);
  w.end_object();
  w.key("seven_day").begin_object();
  w.key("resets_at").string(week_resets);
  w.key("utilization").number(week);
  w.end_object();
  w.end_object();
  return w.take();
}

std::string token_answer(std::string_view access, std::string_view refresh, long expires_in) {
  namespace json = ambervane_base::json;
  json::Writer w;
  w.begin_object();
  w.key("access_token").string(access);
  w.key("expires_in").integer(expires_in);
  w.key("refresh_token").string(refresh);
  w.key("token_type").string("Bearer");
  w.end_object();
  return w.take();
}

std::string profile_answer(std::string_view tier) {
  namespace json = ambervane_base::json;
  json::Writer w;
  w.begin_object();
  w.key("organization").begin_object();
  w.key("rate_limit_tier").string(tier);
  w.end_object();
  w.end_object();
  return w.take();
}

}  // namespace tessary_testing
