// The one failure type of every network call and download: sixteen kinds, each with a fixed
// lower-case name, and the conversions from the HTTP client's and the operating system's
// failures into them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessary_net::error {

// The operating system's error kinds that the classification looks at; everything else is Other.
enum class IoKind : std::uint8_t {
  Other,
  NotFound,
  PermissionDenied,
  AlreadyExists,
  ConnectionRefused,
  ConnectionReset,
  ConnectionAborted,
  HostUnreachable,
  NetworkUnreachable,
  NetworkDown,
  NotConnected,
  BrokenPipe,
  WouldBlock,
  TimedOut,
  Interrupted,
  InvalidInput,
  InvalidData,
  UnexpectedEof,
  StorageFull,
};

// A failure reported by the HTTP client library (its result code and the text it gave).
struct ClientFailure {
  int code = 0;             // the library's result code
  std::string message;      // its display text
  std::uint64_t limit = 0;  // for a body over a limit: that limit
  int os_error = 0;         // errno behind a send or receive failure, 0 when unknown
  long connect_status = 0;  // a proxy's answer to CONNECT, 0 when none came
  bool operator==(const ClientFailure&) const = default;
};

struct IoError {
  IoKind kind = IoKind::Other;
  std::string message;
  int code = 0;  // the raw operating-system code, 0 when there is none
  // Set when this I/O error carries a failure of the HTTP client (a body read that failed).
  std::optional<ClientFailure> client;

  // The error of an errno value; the message is the system's text, after `context` and ": ".
  static IoError from_errno(int code, std::string_view context = {});
  static IoKind kind_of_errno(int code);
  bool operator==(const IoError&) const = default;
};

enum class Kind : std::uint8_t {
  Offline,
  Dns,
  Timeout,
  Tls,
  Http,
  Refused,
  Io,
  Disk,
  Proxy,
  TooManyRedirects,
  TooLarge,
  Decode,
  Integrity,
  Cancelled,
  BadUrl,
  Disabled,
};

// "offline", "dns", ..., "bad_url", "disabled".
std::string_view name(Kind kind);

struct Error {
  Kind kind = Kind::Io;
  // Offline, Tls, Proxy, Decode, Integrity: the message; Dns: the host; Refused: the scheme;
  // BadUrl: the redacted URL; Http: the body text. Empty for the others.
  std::string text;
  std::uint16_t status = 0;   // Http
  std::uint64_t limit = 0;    // TooLarge
  std::optional<IoError> io;  // Io, Disk

  std::string_view name() const { return error::name(kind); }

  static Error of(Kind k, std::string t = {}, std::uint16_t s = 0, std::uint64_t l = 0,
                  std::optional<IoError> e = std::nullopt) {
    Error r;
    r.kind = k;
    r.text = std::move(t);
    r.status = s;
    r.limit = l;
    r.io = std::move(e);
    return r;
  }
  static Error offline(std::string message) { return of(Kind::Offline, std::move(message)); }
  static Error dns(std::string host) { return of(Kind::Dns, std::move(host)); }
  static Error timeout() { return of(Kind::Timeout); }
  static Error tls(std::string message) { return of(Kind::Tls, std::move(message)); }
  static Error http(std::string body, std::uint16_t status) {
    return of(Kind::Http, std::move(body), status);
  }
  static Error refused(std::string scheme) { return of(Kind::Refused, std::move(scheme)); }
  static Error io_error(IoError e) { return of(Kind::Io, {}, 0, 0, std::move(e)); }
  static Error disk(IoError e) { return of(Kind::Disk, {}, 0, 0, std::move(e)); }
  static Error proxy(std::string message) { return of(Kind::Proxy, std::move(message)); }
  static Error too_many_redirects() { return of(Kind::TooManyRedirects); }
  static Error too_large(std::uint64_t limit) { return of(Kind::TooLarge, {}, 0, limit); }
  static Error decode(std::string message) { return of(Kind::Decode, std::move(message)); }
  static Error integrity(std::string message) { return of(Kind::Integrity, std::move(message)); }
  static Error cancelled() { return of(Kind::Cancelled); }
  static Error bad_url(std::string redacted) { return of(Kind::BadUrl, std::move(redacted)); }
  static Error disabled() { return of(Kind::Disabled); }

  bool operator==(const Error&) const = default;
};

// A failure of the HTTP client during a request to `host`.
Error from_client(const ClientFailure& failure, std::string_view host);
// An I/O error met while talking to `host` (which may be empty).
Error classify(const IoError& io, std::string_view host);
inline Error from_io(const IoError& io) {
  return classify(io, {});
}

}  // namespace tessary_net::error
