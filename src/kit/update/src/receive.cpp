/*
 * Streams a download through a SHA-256 digest while counting its bytes against the announced size,
 * passing each chunk on to a writer. receive returns the first problem it meets; verify runs the
 * same check again with a writer that keeps nothing. FileReader wraps a plain file descriptor as a
 * Reader for that second pass.
 */
#include "update/receive.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <string>

#include "base/text.h"

namespace tessary_update::receive {

namespace {

using ambervane_base::unexpected;

constexpr std::size_t kChunk = 256 * 1024;

Problem of(Problem::Kind kind) {
  return Problem{kind};
}

struct DigestFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

class Discard final : public Writer {
 public:
  ambervane_base::Expected<void, int> write(std::span<const char>) override { return {}; }
  ambervane_base::Expected<void, int> flush() override { return {}; }
};

}  // namespace

ambervane_base::Expected<FileReader, int> FileReader::open(const std::filesystem::path& path) {
  // O_CLOEXEC keeps the descriptor from passing into programs started with exec.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unexpected(errno);
  return FileReader(fd);
}

FileReader::~FileReader() {
  // A moved-from reader holds -1 and closes nothing.
  if (fd_ >= 0) ::close(fd_);
}

ambervane_base::Expected<std::size_t, int> FileReader::read(std::span<char> out) {
  const ssize_t n = ::read(fd_, out.data(), out.size());
  if (n < 0) return unexpected(errno);
  return static_cast<std::size_t>(n);
}

ambervane_base::Expected<void, Problem> receive(
    Reader& from, Writer& to, std::uint64_t size, std::string_view sha256,
    const std::atomic<bool>& cancel, const std::function<void(std::uint64_t)>& progress) {
  std::unique_ptr<EVP_MD_CTX, DigestFree> digest(EVP_MD_CTX_new());
  // A digest that cannot be set up is reported as Damaged, since the file cannot be checked
  // without it.
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
    return unexpected(of(Problem::Kind::Damaged));
  }
  std::uint64_t total = 0;
  // The chunk buffer is allocated on the heap, as 256 KiB is large for a stack.
  auto buffer = std::make_unique<char[]>(kChunk);
  for (;;) {
    // Cancellation is looked at before each read, so it takes effect within one chunk.
    if (cancel.load()) return unexpected(of(Problem::Kind::Interrupted));
    auto n = from.read(std::span<char>(buffer.get(), kChunk));
    if (!n) {
      if (n.error() == EINTR) continue;
      return unexpected(of(Problem::Kind::Interrupted));
    }
    if (*n == 0) break;
    // Counted before anything else, so a stream longer than announced is never hashed or
    // written past its size.
    if (*n > size - total) return unexpected(of(Problem::Kind::Damaged));
    // size - total cannot wrap, since total never exceeds size: with size 10 and total 8, a read
    // of 3 exceeds the 2 left and fails.
    total += *n;
    EVP_DigestUpdate(digest.get(), buffer.get(), *n);
    if (!to.write(std::span<const char>(buffer.get(), *n))) {
      return unexpected(of(Problem::Kind::Disk));
    }
    if (progress) progress(total);
  }
  // The flush comes before the length check, so a failed flush reports Disk even when the stream
  // also ended short.
  if (!to.flush()) return unexpected(of(Problem::Kind::Disk));
  if (total < size) return unexpected(of(Problem::Kind::Interrupted));

  // Only a stream of exactly the announced length reaches the digest comparison.
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int md_len = 0;
  EVP_DigestFinal_ex(digest.get(), md.data(), &md_len);
  const std::string hex = ambervane_base::text::hex_lower(std::span(md.data(), md_len));
  // Both sides are lower-case, so a digest given in upper case still matches.
  if (hex != ambervane_base::text::ascii_lower(sha256)) {
    return unexpected(of(Problem::Kind::Damaged));
  }
  return {};
}

ambervane_base::Expected<void, Problem> verify(Reader& from, std::uint64_t size,
                                               std::string_view sha256) {
  Discard nothing;
  // A local flag that nothing sets, so verify cannot be cancelled.
  const std::atomic<bool> never{false};
  return receive(from, nothing, size, sha256, never, {});
}

}  // namespace tessary_update::receive
