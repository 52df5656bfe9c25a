#include "app/quit.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/about.h"
#include "app/codex.h"
#include "process/process.h"

namespace ambervane::main {
namespace {

namespace fs = std::filesystem;

// Whether a process with this pid exists at all (a zombie counts: it is not reaped yet).
bool exists(pid_t pid) {
  return ::kill(pid, 0) == 0 || errno != ESRCH;
}

TEST(Quit, TheEndOfARunEndsTheAboutWindowAndTheCodexChild) {
  const fs::path dir = fs::temp_directory_path() / ("quit-test-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path window = dir / "about";
  std::ofstream(window) << "#!/bin/sh\nexec sleep 30\n";
  ::chmod(window.c_str(), 0755);

  ASSERT_TRUE(about::open_in(about::CHILD(), window.string()).has_value());
  pid_t about_pid = -1;
  {
    auto held = about::CHILD().lock();
    ASSERT_TRUE(held->has_value());
    about_pid = (*held)->pid();
  }
  auto codex_child = tessary_process::start(tessary_process::Command{"/bin/sleep", {"30"}});
  ASSERT_TRUE(codex_child);
  const pid_t codex_pid = codex_child->pid();
  ASSERT_TRUE(codex::keep(std::move(*codex_child), codex::stops()));

  end_run();
  // Killed and reaped: no process, not even a zombie, is left; nothing is held any more.
  EXPECT_FALSE(exists(about_pid));
  EXPECT_FALSE(exists(codex_pid));
  EXPECT_FALSE(about::CHILD().lock()->has_value());
  EXPECT_FALSE(codex::CHILD().lock()->has_value());
  end_run();  // nothing held: nothing happens
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ambervane::main
