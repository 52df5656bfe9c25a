// Copying a stream while counting and hashing it against an expected size and SHA-256 digest:
// the check of a downloaded release, done again just before it is installed.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "base/expected.h"
#include "update/problem.h"

namespace tessary_update::receive {

using problem::Problem;

// A source of bytes: up to out.size() bytes, 0 at the end, or the errno of a failed read.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual ambervane_base::Expected<std::size_t, int> read(std::span<char> out) = 0;
};

// A sink of bytes: all of them written, or the errno of the failure.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual ambervane_base::Expected<void, int> write(std::span<const char> bytes) = 0;
  virtual ambervane_base::Expected<void, int> flush() = 0;
};

// A file opened for reading; closed when dropped.
class FileReader final : public Reader {
 public:
  // The file at `path`, or the errno of the failed open.
  static ambervane_base::Expected<FileReader, int> open(const std::filesystem::path& path);
  FileReader(FileReader&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  FileReader& operator=(FileReader&&) = delete;
  FileReader(const FileReader&) = delete;
  ~FileReader() override;
  ambervane_base::Expected<std::size_t, int> read(std::span<char> out) override;

 private:
  explicit FileReader(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Copies `from` into `to` in chunks of 256 KiB, counting and hashing. Interrupted: the cancel
// flag was set, a read failed (an interrupted call is retried), or the stream ended short.
// Damaged: more bytes than `size` (the excess is neither hashed nor written), or a digest other
// than `sha256` (compared after lower-casing it). Disk: the writer failed.
ambervane_base::Expected<void, Problem> receive(Reader& from, Writer& to, std::uint64_t size,
                                                std::string_view sha256,
                                                const std::atomic<bool>& cancel,
                                                const std::function<void(std::uint64_t)>& progress);

// receive into a writer that keeps nothing, never cancelled, without progress.
ambervane_base::Expected<void, Problem> verify(Reader& from, std::uint64_t size,
                                               std::string_view sha256);

}  // namespace tessary_update::receive
