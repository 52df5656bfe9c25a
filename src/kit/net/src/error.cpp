/*
 * Turns low-level failures into the client's error kinds. from_client sorts libcurl results,
 * checking the proxy CONNECT status first, and hands send and receive failures to classify.
 * classify handles any IoError: those carrying a libcurl failure go back to from_client, and the
 * rest are sorted by DNS phrases, TLS words and errno kind. IoError::from_errno builds "context:
 * system text" messages, and name maps each Kind to a fixed lower-case word.
 */
#include "net/error.h"

#include <curl/curl.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "base/text.h"

namespace tessary_net::error {

namespace {

// name indexes this by the Kind's numeric value, so the order must follow Kind's enumerators.
constexpr std::array<std::string_view, 16> kNames = {
    "offline",   "dns",    "timeout",   "tls",       "http",
    "refused",   "io",     "disk",      "proxy",     "too_many_redirects",
    "too_large", "decode", "integrity", "cancelled", "bad_url",
    "disabled",
};

bool contains_any(std::string_view hay, std::initializer_list<std::string_view> needles) {
  for (auto n : needles) {
    if (hay.find(n) != std::string_view::npos) return true;
  }
  return false;
}

std::string display(const ClientFailure& f) {
  // A message set by the caller wins over libcurl's generic text for the code.
  if (!f.message.empty()) return f.message;
  return curl_easy_strerror(static_cast<CURLcode>(f.code));
}

}  // namespace

std::string_view name(Kind kind) {
  return kNames[static_cast<std::size_t>(kind)];
}

IoKind IoError::kind_of_errno(int code) {
  switch (code) {
    case ENOENT:
      return IoKind::NotFound;
    case EACCES:
    case EPERM:
      return IoKind::PermissionDenied;
    case EEXIST:
      return IoKind::AlreadyExists;
    case ECONNREFUSED:
      return IoKind::ConnectionRefused;
    case ECONNRESET:
      return IoKind::ConnectionReset;
    case ECONNABORTED:
      return IoKind::ConnectionAborted;
    case EHOSTUNREACH:
      return IoKind::HostUnreachable;
    case ENETUNREACH:
      return IoKind::NetworkUnreachable;
    case ENETDOWN:
      return IoKind::NetworkDown;
    case ENOTCONN:
      return IoKind::NotConnected;
    case EPIPE:
      return IoKind::BrokenPipe;
    case EAGAIN:
      return IoKind::WouldBlock;
    case ETIMEDOUT:
      return IoKind::TimedOut;
    case EINTR:
      return IoKind::Interrupted;
    case EINVAL:
      return IoKind::InvalidInput;
    case ENOSPC:
    case EDQUOT:
      return IoKind::StorageFull;
    default:
      return IoKind::Other;
  }
}

IoError IoError::from_errno(int code, std::string_view context) {
  IoError e;
  e.kind = kind_of_errno(code);
  e.code = code;
  char buf[256];
  // The GNU form of strerror_r returns the text, which may or may not be placed in buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  if (!context.empty()) {
    e.message.append(context);
    e.message.append(": ");
  }
  e.message.append(text);
  return e;
}

Error from_client(const ClientFailure& f, std::string_view host) {
  const auto code = static_cast<CURLcode>(f.code);
  // Any CONNECT answer other than 200 makes the failure a Proxy error whatever the code; 0 means
  // no CONNECT took place.
  if (f.connect_status != 0 && f.connect_status != 200) return Error::proxy(display(f));
  switch (code) {
    case CURLE_URL_MALFORMAT:
      return Error::bad_url(f.message);  // the caller puts the redacted URL here
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_READ_ERROR:
    case CURLE_WRITE_ERROR:
    case CURLE_GOT_NOTHING: {
      IoError io;
      io.code = f.os_error;
      io.kind = f.os_error != 0 ? IoError::kind_of_errno(f.os_error) : IoKind::Other;
      io.message = display(f);
      // A failure of the TLS layer while reading or writing carries no system error: it is bad
      // data on the stream, so that the TLS words of its text can name it.
      if (f.os_error == 0 &&
          ambervane_base::text::ascii_lower(io.message).find("ssl") != std::string::npos) {
        io.kind = IoKind::InvalidData;
      }
      // `io` has no client failure attached, so classify sorts it by kind and text and does not
      // call back here.
      return classify(io, host);
    }
    case CURLE_OPERATION_TIMEDOUT:
      return Error::timeout();
    case CURLE_COULDNT_RESOLVE_HOST:
      return Error::dns(std::string(host));
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
      return Error::proxy(display(f));
    case CURLE_COULDNT_CONNECT:
      return Error::offline(display(f));
    case CURLE_FILESIZE_EXCEEDED:
      return Error::too_large(f.limit);
    case CURLE_TOO_MANY_REDIRECTS:
      return Error::too_many_redirects();
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CLIENTCERT:
      return Error::tls(display(f));
    // The client checks schemes itself before anything is sent, so the library reports an
    // unsupported protocol only for an answer that is not HTTP: a server speaking something else
    // (or HTTP/0.9), or bytes left on a reused connection by a body longer than its
    // Content-Length. That is a protocol error.
    case CURLE_UNSUPPORTED_PROTOCOL:
    default: {
      IoError io;
      io.message = display(f);
      return Error::io_error(std::move(io));
    }
  }
}

// Checks run in order: an attached libcurl failure, two fixed codes, resolver phrases, TLS words,
// then the errno kind. "Name or service not known" becomes Dns whatever its kind.
Error classify(const IoError& io, std::string_view host) {
  if (io.client) return from_client(*io.client, host);
  if (io.code == 11001 || io.code == 11004) return Error::dns(std::string(host));
  const std::string lower = ambervane_base::text::ascii_lower(io.message);
  if (contains_any(lower, {"lookup address", "no such host", "nodename nor servname",
                           "name or service not known", "temporary failure in name resolution"})) {
    return Error::dns(std::string(host));
  }
  // Only InvalidData is searched for TLS words, so "connection reset by peer" with kind
  // ConnectionReset still becomes Offline.
  if (io.kind == IoKind::InvalidData &&
      contains_any(lower, {"certificate", "tls", "handshake", "alert", "peer"})) {
    return Error::tls(io.message);
  }
  switch (io.kind) {
    case IoKind::ConnectionRefused:
    case IoKind::ConnectionReset:
    case IoKind::HostUnreachable:
    case IoKind::NetworkUnreachable:
    case IoKind::ConnectionAborted:
    case IoKind::NotConnected:
    case IoKind::NetworkDown:
    case IoKind::BrokenPipe:
      return Error::offline(io.message);
    case IoKind::WouldBlock:
    case IoKind::TimedOut:
      return Error::timeout();
    default: {
      // Rebuilt from kind, code and message alone, so no libcurl failure is carried along.
      IoError copy;
      copy.kind = io.kind;
      copy.code = io.code;
      copy.message = io.message;
      return Error::io_error(std::move(copy));
    }
  }
}

}  // namespace tessary_net::error
