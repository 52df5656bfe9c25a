/*
 * Saves a GET response to disk. download_with runs execute with 30-second per-read and head limits
 * but no total budget, so a download lasts as long as data keeps arriving. A non-2xx answer
 * becomes an HTTP error carrying at most 4096 bytes of its body. Otherwise each chunk is written
 * to a Partial file and fed to SHA-256, then the length is checked and the file is flushed, closed
 * and renamed over the destination. Partial owns the descriptor and unlinks its path on every
 * early return unless `kept` is set, which happens only when the open failed or the rename
 * succeeded.
 */
#include "net/download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include "base/text.h"

namespace tessary_net {

namespace download {

Partial::~Partial() {
  close_file();
  // Runs on every return from download_with after the Partial is built.
  if (!kept) ::unlink(path.c_str());
}

void Partial::close_file() {
  if (fd >= 0) ::close(fd);
  // Reset so that a second close_file, such as the destructor's, does nothing.
  fd = -1;
}

std::filesystem::path partial_path(const std::filesystem::path& destination) {
  std::filesystem::path p = destination;
  p += ".partial";
  return p;
}

}  // namespace download

namespace client {

namespace {

using ambervane_base::unexpected;
using error::Error;
using error::IoError;

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kErrorBody = 4096;

struct DigestFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Spaces and tabs are trimmed and a leading '+' is allowed: "  +42\t" gives 42, while "4 2", "-1"
// and values above UINT64_MAX give nullopt.
std::optional<std::uint64_t> decimal(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // n * 10 + d fits exactly when n <= (UINT64_MAX - d) / 10.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

bool identity(std::string_view v) {
  return ambervane_base::text::ascii_lower(ambervane_base::text::trim(v)) == "identity";
}

Error disk_errno(int code, std::string_view what) {
  return Error::disk(IoError::from_errno(code, what));
}

// A length mismatch reads as an UnexpectedEof I/O error, for example "5 of 10 bytes".
Error length_differs(std::uint64_t total, std::uint64_t expected) {
  return Error::io_error(
      IoError{error::IoKind::UnexpectedEof,
              std::to_string(total) + " of " + std::to_string(expected) + " bytes",
              0,
              {}});
}

}  // namespace

Result<download::Downloaded> Client::download_with(
    std::string_view u, const std::filesystem::path& destination, const std::atomic<bool>& cancel,
    const std::function<void(std::uint64_t)>& progress, std::optional<std::uint64_t> most) const {
  // Checked before any network traffic.
  if (cancel.load()) return unexpected(Error::cancelled());
  Limits limits;
  limits.per_read = Duration(30000);
  limits.response = Duration(30000);
  auto raw = execute(Verb::Get, u, {}, std::nullopt, limits);
  if (!raw) return unexpected(std::move(raw).error());

  if (raw->status < 200 || raw->status > 299) {
    auto bytes = read_limited(*raw, kErrorBody);
    return unexpected(
        Error::http(bytes ? ambervane_base::text::valid_utf8(*bytes) : std::string(), raw->status));
  }

  std::optional<std::uint64_t> expected;
  const auto encoding = raw->header("content-encoding");
  // Only an unencoded or identity body is checked against Content-Length, since libcurl writes
  // gzip bodies decoded; an unparsable length means no check.
  if (!encoding || identity(*encoding)) {
    if (const auto length = raw->header("content-length")) expected = decimal(*length);
  }

  if (destination.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(destination.parent_path(), ec);
    if (ec) return unexpected(disk_errno(ec.value(), "create folder"));
  }

  download::Partial partial(download::partial_path(destination));
  // Never through a symbolic link planted at the partial path.
  partial.fd =
      ::open(partial.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (partial.fd < 0) {
    const int code = errno;
    partial.kept = true;  // not ours to remove (it may be someone's link)
    return unexpected(disk_errno(code, "open partial file"));
  }

  std::unique_ptr<EVP_MD_CTX, DigestFree> digest(EVP_MD_CTX_new());
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
    return unexpected(Error::io_error(IoError{error::IoKind::Other, "no digest", 0, {}}));
  }

  std::unique_ptr<char[]> buffer(new char[kChunk]);
  std::uint64_t total = 0;
  while (true) {
    // Cancellation is noticed between chunks, so it waits for at most one read.
    if (cancel.load()) return unexpected(Error::cancelled());
    auto n = raw->body.read(std::span<char>(buffer.get(), kChunk));
    if (!n) {
      // The library itself notices a body that ends before its announced length; report it as
      // the short body it is.
      const auto& client = n.error().client;
      if (expected && client && client->code == static_cast<int>(CURLE_PARTIAL_FILE)) {
        return unexpected(length_differs(total, *expected));
      }
      return unexpected(error::from_io(n.error()));
    }
    if (*n == 0) break;
    // A server that sends more than it announced, or more than the caller takes, is cut off
    // before the excess reaches the disk; the length mismatch reads as any other.
    if (expected && total + *n > *expected) {
      return unexpected(length_differs(total + *n, *expected));
    }
    // Checked before the write, so nothing beyond `most` bytes reaches the disk.
    if (most && total + *n > *most) return unexpected(Error::too_large(*most));
    std::size_t written = 0;
    while (written < *n) {
      const ssize_t w = ::write(partial.fd, buffer.get() + written, *n - written);
      // The write is retried after a signal interrupts it. A short write continues from where it
      // stopped, and a zero write becomes EIO so the loop cannot spin.
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return unexpected(disk_errno(errno, "write"));
      if (w == 0) return unexpected(disk_errno(EIO, "write"));
      written += static_cast<std::size_t>(w);
    }
    EVP_DigestUpdate(digest.get(), buffer.get(), *n);
    total += *n;
    if (progress) progress(total);
  }

  // A body that ended early without a read error is caught here.
  if (expected && *expected != total) return unexpected(length_differs(total, *expected));

  // Flushed before the rename, so the destination never names a file whose data is still only in
  // memory.
  if (::fsync(partial.fd) != 0) return unexpected(disk_errno(errno, "flush"));
  if (::close(partial.fd) != 0) {
    // Cleared even on failure so the destructor does not close it again; the partial file is still
    // removed.
    partial.fd = -1;
    return unexpected(disk_errno(errno, "close"));
  }
  partial.fd = -1;

  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int md_len = 0;
  EVP_DigestFinal_ex(digest.get(), md.data(), &md_len);
  std::string hex = ambervane_base::text::hex_lower(std::span(md.data(), md_len));

  // Both paths share a folder, so the POSIX rename replaces any existing destination in one step.
  if (::rename(partial.path.c_str(), destination.c_str()) != 0) {
    return unexpected(disk_errno(errno, "rename"));
  }
  // Kept so the destructor does not unlink a path that no longer exists.
  partial.kept = true;
  return download::Downloaded{destination, std::move(hex), total};
}

}  // namespace client
}  // namespace tessary_net
