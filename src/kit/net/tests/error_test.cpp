/*
 * Tests the error module: the order of kind names, and how classify, from_io and from_client turn
 * low-level I/O failures and curl failures into an Error's kind, text and attached I/O detail.
 * Table-driven cases pair each input with the expected kind and user-facing text. The text is the
 * host for Dns, the raw message for kinds like Tls, Offline, Proxy and BadUrl, and empty for Io
 * and Timeout. io() builds IoError values for the tables.
 */
#include "net/error.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>

namespace tessary_net::error {
namespace {

TEST(ErrorNames, AreTheSixteenInOrder) {
  const char* expected[] = {"offline",   "dns",    "timeout",   "tls",       "http",
                            "refused",   "io",     "disk",      "proxy",     "too_many_redirects",
                            "too_large", "decode", "integrity", "cancelled", "bad_url",
                            "disabled"};
  // Kinds are cast from 0 to 15, so the array must follow the declaration order of Kind, and a new
  // kind needs both the array and the loop bound extended.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(name(static_cast<Kind>(i)), expected[i]) << i;
  EXPECT_EQ(Error::too_large(5).name(), "too_large");
}

// code defaults to 0, so only the case that passes a number carries a platform code.
IoError io(IoKind kind, std::string message, int code = 0) {
  IoError e;
  e.kind = kind;
  e.message = std::move(message);
  e.code = code;
  return e;
}

TEST(Classify, FollowsTheRulesInOrder) {
  struct Case {
    IoError error;
    Kind kind;
    std::string text;
  };
  // Dns cases report the host given to classify as text; Tls and Offline cases report the message;
  // Io and Timeout report empty text.
  const Case cases[] = {
      {io(IoKind::Other, "nodename nor servname provided"), Kind::Dns, "api.example"},
      {io(IoKind::Other, "Name or service not known"), Kind::Dns, "api.example"},
      {io(IoKind::Other, "Temporary failure in name resolution"), Kind::Dns, "api.example"},
      {io(IoKind::Other, "whatever", 11001), Kind::Dns, "api.example"},
      // The resolver rule comes before the kind rules.
      {io(IoKind::ConnectionRefused, "no such host"), Kind::Dns, "api.example"},
      {io(IoKind::InvalidData, "stream did not contain valid UTF-8"), Kind::Io, ""},
      {io(IoKind::InvalidData, "Peer sent a bad Record"), Kind::Tls, "Peer sent a bad Record"},
      {io(IoKind::InvalidData, "received fatal ALERT"), Kind::Tls, "received fatal ALERT"},
      // Only invalid data is read for TLS words.
      {io(IoKind::Other, "certificate expired"), Kind::Io, ""},
      {io(IoKind::ConnectionRefused, "Connection refused"), Kind::Offline, "Connection refused"},
      {io(IoKind::ConnectionReset, "reset by peer"), Kind::Offline, "reset by peer"},
      {io(IoKind::BrokenPipe, "Broken pipe"), Kind::Offline, "Broken pipe"},
      {io(IoKind::NetworkDown, "down"), Kind::Offline, "down"},
      {io(IoKind::WouldBlock, "Resource temporarily unavailable"), Kind::Timeout, ""},
      {io(IoKind::TimedOut, "timed out"), Kind::Timeout, ""},
      {io(IoKind::PermissionDenied, "denied"), Kind::Io, ""},
  };
  for (const auto& c : cases) {
    const Error e = classify(c.error, "api.example");
    EXPECT_EQ(e.kind, c.kind) << c.error.message;
    EXPECT_EQ(e.text, c.text) << c.error.message;
  }
}

TEST(Classify, KeepsKindAndMessageOfPlainIoErrors) {
  // from_errno builds the message as context, a colon, then the system's text for the errno;
  // classify keeps that detail and its PermissionDenied kind under Io.
  const Error e = classify(IoError::from_errno(EACCES, "open"), "h");
  ASSERT_EQ(e.kind, Kind::Io);
  ASSERT_TRUE(e.io);
  EXPECT_EQ(e.io->kind, IoKind::PermissionDenied);
  EXPECT_EQ(e.io->message, "open: Permission denied");
}

TEST(Classify, FromIoHasNoHost) {
  // With no host to report, a resolver failure has empty text.
  const Error e = from_io(io(IoKind::Other, "nodename nor servname provided"));
  EXPECT_EQ(e.kind, Kind::Dns);
  EXPECT_EQ(e.text, "");
}

TEST(Classify, UnwrapsClientFailures) {
  IoError wrapped = io(IoKind::Other, "read");
  // The attached curl failure is what classify judges, not the outer Other kind, so a curl timeout
  // gives Timeout.
  wrapped.client = ClientFailure{CURLE_OPERATION_TIMEDOUT, "a read timed out"};
  EXPECT_EQ(classify(wrapped, "").kind, Kind::Timeout);
}

TEST(FromClient, MapsEachCause) {
  struct Case {
    ClientFailure failure;
    Kind kind;
    std::string text;
  };
  // ClientFailure fields are positional: after code and message, the third value becomes a
  // TooLarge limit, the fourth is an errno that splits receive errors into Offline or Timeout, and
  // the fifth is the status of a refused CONNECT.
  const Case cases[] = {
      {{CURLE_URL_MALFORMAT, "https://h/p"}, Kind::BadUrl, "https://h/p"},
      {{CURLE_OPERATION_TIMEDOUT, "timed out"}, Kind::Timeout, ""},
      {{CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host"}, Kind::Dns, "api.example"},
      {{CURLE_COULDNT_RESOLVE_PROXY, "Could not resolve proxy"},
       Kind::Proxy,
       "Could not resolve proxy"},
      {{CURLE_COULDNT_CONNECT, "Failed to connect"}, Kind::Offline, "Failed to connect"},
      {{CURLE_TOO_MANY_REDIRECTS, ""}, Kind::TooManyRedirects, ""},
      {{CURLE_PEER_FAILED_VERIFICATION, "bad cert"}, Kind::Tls, "bad cert"},
      {{CURLE_SSL_CONNECT_ERROR, "handshake"}, Kind::Tls, "handshake"},
      {{CURLE_SSL_CACERT_BADFILE, "no file"}, Kind::Tls, "no file"},
      // Schemes are checked before sending: this code only means an answer that is not HTTP.
      {{CURLE_UNSUPPORTED_PROTOCOL, "Received HTTP/0.9 when not allowed"}, Kind::Io, ""},
      {{CURLE_RECV_ERROR, "Connection reset by peer", 0, ECONNRESET},
       Kind::Offline,
       "Connection reset by peer"},
      {{CURLE_RECV_ERROR, "Connection timed out", 0, ETIMEDOUT}, Kind::Timeout, ""},
      // A refused CONNECT is a proxy failure whatever the library's code.
      {{CURLE_RECV_ERROR, "CONNECT tunnel failed, response 403", 0, 0, 403},
       Kind::Proxy,
       "CONNECT tunnel failed, response 403"},
      // A TLS failure in the middle of the stream is judged by its words.
      {{CURLE_RECV_ERROR, "OpenSSL SSL_read: error:0A000418:SSL routines::tlsv1 alert unknown ca"},
       Kind::Tls,
       "OpenSSL SSL_read: error:0A000418:SSL routines::tlsv1 alert unknown ca"},
      {{CURLE_SEND_ERROR, "OpenSSL SSL_write: error:0A000126:SSL routines::unexpected eof"},
       Kind::Io,
       ""},
      {{CURLE_PARTIAL_FILE, "transfer closed"}, Kind::Io, ""},
      {{CURLE_BAD_CONTENT_ENCODING, "bad gzip"}, Kind::Io, ""},
  };
  for (const auto& c : cases) {
    const Error e = from_client(c.failure, "api.example");
    EXPECT_EQ(e.kind, c.kind) << c.failure.code;
    EXPECT_EQ(e.text, c.text) << c.failure.code;
  }
  // The third field is carried into limit, here 4096.
  const Error big = from_client({CURLE_FILESIZE_EXCEEDED, "", 4096}, "h");
  EXPECT_EQ(big.kind, Kind::TooLarge);
  EXPECT_EQ(big.limit, 4096u);
  // Io results keep the library's message in the io detail while their text stays empty.
  const Error other = from_client({CURLE_BAD_CONTENT_ENCODING, "bad gzip"}, "h");
  ASSERT_TRUE(other.io);
  EXPECT_EQ(other.io->message, "bad gzip");
  const Error garbage = from_client({CURLE_UNSUPPORTED_PROTOCOL, "Received HTTP/0.9"}, "h");
  ASSERT_TRUE(garbage.io);
  EXPECT_EQ(garbage.io->message, "Received HTTP/0.9");
}

}  // namespace
}  // namespace tessary_net::error
