#include "app/about.h"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <cmath>

#include "about/picture.h"
#include "app/settings.h"
#include "links/plugin.h"
#include "log/log.h"
#include "mac/activate.h"
#include "mac/login.h"
#include "tray/macos.h"

namespace ambervane::about {

namespace {

constexpr std::string_view kTarget = "ambervane::about";
// Content height changes up to this many points ask for no new window size.
constexpr float kSizeSlack = 0.5f;

// Activation brings the About window forward.
void raise_window(void* window) {
  auto* w = static_cast<GLFWwindow*>(window);
  if (w != nullptr) {
    glfwShowWindow(w);
    glfwFocusWindow(w);
  }
}

}  // namespace

tessary_about::AboutInfo info_for(std::string_view version) {
  tessary_about::AboutInfo info;
  info.name = "Ambervane";
  info.version = std::string(version);
  info.author = std::string(AUTHOR);
  info.contact = std::string(CONTACT);
  return info.icon_png(tessary_about::picture::png());
}

bool dark_for(tessary_ui::Appearance appearance, bool system_dark) {
  switch (appearance) {
    case tessary_ui::Appearance::Light:
      return false;
    case tessary_ui::Appearance::Dark:
      return true;
    case tessary_ui::Appearance::System:
      break;
  }
  return system_dark;
}

std::optional<float> new_height(float asked, float content) {
  const float wanted = content + 2.0f * tessary_about::kMargin;
  if (std::fabs(asked - wanted) > kSizeSlack) return wanted;
  return std::nullopt;
}

void AboutApp::frame(tessary_ui::Frame& frame) {
  if (dark_) {
    ImGui::StyleColorsDark();
  } else {
    ImGui::StyleColorsLight();
  }
  if (frame.input.escape_presses > 0) frame.context.close();

  const tessary_about::PanelFrame panel = tessary_about::panel_frame();
  ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
  ImGui::SetNextWindowSize(ImVec2(frame.width, frame.height));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(panel.margin, panel.margin));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, panel.rounding);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, panel.stroke);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, panel.fill);
  ImGui::Begin("##about", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                   ImGuiWindowFlags_NoScrollWithMouse);
  const float h = tessary_about::ui(frame.context, info_);
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);

  const std::optional<float> wanted = new_height(height_, h);
  if (wanted) {
    height_ = *wanted;
    frame.context.set_inner_size(tessary_about::kWidth, *wanted);
  }
  if (!show_) return;
  // Still hidden: the new size comes with the next frame, asked for at once; the window is shown
  // once its height holds.
  ++hidden_frames_;
  if (wanted && hidden_frames_ < kShowBy) {
    frame.context.request_repaint();
    return;
  }
  const std::function<void()> show = std::move(show_);
  show_ = nullptr;
  show();
}

bool run(std::string_view version, const std::filesystem::path& settings_file) {
  const tessary_about::AboutInfo info = info_for(version);
  const settings::Settings s = settings::Settings::load(settings_file);
  const tessary_ui::Appearance appearance = tessary_ui::Appearance::parse(s.appearance);
  // The desktop's look is asked only when the settings leave it to the system.
  const bool dark = appearance == tessary_ui::Appearance::System ? tessary_tray::macos::dark_mode()
                                                                 : dark_for(appearance, false);
  tessary_ui::WindowOptions options = tessary_about::builder(info);
  // Shown by the application once the content is measured (AboutApp), which takes frames.
  options.visible = false;
  options.draw_hidden = true;
  const auto result = tessary_ui::run(options, [&](const tessary_ui::CreationContext& cc) {
    tessary_links::install(cc.context.plugins());
    // The content's face from the first frame on, so that its first height is its last.
    if (auto fonts = tessary_about::with_system_face(cc.context.fonts())) {
      cc.context.set_fonts(std::move(*fonts));
    }
    if (cc.native_window != nullptr) tessary_mac::mac::set_raise(raise_window, cc.native_window);
    // Activation raises the window, and so shows it: it waits for the measured height.
    return std::make_unique<AboutApp>(info, dark, [] { tessary_mac::mac::activate(); });
  });
  if (!result) {
    tessary_log::error(kTarget, "about window: " + result.error());
    return true;
  }
  return false;
}

namespace {

// Kills the held process while it runs and reaps it; one that ended already is only reaped.
void end_held(std::optional<tessary_process::Child>& held) {
  if (!held || !held->running()) return;
  auto ended = held->try_wait();
  if (ended && !ended->has_value()) {
    (void)held->kill(SIGKILL);
    held->stdin_pipe().reset();
    (void)held->wait();
  }
}

}  // namespace

Slot& CHILD() {
  static auto* slot = new Slot();
  return *slot;
}

ambervane_base::Expected<void, OpenError> open_in(Slot& slot,
                                                  const std::optional<std::string>& exe) {
  auto held = slot.lock();
  end_held(*held);
  if (!exe) return ambervane_base::unexpected(OpenError{"the program's own path is unknown"});
  tessary_process::Command command{*exe, {"--about"}};
  auto child = tessary_process::start(command);
  if (!child) return ambervane_base::unexpected(OpenError{child.error().text()});
  *held = std::move(*child);
  return {};
}

void open() {
  auto opened = open_in(CHILD(), tessary_mac::login::current_exe());
  if (!opened) tessary_log::warn(kTarget, "about window: " + opened.error().text);
}

void stop_in(Slot& slot) {
  auto held = slot.lock();
  end_held(*held);
  held->reset();
}

void stop() {
  stop_in(CHILD());
}

}  // namespace ambervane::about
