// Downloads streamed to disk through a ".partial" file beside the destination, hashed while they
// are written, and renamed into place only once complete and flushed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "net/client.h"

namespace tessary_net::download {

// The partial file while a download runs; removed when dropped unless kept.
struct Partial {
  std::filesystem::path path;
  bool kept = false;
  int fd = -1;

  explicit Partial(std::filesystem::path p) : path(std::move(p)) {}
  Partial(const Partial&) = delete;
  Partial& operator=(const Partial&) = delete;
  ~Partial();
  void close_file();
};

struct Downloaded {
  std::filesystem::path path;
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::uint64_t size = 0;
};

// The destination with ".partial" appended to its last component.
std::filesystem::path partial_path(const std::filesystem::path& destination);

}  // namespace tessary_net::download
