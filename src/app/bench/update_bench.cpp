// Measures the update download over loopback HTTPS (16 MiB and 256 MiB, hashed while written):
// its throughput and the peak memory it adds to the process, and the throughput of the second
// verification of the downloaded file. The server runs in a child process so that its buffers do
// not count. Not run by CTest; prints one line per figure.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "app/update/download.h"
#include "testing/digest.h"
#include "testing/server.h"
#include "update/receive.h"

namespace {

using tessary_testing::hex_sha256;

namespace fs = std::filesystem;
// Sizes are in bytes; each entry divided by kMiB gives the request path and file name ("16",
// "256").
constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kSizes[] = {16 * kMiB, 256 * kMiB};

// Each byte is a fixed function of its index, so the child server and the parent build identical
// bodies independently and the parent can hash its own copy.
std::string body_of(std::uint64_t size) {
  std::string s(size, '\0');
  for (std::uint64_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 2654435761u) >> 13);
  return s;
}

// Returns the number after "Field:" in /proc/self/status (reported in kB), or -1 when no line
// starts with that field.
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return -1;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main() {
  // The child serves /<size> with that many bytes and reports its port and authority file.
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return 1;
  const pid_t server_pid = ::fork();
  if (server_pid == 0) {
    ::close(pipe_fds[0]);
    // Both bodies are built in the child before the server starts, so their memory never shows in
    // the parent's figures.
    std::string bodies[2] = {body_of(kSizes[0]), body_of(kSizes[1])};
    tessary_testing::Server server([&](const tessary_testing::Received& r) {
      // A target ending in "/16" gets the 16 MiB body; every other target gets the 256 MiB one.
      return tessary_testing::Reply::text(200, r.target.ends_with("/16") ? bodies[0] : bodies[1]);
    });
    // The one line sent up the pipe is "port ca_file\n".
    const std::string hello = std::to_string(server.port()) + " " + server.ca_file() + "\n";
    (void)!::write(pipe_fds[1], hello.data(), hello.size());
    for (;;) ::pause();
  }
  ::close(pipe_fds[1]);
  char buf[512] = {};
  // Reads at most 511 bytes, leaving the buffer zero-terminated.
  const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf - 1);
  if (n <= 0) return 1;
  const std::string hello(buf, static_cast<std::size_t>(n));
  const std::string port = hello.substr(0, hello.find(' '));
  // The CA path lies between the first space and the newline: "4433 /tmp/ca.pem\n" gives port
  // "4433" and ca "/tmp/ca.pem".
  const std::string ca = hello.substr(hello.find(' ') + 1, hello.find('\n') - hello.find(' ') - 1);

  tessary_net::init();
  char tmpl[] = "/tmp/update-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  const fs::path root = tmpl;
  tessary_net::client::Config config;
  config.ca_file = ca;
  // Every variable lookup answers nothing, so no setting from the real environment reaches the
  // client.
  config.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  auto client = tessary_net::client::Client::make(config);

  for (const std::uint64_t size : kSizes) {
    ambervane::update::install::Job job;
    job.site = "https://localhost:" + port;
    job.manifest.file = std::to_string(size / kMiB);
    job.manifest.size = size;
    {
      // Scoped so the expected copy is freed before the resting memory is read.
      const std::string expected = body_of(size);
      job.manifest.sha256 = hex_sha256(expected);
    }
    job.cancel = std::make_shared<std::atomic<bool>>(false);
    job.received = std::make_shared<std::atomic<std::uint64_t>>(0);
    job.client = client;
    job.folder = root / "update";
    // Preparing only wraps the downloaded path, so the outcome reflects the fetch and its
    // verification.
    job.prepare = [](const fs::path& download, const fs::path&) {
      return ambervane_base::Expected<tessary_install::Prepared, tessary_install::Problem>(
          tessary_install::Prepared(tessary_install::Manual{download, {}}));
    };
    // Writing 5 resets the peak resident size (VmHWM) to the current one, so each size's peak is
    // measured on its own.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long resting = status_kib("VmRSS");
    // Timed from the first byte: the test server copies its whole answer before it sends any.
    std::atomic<bool> finished{false};
    std::chrono::steady_clock::time_point first{};
    // Polls every 200 µs until a byte has arrived or the download has ended, then stamps the start
    // time.
    std::thread watch([&] {
      while (!finished.load() && job.received->load() == 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      first = std::chrono::steady_clock::now();
    });
    const auto outcome = ambervane::update::install::download(job);
    finished.store(true);
    watch.join();
    const double took = seconds_since(first);
    // Peak minus resting is the memory the download added, in KiB, then shown in MiB.
    const long peak = status_kib("VmHWM");
    const bool ok = std::holds_alternative<tessary_update::flow::Prepared>(outcome);
    std::printf("download %3llu MiB: %s, %.0f MiB/s, peak extra memory %.1f MiB\n",
                static_cast<unsigned long long>(size / kMiB), ok ? "verified" : "FAILED",
                static_cast<double>(size) / kMiB / took,
                static_cast<double>(peak - resting) / 1024);

    // The second verification reads the file back from disk; a missing file skips its line.
    auto file = tessary_update::receive::FileReader::open(job.folder / job.manifest.file);
    if (!file) continue;
    const auto t1 = std::chrono::steady_clock::now();
    const bool good = static_cast<bool>(
        tessary_update::receive::verify(*file, job.manifest.size, job.manifest.sha256));
    const double v = seconds_since(t1);
    std::printf("verify   %3llu MiB: %s, %.0f MiB/s\n",
                static_cast<unsigned long long>(size / kMiB), good ? "good" : "FAILED",
                static_cast<double>(size) / kMiB / v);
  }
  ::kill(server_pid, SIGKILL);
  ::waitpid(server_pid, nullptr, 0);
  // Removes the downloaded files after the server child has been killed and reaped.
  fs::remove_all(root);
  return 0;
}
