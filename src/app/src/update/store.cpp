#include "app/update/store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "store/json_store.h"

namespace ambervane::update {

std::optional<std::string> read_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Record Store::load(const fs::path& path) {
  const auto bytes = read_file(path);
  if (!bytes) return Record{};
  return Record::from_text(*bytes);
}

bool change_record(const fs::path& path, const std::function<void(Record&)>& change) {
  Record record = Store::load(path);
  change(record);
  return tessary_store::json::write_atomic(path, record.to_text()).has_value();
}

std::optional<Offer> read_offer(const fs::path& path) {
  const auto bytes = read_file(path);
  if (!bytes) return std::nullopt;
  return Offer::from_text(*bytes, tessary_update::manifest::Build{});
}

bool write_offer(const fs::path& path, const Offer& offer) {
  return tessary_store::json::write_atomic(path, offer.to_text()).has_value();
}

}  // namespace ambervane::update
