// Any bytes as a stored file: the first byte gives the length of a file name taken from the next
// bytes (mapped into the characters names are made of), the rest is the file. The file is written
// atomically and read back; a broken one is set aside once under a name of the expected form.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "base/json.h"
#include "store/json_store.h"

namespace {

namespace fs = std::filesystem;
using namespace tessary_store::json;

const fs::path& folder() {
  // A memory-backed folder where there is one: every write flushes to the device twice.
  static const fs::path* dir = [] {
    char shm[] = "/dev/shm/fuzz-store-XXXXXX";
    char tmp[] = "/tmp/fuzz-store-XXXXXX";
    const char* made = ::mkdtemp(shm);
    if (made == nullptr) made = ::mkdtemp(tmp);
    if (made == nullptr) __builtin_trap();
    auto* path = new fs::path(made);  // never destroyed
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(folder(), ec);
    });
    return path;
  }();
  return *dir;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool blank(std::string_view s) {
  return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// " at line L column C" at the end of a reason must point into the text.
void check_position(const std::string& reason, std::string_view text) {
  const auto at = reason.rfind(" at line ");
  if (at == std::string::npos) return;
  unsigned long line = 0;
  unsigned long column = 0;
  if (std::sscanf(reason.c_str() + at, " at line %lu column %lu", &line, &column) != 2) {
    __builtin_trap();
  }
  if (line == 0 || column == 0) __builtin_trap();
  std::size_t start = 0;
  for (unsigned long l = 1; l < line; ++l) {
    start = text.find('\n', start);
    if (start == std::string_view::npos) __builtin_trap();
    ++start;
  }
  const auto end = text.find('\n', start);
  const std::size_t length = (end == std::string_view::npos ? text.size() : end) - start;
  if (column > length + 1) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static constexpr std::string_view kChars = "ab.json_-";
  const std::size_t name_length = std::min<std::size_t>(data[0] % 12 + 1, size - 1);
  std::string name;
  for (std::size_t i = 0; i < name_length; ++i) name += kChars[data[1 + i] % kChars.size()];
  if (name == "." || name == "..") return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1 + name_length),
                               size - 1 - name_length);
  const fs::path path = folder() / name;

  if (!write_atomic(path, bytes)) __builtin_trap();
  const Loaded first = load(path, [] { return std::chrono::system_clock::time_point{}; });
  if (first.bytes != bytes) __builtin_trap();  // a written file reads back equal

  std::string_view rest = bytes;
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  const bool parses = ambervane_base::json::parse(rest).has_value();
  if (parses != first.parsed.has_value()) __builtin_trap();
  if (parses == first.problem.has_value()) __builtin_trap();
  if (first.problem) {
    const auto* broken = std::get_if<Broken>(&*first.problem);
    if (broken == nullptr) __builtin_trap();
    check_position(broken->reason, rest);
    if (blank(rest) != !broken->backup) __builtin_trap();
    if (broken->backup) {
      // The copy holds the whole file, byte-order mark included, under the set-aside form.
      if (slurp(*broken->backup) != bytes) __builtin_trap();
      const std::string copy = broken->backup->filename().string();
      const auto dot = name.rfind('.');
      const bool split = dot != std::string::npos && dot != 0;
      const std::string stem = split ? name.substr(0, dot) : name;
      const std::string ext = split ? name.substr(dot) : "";
      if (!copy.starts_with(stem + ".broken-19700101-000000-") ||
          !copy.ends_with("-" + content_hash(bytes) + ext)) {
        __builtin_trap();
      }
      // Read again, the same copy is found and no second one is made.
      const Loaded again = load(path, [] { return std::chrono::system_clock::time_point{}; });
      if (again.problem != first.problem) __builtin_trap();
      fs::remove(*broken->backup);
    }
  }
  fs::remove(path);
  return 0;
}
