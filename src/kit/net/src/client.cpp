/*
 * Sends HTTP requests through libcurl and follows redirects itself instead of letting the library
 * do it. Client::execute runs one pass of its loop per hop: it checks the scheme, parses the URL,
 * picks a proxy and a cached Agent, sets up a fresh Transfer's easy handle and waits for the
 * response head. It then either returns a Raw whose Body streams the rest, or resolves the
 * Location and goes round again. send_through pairs execute with read_limited to build a fully
 * buffered Response, and both Request::send and post_json go through it. Agents are kept across
 * calls in a map keyed by proxy URL, which is reached only through its lock.
 */
#include "net/client.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "base/text.h"
#include "net/transfer.h"
#include "net/url.h"
#include "net/useragent.h"

namespace tessary_net {

// call_once makes curl_global_init run a single time even when several Clients are built at once;
// every Client constructor calls this.
void init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace client {

namespace {

using ambervane_base::unexpected;
using error::Error;

// Upper bound on cached agents; when it is reached, agent_for empties the whole map before adding
// the new one.
constexpr std::size_t kMaxAgents = 8;
// Size of read_limited's stack buffer: 64 KiB per read.
constexpr std::size_t kReadChunk = 64 * 1024;

// Folds only A to Z, so other bytes must match exactly and no locale is involved; "Cookie" equals
// "cookie", but "É" equals only itself.
bool equal_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// The token characters of the HTTP standard: letters, digits and the listed symbols.
bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Refuses empty names and names with a space, colon or control byte, any of which would change the
// meaning of the joined "Name: value" line.
bool valid_name(std::string_view n) {
  return !n.empty() && std::all_of(n.begin(), n.end(), is_tchar);
}

// Control bytes other than tab are refused, and so is DEL, so a CR or LF in a value cannot start a
// new header line; bytes 128 and above pass.
bool valid_value(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 32 && b != '\t') || b == 127;
  });
}

// Removes every header whose name matches any of `names`, ignoring ASCII case; the remaining
// headers keep their order.
void remove_named(Headers& headers, std::initializer_list<std::string_view> names) {
  std::erase_if(headers, [&](const auto& h) {
    return std::any_of(names.begin(), names.end(),
                       [&](std::string_view n) { return equal_ascii_case(h.first, n); });
  });
}

bool same_origin(const url::Target& a, const url::Target& b) {
  return a.scheme == b.scheme && a.port == b.port && equal_ascii_case(a.host, b.host);
}

// https always passes and http passes only with allow_http; any other scheme gives Refused, and an
// unparsable URL gives scheme_of's own error.
ambervane_base::Expected<void, Error> check_scheme(const Config& config, std::string_view u) {
  auto scheme = url::scheme_of(u);
  if (!scheme) return unexpected(std::move(scheme).error());
  if (*scheme == "https" || (*scheme == "http" && config.allow_http)) return {};
  return unexpected(Error::refused(*scheme));
}

// Only the CA lookups in execute use this; config.env takes precedence over the process
// environment whenever it is set.
std::optional<std::string> lookup(const Config& config, std::string_view name) {
  if (config.env) return config.env(name);
  return proxy::process_environment()(name);
}

// Installed as libcurl's socket opener so that every connection socket carries SOCK_CLOEXEC and is
// not inherited across exec.
curl_socket_t open_socket(void*, curlsocktype, struct curl_sockaddr* a) {
  return socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
}

// CURLU_NON_SUPPORT_SCHEME lets parsing succeed for any scheme, so the list below decides. A proxy
// is accepted only with a non-empty host and one of the six schemes.
bool valid_proxy(const std::string& proxy_url) {
  CURLU* u = curl_url();
  if (!u) return false;
  bool ok = false;
  if (curl_url_set(u, CURLUPART_URL, proxy_url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host[0] != '\0') {
      const std::string s = scheme;
      ok = s == "http" || s == "https" || s == "socks4" || s == "socks4a" || s == "socks5" ||
           s == "socks5h";
    }
    // curl_free ignores null, so both strings are freed whether or not the gets succeeded.
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(u);
  return ok;
}

// Matching is exact and case-sensitive, so callers pass lower-case names; with duplicate headers
// the first one wins.
std::optional<std::string> first_header(const Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (n == name) return v;
  }
  return std::nullopt;
}

// The reader gives its position as " at byte N" (the bytes read when it stopped); the message
// names the line (from 1) and the column (bytes read on that line) instead.
std::string with_line_and_column(const std::string& message, std::string_view body) {
  static constexpr std::string_view kAt = " at byte ";
  const auto at = message.rfind(kAt);
  if (at == std::string::npos) return message;
  std::size_t offset = 0;
  const std::string_view digits = std::string_view(message).substr(at + kAt.size());
  // At most 18 digits keeps offset * 10 within a 64-bit size; anything but digits after the marker
  // leaves the message as it was.
  if (digits.empty() || digits.size() > 18) return message;
  for (char c : digits) {
    if (c < '0' || c > '9') return message;
    offset = offset * 10 + static_cast<std::size_t>(c - '0');
  }
  // An offset past the end of the body counts up to the body's end.
  offset = std::min(offset, body.size());
  std::size_t line = 1;
  std::size_t column = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (body[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return message.substr(0, at) + " at line " + std::to_string(line) + " column " +
         std::to_string(column);
}

}  // namespace

std::string resolve_location(std::string_view base, std::string_view location) {
  if (const auto sep = location.find("://"); sep != std::string_view::npos && sep > 0) {
    const std::string_view s = location.substr(0, sep);
    if (std::all_of(s.begin(), s.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '+' || c == '-' || c == '.';
        })) {
      return std::string(location);
    }
  }
  const auto sep = base.find("://");
  const std::string_view scheme = base.substr(0, sep);
  std::string_view rest = sep == std::string_view::npos ? std::string_view{} : base.substr(sep + 3);
  rest = rest.substr(0, rest.find('#'));
  const auto slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? "/" : rest.substr(slash);
  const std::string_view path_only = path.substr(0, path.find('?'));
  std::string out(scheme);
  if (location.starts_with("//")) return out.append(":").append(location);
  out.append("://").append(authority);
  if (location.starts_with("/")) return out.append(location);
  if (location.starts_with("?")) return out.append(path_only).append(location);
  // path_only always starts with '/', so rfind finds one; everything up to and including the last
  // slash is kept.
  return out.append(path_only.substr(0, path_only.rfind('/') + 1)).append(location);
}

std::string_view method_name(Verb verb) {
  switch (verb) {
    case Verb::Get:
      return "GET";
    case Verb::Post:
      return "POST";
    case Verb::Put:
      return "PUT";
    case Verb::Patch:
      return "PATCH";
    case Verb::Delete:
      return "DELETE";
  }
  // Reached only for a value outside the enumerators, such as a cast integer.
  return "GET";
}

Body::Body() = default;
Body::Body(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
Body::Body(Body&&) noexcept = default;
Body& Body::operator=(Body&&) noexcept = default;
Body::~Body() = default;

// A default-constructed Body reads as already ended, returning 0 at once.
ambervane_base::Expected<std::size_t, error::IoError> Body::read(std::span<char> out) {
  if (!transfer_) return std::size_t{0};
  return transfer_->read(out);
}

std::optional<std::string> Raw::header(std::string_view name) const {
  return first_header(headers, name);
}

std::optional<std::string> Response::header(std::string_view name) const {
  return first_header(headers, name);
}

// The parser's byte offset is rewritten as a line and column before it becomes a Decode error.
Result<ambervane_base::json::Value> Response::json() const {
  auto parsed = ambervane_base::json::parse(body);
  if (!parsed) return unexpected(Error::decode(with_line_and_column(parsed.error().message, body)));
  return std::move(parsed->value);
}

// Encoded bodies are skipped for the reserve because libcurl hands out decoded gzip bytes, which
// do not match Content-Length. The reserve is at most min(limit, 64 MiB).
Result<std::string> read_limited(Raw& raw, std::uint64_t limit) {
  std::string body;
  // The announced length only sizes the buffer up to the limit; it is never trusted further.
  if (const auto length = raw.header("content-length")) {
    std::uint64_t n = 0;
    bool ok = !length->empty() && length->size() <= 19;
    for (char c : *length) ok = ok && c >= '0' && c <= '9', n = n * 10 + std::uint64_t(c - '0');
    if (ok && !raw.header("content-encoding")) {
      body.reserve(static_cast<std::size_t>(
          std::min<std::uint64_t>(n, std::min<std::uint64_t>(limit, 64u << 20))));
    }
  }
  // UINT64_MAX means no limit; limit + 1 would wrap to 0 there.
  const bool unlimited = limit == UINT64_MAX;
  char chunk[kReadChunk];
  while (true) {
    std::size_t want = sizeof chunk;
    if (!unlimited) {
      // Each read asks for at most one byte more than the limit allows. With limit 10 and 8 bytes
      // held, room is 3; if all 3 arrive, the size is 11 > 10 and TooLarge is returned without
      // reading further.
      const std::uint64_t room = limit + 1 - body.size();
      want = static_cast<std::size_t>(std::min<std::uint64_t>(want, room));
    }
    auto n = raw.body.read(std::span<char>(chunk, want));
    // No host is known here, so a DNS-like failure is reported with an empty host.
    if (!n) return unexpected(error::classify(n.error(), {}));
    if (*n == 0) break;
    body.append(chunk, *n);
    if (!unlimited && body.size() > limit) return unexpected(Error::too_large(limit));
  }
  return body;
}

Config::Config() : user_agent(useragent::application()) {}

// Clients must live in a shared_ptr for request() to fill Request::client through weak_from_this.
std::shared_ptr<Client> Client::make(Config config) {
  return std::make_shared<Client>(std::move(config));
}

Client::Client(Config config) : config_(std::move(config)) {
  init();
}

Client::~Client() = default;

std::size_t Client::agent_count() const {
  return agents_.lock()->size();
}

// The proxy URL is the key, with nullopt for a direct connection. The cache is searched before
// validation, so only new proxy URLs are checked, and an invalid one is never stored.
Result<std::shared_ptr<Agent>> Client::agent_for(const std::optional<std::string>& proxy) const {
  auto map = agents_.lock();
  if (auto it = map->find(proxy); it != map->end()) return it->second;
  if (proxy && !valid_proxy(*proxy)) return unexpected(Error::proxy("not a proxy address"));
  // Clearing drops only the map's references; an Agent still held through another shared_ptr stays
  // alive.
  if (map->size() >= kMaxAgents) map->clear();
  auto agent = std::make_shared<Agent>(proxy);
  map->emplace(proxy, agent);
  return agent;
}

// `start` is taken once, so limits.total covers every hop of the redirect chain. `headers`,
// `method` and `body` are local copies that later hops rewrite.
Result<Raw> Client::execute(Verb method, std::string_view first_url, Headers headers,
                            std::optional<std::string> body, Limits limits) const {
  if (!config_.enabled) return unexpected(Error::disabled());
  const auto start = Clock::now();
  if (auto ok = check_scheme(config_, first_url); !ok) return unexpected(std::move(ok).error());
  auto first = url::parse(first_url);
  if (!first) return unexpected(std::move(first).error());
  // `current` starts as the first target, so on the first hop same_origin is true and every header
  // is kept.
  url::Target current = *first;
  std::string hop_url(first_url);
  // The environment is chosen once and used for every hop's proxy choice.
  const auto env = config_.env ? config_.env : proxy::process_environment();

  // `hop` counts redirects already followed. With redirects = 5, five are followed and a sixth
  // redirect answer gives TooManyRedirects.
  for (std::uint32_t hop = 0;; ++hop) {
    if (!config_.enabled) return unexpected(Error::disabled());
    // Every redirect target passes the same scheme check, so a jump from https to http is refused
    // unless allow_http is set.
    if (auto ok = check_scheme(config_, hop_url); !ok) return unexpected(std::move(ok).error());
    auto target = url::parse(hop_url);
    if (!target) return unexpected(std::move(target).error());
    // Credentials are erased from the local headers for good, so they stay gone even if a later
    // hop returns to the first origin.
    if (!same_origin(*target, current)) {
      remove_named(headers, {"authorization", "cookie", "proxy-authorization"});
      current = *target;
    }

    std::optional<Clock::time_point> deadline;
    long remaining_ms = 0;
    if (limits.total) {
      const auto elapsed = Clock::now() - start;
      if (elapsed >= *limits.total) return unexpected(Error::timeout());
      deadline = start + *limits.total;
      remaining_ms = static_cast<long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(*limits.total - elapsed).count());
      // At least 1 ms, because a timeout of 0 means "no timeout" to libcurl.
      remaining_ms = std::max(remaining_ms, 1L);
    }

    // Chosen per hop from the current target, so a redirect to another host may use another proxy
    // or none.
    const auto proxy_url =
        proxy::resolve(config_.proxy, current.scheme, current.host, current.port, env, nullptr);
    auto agent = agent_for(proxy_url);
    if (!agent) return unexpected(std::move(agent).error());

    // Headers are checked on every hop before any Transfer is made; a bad name or value is
    // reported as BadUrl with the redacted URL.
    for (const auto& [name, value] : headers) {
      if (!valid_name(name) || !valid_value(value)) {
        return unexpected(Error::bad_url(url::redact(hop_url)));
      }
    }
    // An embedded NUL would cut the C string given to CURLOPT_URL, so libcurl would see a shorter
    // URL than the one checked.
    if (hop_url.find('\0') != std::string::npos) {
      return unexpected(Error::bad_url(url::redact(hop_url)));
    }

    auto transfer = std::make_unique<Transfer>(*agent, (*agent)->take());
    CURL* e = transfer->easy();
    bool expect_given = false;
    for (const auto& [name, value] : headers) {
      // An empty value is written "Name;" so that the library sends it rather than dropping it.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      transfer->header_list = curl_slist_append(transfer->header_list, line.c_str());
      if (equal_ascii_case(name, "expect")) expect_given = true;
    }
    // An empty "Expect:" line removes libcurl's own "Expect: 100-continue", so a body is sent
    // without waiting for an interim answer.
    if (!expect_given) transfer->header_list = curl_slist_append(transfer->header_list, "Expect:");

    curl_easy_setopt(e, CURLOPT_URL, hop_url.c_str());
    // Limits this handle to the schemes check_scheme accepts.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, config_.allow_http ? "http,https" : "https");
    // Stops libcurl from using signals, which a multi-threaded process cannot share.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Redirects stay with the loop above so that each hop gets the scheme check, credential
    // removal and its own proxy.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_USERAGENT, config_.user_agent.c_str());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(config_.connect_timeout.count()));
    if (limits.total) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, remaining_ms);
    // libcurl decodes gzip, so Body::read returns decoded bytes.
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 64L * 1024);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
    // Keeps a proxy's CONNECT answer out of the response head, so only the origin's headers are
    // seen.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // The proxy is always set, empty for none, so that the library never reads the environment.
    curl_easy_setopt(e, CURLOPT_PROXY, proxy_url ? proxy_url->c_str() : "");
    curl_easy_setopt(e, CURLOPT_NOPROXY, "");
    // Config paths override the environment variables; the same trust store is also used for TLS
    // to the proxy.
    const std::string ca_file =
        !config_.ca_file.empty() ? config_.ca_file : lookup(config_, "SSL_CERT_FILE").value_or("");
    const std::string ca_dir =
        !config_.ca_dir.empty() ? config_.ca_dir : lookup(config_, "SSL_CERT_DIR").value_or("");
    if (!ca_file.empty()) {
      curl_easy_setopt(e, CURLOPT_CAINFO, ca_file.c_str());
      curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, ca_file.c_str());
    }
    if (!ca_dir.empty()) {
      curl_easy_setopt(e, CURLOPT_CAPATH, ca_dir.c_str());
      curl_easy_setopt(e, CURLOPT_PROXY_CAPATH, ca_dir.c_str());
    }
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, std::string(method_name(method)).c_str());
    // CURLOPT_HTTPGET puts the handle into plain GET mode for a GET without a body.
    if (method == Verb::Get && !body) curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    if (body) {
      // libcurl does not copy CURLOPT_POSTFIELDS, so the body is kept in the Transfer, which
      // outlives the request. The size is set first so bytes after a NUL are still sent.
      transfer->send_body = *body;
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(transfer->send_body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, transfer->send_body.data());
    }

    transfer->start(deadline, limits.per_read, limits.response);
    if (auto head = transfer->await_head(); !head) {
      auto failure = std::move(head).error();
      // from_client reports a malformed URL with this message, so the redacted URL is put there.
      if (failure.code == static_cast<int>(CURLE_URL_MALFORMAT))
        failure.message = url::redact(hop_url);
      return unexpected(error::from_client(failure, current.host));
    }

    const std::uint16_t status = transfer->status;
    const bool redirect_status =
        status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    const auto location = first_header(transfer->head, "location");
    // A redirect is followed only with a 301, 302, 303, 307 or 308 status, a Location header, and
    // a location known to be printable; an unknown state counts as not printable. Any other
    // answer, 304 included, is returned to the caller.
    if (!redirect_status || !location || !transfer->location_printable.value_or(false)) {
      Raw raw;
      raw.headers = std::move(transfer->head);
      raw.url = url::redact(hop_url);
      raw.status = status;
      raw.body = Body(std::move(transfer));
      return raw;
    }
    if (hop == config_.redirects) return unexpected(Error::too_many_redirects());
    const std::string_view trimmed = ambervane_base::text::trim(*location);
    // A Location that is only whitespace gives BadUrl.
    if (trimmed.empty()) return unexpected(Error::bad_url(url::redact(trimmed)));
    std::string next = resolve_location(hop_url, trimmed);
    // A 303 always becomes a body-less GET, and a 301 or 302 does so only after a POST. A PUT
    // answered by a 302, or any method answered by a 307 or 308, keeps its method and body.
    if (status == 303 || ((status == 301 || status == 302) && method == Verb::Post)) {
      method = Verb::Get;
      body.reset();
      remove_named(headers, {"content-type", "content-length"});
    }
    // This hop's Transfer is released before the next one is made.
    transfer.reset();
    hop_url = std::move(next);
  }
}

namespace {

Result<Response> send_through(const Client& c, const Request& request) {
  const Config& config = c.config();
  Limits limits;
  // The request's own timeout and limit take precedence over the client's; per_read and response
  // stay unset.
  limits.total = request.timeout ? *request.timeout : config.timeout;
  auto raw = c.execute(request.method, request.url, request.headers, request.body, limits);
  if (!raw) return unexpected(std::move(raw).error());
  auto bytes = read_limited(*raw, request.limit ? *request.limit : config.limit);
  if (!bytes) return unexpected(std::move(bytes).error());
  Response r;
  r.headers = std::move(raw->headers);
  r.url = std::move(raw->url);
  r.body = std::move(*bytes);
  r.status = raw->status;
  return r;
}

}  // namespace

Request Client::request(Verb method, std::string u) const {
  Request r;
  r.url = std::move(u);
  // Empty (never a throw) for a client that no shared pointer holds; such a request cannot be
  // sent on its own.
  r.client = weak_from_this().lock();
  r.method = method;
  return r;
}

// Sends through this client directly, so unlike Request::send it works even when no shared_ptr
// holds the client. A serializer exception becomes a Decode error.
Result<Response> Client::post_json(std::string u, const ambervane_base::json::Value& value) const {
  Request r = request(Verb::Post, std::move(u)).header("Accept", "application/json");
  try {
    r.body = ambervane_base::json::dump_compact(value);
  } catch (const std::exception& e) {
    return unexpected(Error::decode(e.what()));
  }
  r = std::move(r).header("Content-Type", "application/json");
  return send_through(*this, r);
}

// Appends rather than replaces, so any Authorization header added earlier stays. The && qualifier
// allows use only in chains on temporaries, such as request(...).bearer(t).
Request Request::bearer(std::string_view token) && {
  headers.emplace_back("Authorization", "Bearer " + std::string(token));
  return std::move(*this);
}

Request Request::header(std::string_view name, std::string_view value) && {
  headers.emplace_back(std::string(name), std::string(value));
  return std::move(*this);
}

Result<Response> Request::send() const {
  // A Request built by a client that no shared_ptr held has no client and gives Disabled.
  if (!client) return unexpected(Error::disabled());
  return send_through(*client, *this);
}

}  // namespace client
}  // namespace tessary_net
