#include "about/system_font.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tessary_about::font_file {

namespace {
constexpr off_t kMaxFile = 64 * 1024 * 1024;
}

Bytes read(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  Bytes out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= kMaxFile) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got == bytes.size())
      out = std::make_shared<const std::vector<unsigned char>>(std::move(bytes));
  }
  ::close(fd);
  return out;
}

}  // namespace tessary_about::font_file

namespace tessary_about {

font_file::Bytes system_font() {
  // Filled once, thread-safely, and never destroyed.
  static const font_file::Bytes* font = new font_file::Bytes(font_file::read(font_file::kPath));
  return *font;
}

}  // namespace tessary_about
