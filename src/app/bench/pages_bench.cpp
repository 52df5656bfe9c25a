// Measures the settings page (not run by CTest): the time of its frame function in a toolkit
// context without a window system (median and 99th percentile over many frames), and the
// main-thread stall of one settings write (fsync and rename) and of one login-item change (the
// autostart entry, under a private HOME).
//
//   ambervane_pages_bench [frames]
#include <imgui.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "app/popover.h"
#include "mac/login.h"
#include "testing/headless_toolkit.h"

namespace {

using namespace ambervane;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void report(const char* what, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const double median = samples[samples.size() / 2];
  const double p99 = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  std::printf("%-28s n=%zu median %.3f ms, p99 %.3f ms, max %.3f ms\n", what, samples.size(),
              median, p99, samples.back());
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("pages-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "home");
  ::setenv("HOME", (dir / "home").c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");

  const tessary_testing::HeadlessToolkit toolkit({360, 652});
  ImGuiIO& io = ImGui::GetIO();

  auto shared = state::create({});
  auto [tx, rx] = tessary_sync::channel<poll::Ask>();
  popover::Hooks hooks = popover::default_hooks();
  hooks.textures = nullptr;
  hooks.window = nullptr;
  hooks.set_icon = [](const ambervane_core::icon::Icon&) {};
  hooks.update_status = [] { return std::optional<update::Status>(update::Status{}); };
  popover::Popover p(
      popover::Setup{tx, shared, dir / "settings.json", "0.1.8", tessary_ui::Appearance::Light},
      std::move(hooks));
  // The settings page, through the gear's own reading of the login item.
  const auto frame = [&] {
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    p.ui({true, 0}, 1.0f);
    ImGui::Render();
  };
  io.MousePos = {325, 38};
  frame();
  io.MouseDown[0] = true;
  frame();
  io.MouseDown[0] = false;
  frame();
  io.MousePos = {-FLT_MAX, -FLT_MAX};
  if (p.page() == 2) {
    std::fprintf(stderr, "the gear did not open the settings page\n");
    return 1;
  }

  std::vector<double> ui;
  for (int i = 0; i < frames; ++i) {
    const auto t0 = Clock::now();
    frame();
    ui.push_back(ms(Clock::now() - t0));
  }
  report("settings page frame (ui)", ui);

  std::vector<double> writes;
  for (int i = 0; i < 40; ++i) {
    const auto snap = *shared->lock();
    const auto t0 = Clock::now();
    p.preference(tessary_popover::CardResponse{{}, snap.daily_budget < 30 ? 2 : 1, 0, "budget"},
                 snap);
    writes.push_back(ms(Clock::now() - t0));
  }
  report("budget change with write", writes);

  std::vector<double> logins;
  for (int i = 0; i < 40; ++i) {
    const auto snap = *shared->lock();
    const auto t0 = Clock::now();
    p.preference(tessary_popover::CardResponse{{}, 3, 0, "login"}, snap);
    logins.push_back(ms(Clock::now() - t0));
  }
  report("login switch change", logins);

  std::filesystem::remove_all(dir);
  return 0;
}
