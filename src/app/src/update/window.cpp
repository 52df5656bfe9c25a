/*
 * Runs the update window. `run` reads the offer file and the settings, opens a fixed-width window
 * and builds an `UpdateApp`. Each `frame` calls `Logic::begin`, draws with `view`, then passes the
 * content height and the clicked action to `Logic::end`. `Logic` holds the flow state and reaches
 * the outside only through `Facilities`, which `System` implements. Downloads run through
 * `start_download` and report back over a channel; every message carries a generation number, so
 * outcomes of a stopped or replaced download are dropped. A watcher polls the offer file's time
 * each second, and `begin` rereads the offer when no download or installation runs.
 */
#include "app/update/window.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "app/main.h"
#include "app/settings.h"
#include "app/update/said.h"
#include "app/update/store.h"
#include "config/build.h"
#include "links/links.h"
#include "log/log.h"
#include "mac/activate.h"
#include "sync/thread.h"
#include "tray/macos.h"
#include "ui/appearance.h"
#include "ui/focus.h"
#include "ui/fonts.h"
#include "ui/main_queue.h"
#include "update/receive.h"
#include "update/text.h"

namespace ambervane::update::window {

namespace {

using tessary_update::problem::Problem;
using Kind = Problem::Kind;
namespace fl = tessary_update::flow;

constexpr std::string_view kTarget = "ambervane::update::window";
// Fixed window width in points, used both for the initial window options and for every resize in
// `end`.
constexpr float kWidth = 420.0f;

Path data_folder() {
  // The offer file, the record file and settings.json are all looked up under this folder.
  return APP.data_dir_in(tessary_store::paths::kHost, tessary_store::paths::process_env);
}

// Round half away from zero.
float round_points(float v) {
  // Keeps the window height at whole points, so the half-point test in `end` compares whole
  // numbers.
  return std::round(v);
}

}  // namespace

OfferTime offer_written() {
  struct stat st {};
  const Path path = data_folder() / kOfferFile;
  // A missing or unreadable file gives none, which `changed` treats as different from any set
  // time.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  const std::int64_t sec = st.st_mtim.tv_sec;
  const std::int64_t nsec = st.st_mtim.tv_nsec;
  // A nanosecond field outside [0, 1e9) cannot be combined into one count, so it counts as
  // unreadable.
  if (nsec < 0 || nsec >= 1'000'000'000) return std::nullopt;
  // Keeps sec * 1e9 + nsec inside int64. INT64_MAX / 1e9 is 9223372036, so the largest accepted
  // sec is 9223372035, and 9223372035e9 + 999999999 is still below INT64_MAX. The lower bound is
  // symmetric.
  if (sec > INT64_MAX / 1'000'000'000 - 1 || sec < INT64_MIN / 1'000'000'000 + 1) {
    return std::nullopt;
  }
  return sec * 1'000'000'000 + nsec;
}

bool changed(const OfferTime& a, const OfferTime& b) {
  // Two nones are equal. If exactly one side is set, the first test is true. If both are set,
  // values are compared: 5 and 7 are changed, 5 and 5 are not.
  return a.has_value() != b.has_value() || (a && *a != *b);
}

Colours Colours::of(bool dark) {
  // Fields in declaration order: background, text, muted, chip, track.
  if (dark) {
    return {IM_COL32(42, 42, 45, 255), IM_COL32(245, 245, 247, 255), IM_COL32(161, 161, 166, 255),
            IM_COL32(58, 58, 61, 255), IM_COL32(70, 70, 74, 255)};
  }
  return {IM_COL32(255, 255, 255, 255), IM_COL32(29, 29, 31, 255), IM_COL32(110, 110, 115, 255),
          IM_COL32(240, 240, 242, 255), IM_COL32(227, 227, 230, 255)};
}

std::string title_of(const Offer& offer) {
  return "Ambervane " + offer.manifest.version + " is available";
}

std::string url_of(std::string_view site, const Offer& offer) {
  return std::string(site) + "/downloads/" + offer.manifest.file;
}

// ---------------------------------------------------------------------------------------------
// The logic.

Logic::Logic(Setup setup, Facilities& facilities)
    : Logic(std::move(setup), facilities, tessary_sync::channel<Event>()) {}

// The channel is split: the sender is cloned into each download job, and the receiver is drained
// in `begin`. The restart flag is shared with `run`, which reads it for the exit status after the
// loop. Without one, a private flag is made.
Logic::Logic(Setup setup, Facilities& facilities, Channel channel)
    : f_(facilities),
      sender_(std::move(channel.first)),
      events_(std::move(channel.second)),
      site_(std::move(setup.site)),
      offer_mtime_(setup.offer_mtime),
      client_(std::move(setup.client)),
      restart_(setup.restart ? std::move(setup.restart)
                             : std::make_shared<std::atomic<bool>>(false)),
      colours_(Colours::of(setup.dark)),
      dark_(setup.dark),
      folder_(std::move(setup.folder)),
      tools_(std::move(setup.tools)),
      running_bundle_(std::move(setup.running_bundle)) {
  // The URL is computed before the next line moves the offer out of `setup`.
  flow_.url = url_of(site_, setup.offer);
  flow_.offer = std::move(setup.offer);
  flow_.state = fl::Offered{};
}

// Flags the current job's cancel counter and bumps the generation, so anything that job has queued
// or still sends fails the check in `begin`.
void Logic::stop_download() {
  cancel_->store(true);
  ++generation_;
}

// The order matters: closing and Escape first, then queued outcomes, then progress, then a new
// offer, then the delayed close. The state drawn this frame is therefore already up to date.
void Logic::begin(bool close_requested, int escape_presses) {
  // The close goes ahead after this frame; a running download stops.
  if (close_requested) stop_download();
  // While installing, Escape presses are ignored, so the window stays until the delayed close set
  // by `install`.
  if (escape_presses > 0 && !std::holds_alternative<fl::Installing>(flow_.state)) {
    stop_download();
    f_.close();
  }
  // Drains every queued event this frame. Events from an older generation are skipped; each
  // current outcome advances the flow, and its effect is carried out at once.
  while (auto event = events_.try_recv()) {
    if (event->generation != generation_) continue;
    perform(flow_.finished(std::move(event->outcome)));
  }
  if (auto* d = std::get_if<fl::Downloading>(&flow_.state)) {
    const double size = static_cast<double>(flow_.offer.manifest.size);
    const double got = static_cast<double>(received_->load());
    // Example: size 200 and 50 bytes received give 0.25. More bytes than announced stay at 1, and
    // a zero size counts as complete.
    d->fraction = size > 0 ? std::min(got / size, 1.0) : 1.0;
  }
  const OfferTime now_written = f_.offer_written();
  const bool busy = std::holds_alternative<fl::Downloading>(flow_.state) ||
                    std::holds_alternative<fl::Installing>(flow_.state);
  // `offer_mtime_` is only updated when a reread happens. A change seen during a download or
  // install therefore stays pending and is picked up on the first idle frame.
  if (changed(now_written, offer_mtime_) && !busy) {
    offer_mtime_ = now_written;
    reread_offer();
  }
  // `close_at_` is only set by a successful `install`; the window closes on the first frame at or
  // after that time.
  if (close_at_ && f_.now() >= *close_at_) f_.close();
}

void Logic::reread_offer() {
  // A new offer restarts the flow at Offered with its own URL, replacing any Downloaded or Failed
  // step. If reading fails, the current flow is kept, but the window is still brought forward.
  if (auto offer = f_.read_offer()) {
    const std::string title = title_of(*offer);
    tessary_log::info(kTarget, "update window: " + title);
    Flow next;
    next.url = url_of(site_, *offer);
    next.offer = std::move(*offer);
    next.state = fl::Offered{};
    flow_ = std::move(next);
    f_.set_title(title);
  }
  f_.activate();
}

void Logic::end(float content_height, std::optional<Action> clicked) {
  // The 48 points are the 24-point window padding above and below, pushed in `UpdateApp::frame`.
  // Example: content 171.3 gives 219.3, rounded to 219. The window is resized only when that
  // differs from the last height by more than half a point.
  const float wanted = round_points(content_height + 48.0f);
  if (std::fabs(wanted - height_) > 0.5f) {
    height_ = wanted;
    f_.set_inner_size(kWidth, wanted);
  }
  if (clicked) {
    // Dismiss does not go through the flow: it is handled as Close, which stops any download and
    // closes.
    if (*clicked == Action::Dismiss) {
      perform(fl::effect::Close{});
    } else {
      perform(flow_.act(*clicked));
    }
  }
  // Asks for a frame every 100 ms while work runs, so the progress bar and spinner move without
  // input.
  if (std::holds_alternative<fl::Downloading>(flow_.state) ||
      std::holds_alternative<fl::Installing>(flow_.state)) {
    f_.repaint_after(std::chrono::milliseconds(100));
  }
}

void Logic::start_download() {
  // Each job gets a new generation and its own cancel and received counters. Late writes from an
  // earlier job then reach only that job's counters, and `begin` reads just the new ones.
  ++generation_;
  cancel_ = std::make_shared<std::atomic<bool>>(false);
  received_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  install::Job job;
  job.site = site_;
  job.manifest = flow_.offer.manifest;
  job.cancel = cancel_;
  job.received = received_;
  job.client = client_;
  job.generation = generation_;
  job.folder = folder_;
  // The tools and the bundle function are copied into the closure; the bundle path is looked up
  // only when the job calls `prepare`.
  job.prepare = [tools = tools_, bundle = running_bundle_](const Path& download, const Path& dir) {
    return tessary_install::prepare_for(download, dir, bundle ? bundle() : std::nullopt, tools);
  };
  f_.start_download(std::move(job), sender_);
}

void Logic::install(const Path& path) {
  // Any step that fails yields a Problem: an unopenable file or a failed launch is Disk, and a
  // size or SHA-256 mismatch is Damaged.
  const auto problem = [&]() -> std::optional<Problem> {
    auto file = tessary_update::receive::FileReader::open(path);
    if (!file) return Problem{Kind::Disk};
    // Checked again: the file may have changed on disk since it was downloaded.
    if (!tessary_update::receive::verify(*file, flow_.offer.manifest.size,
                                         flow_.offer.manifest.sha256)) {
      return Problem{Kind::Damaged};
    }
    std::optional<Path> app;
    std::error_code ec;
    // Looks in the update folder's "new" directory for the first entry ending in ".app". Directory
    // errors leave `app` empty rather than failing the install.
    std::filesystem::directory_iterator it(folder_ / "new", ec);
    if (!ec) {
      // `increment(ec)` reports errors through `ec` instead of throwing; the next pass sees it and
      // stops.
      for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        if (it->path().extension() == ".app") {
          app = it->path();
          break;
        }
      }
    }
    const tessary_install::Staged staged{path, app,
                                         running_bundle_ ? running_bundle_() : std::nullopt};
    if (!tessary_install::launch(staged, folder_, tools_)) return Problem{Kind::Disk};
    return std::nullopt;
  }();
  if (problem) {
    flow_.state = fl::Failed{*problem};
    return;
  }
  // On success, the flag makes `run` return 3, and the window closes 1.5 s later through `begin`.
  restart_->store(true);
  close_at_ = f_.now() + std::chrono::milliseconds(1500);
}

void Logic::perform(Effect effect) {
  // Every effect that leaves the window closes it: OpenUrl, OpenPath, Skip and Close.
  // StartDownload, Cancel and Install keep it open.
  std::visit(
      [&](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, fl::effect::StartDownload>) {
          start_download();
        } else if constexpr (std::is_same_v<E, fl::effect::Cancel>) {
          stop_download();
        } else if constexpr (std::is_same_v<E, fl::effect::Install>) {
          install(e.path);
        } else if constexpr (std::is_same_v<E, fl::effect::OpenUrl>) {
          f_.open_url(e.url);
          f_.close();
        } else if constexpr (std::is_same_v<E, fl::effect::OpenPath>) {
          // The folder that holds the download, never the file itself: the desktop's opener may
          // run some kinds of file.
          f_.open_folder(e.path.parent_path());
          f_.close();
        } else if constexpr (std::is_same_v<E, fl::effect::Skip>) {
          // Records the version as skipped, then closes.
          f_.skip(e.version);
          f_.close();
        } else if constexpr (std::is_same_v<E, fl::effect::Close>) {
          stop_download();
          f_.close();
        }
      },
      effect);
}

// ---------------------------------------------------------------------------------------------
// Drawing.

namespace {

using tessary_ui::Align;
using tessary_ui::Align2;
using tessary_ui::kMedium;
using tessary_ui::kProportional;

float line_height(float size) {
  // The height of "Ag", a tall capital plus a descender, gives every line at one size the same
  // height whatever its text.
  return tessary_ui::text_size(kProportional, "Ag", size).y;
}

// A line of text as one item.
void label(std::string_view text, float size, ImU32 colour, bool medium = false) {
  // The medium weight is measured with its own width function so the reserved box matches the
  // painted text.
  const float w = medium ? tessary_ui::width_medium(text, size)
                         : tessary_ui::text_size(kProportional, text, size).x;
  const float h = line_height(size);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The Dummy reserves the box so layout moves on; the text is then painted at the position saved
  // before it.
  ImGui::Dummy(ImVec2(w, h));
  ImDrawList* painter = ImGui::GetWindowDrawList();
  if (medium) {
    tessary_ui::paint_medium(painter, at, Align2{}, text, size, colour);
  } else {
    tessary_ui::paint_text(painter, kProportional, at, Align2{}, text, size, colour);
  }
}

// The text broken into lines no wider than `width`, at spaces where it can be.
std::vector<std::string> wrap(std::string_view text, float size, float width) {
  // Splits at single spaces only, so doubled spaces yield empty words. A word wider than `width`
  // is never broken; it takes a line of its own. Example: "a b c", where "a b" fits but "a b c"
  // does not, gives ["a b", "c"].
  std::vector<std::string> lines;
  std::string line;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t space = text.find(' ', i);
    const std::string_view word =
        text.substr(i, space == std::string_view::npos ? std::string_view::npos : space - i);
    std::string candidate = line.empty() ? std::string(word) : line + " " + std::string(word);
    // The first word of a line is always accepted, even if too wide, which keeps the loop
    // advancing.
    if (!line.empty() && tessary_ui::text_size(kProportional, candidate, size).x > width) {
      lines.push_back(std::move(line));
      line = std::string(word);
    } else {
      line = std::move(candidate);
    }
    if (space == std::string_view::npos) break;
    i = space + 1;
  }
  // Empty text still gives one empty line, so `notes_height` counts it as one line of height.
  if (!line.empty() || lines.empty()) lines.push_back(std::move(line));
  return lines;
}

constexpr float kNoteSize = 12.0f;
constexpr float kHeadingSize = 13.0f;

using Changelog = std::vector<std::pair<std::string, std::vector<std::string>>>;

float bullet_width() {
  return tessary_ui::text_size(kProportional, "\u2022", kNoteSize).x;
}

// The notes' height at `width`, laid out as `notes` draws them.
float notes_height(const Changelog& log, float width) {
  // The text column is the width less the bullet and the 6-point horizontal spacing that `notes`
  // puts after the bullet.
  const float line_w = width - bullet_width() - 6.0f;
  float h = 0.0f;
  bool first_row = true;
  for (std::size_t r = 0; r < log.size(); ++r) {
    auto row = [&](float rh) {
      // 4 points between rows, matching the vertical item spacing in `notes`.
      if (!first_row) h += 4.0f;
      first_row = false;
      h += rh;
    };
    // Between versions: 6 here plus the 4 row gap gives 10. `notes` gets the same 10 from a
    // 2-point Dummy with 4 of spacing on each side.
    if (r > 0) h += 6.0f;
    row(line_height(kHeadingSize));
    for (const auto& line : log[r].second) {
      row(static_cast<float>(wrap(line, kNoteSize, line_w).size()) * line_height(kNoteSize));
    }
  }
  return h;
}

void notes(const Changelog& log, const Colours& colours, float width) {
  // 6 points between bullet and text, 4 between rows. `notes_height` assumes both numbers, so
  // change them together.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6.0f, 4.0f));
  const float line_w = width - bullet_width() - 6.0f;
  for (std::size_t r = 0; r < log.size(); ++r) {
    if (r > 0) ImGui::Dummy(ImVec2(0.0f, 6.0f - 4.0f));
    label("Version " + log[r].first, kHeadingSize, colours.text, true);
    for (const auto& line : log[r].second) {
      label("\u2022", kNoteSize, colours.muted);
      ImGui::SameLine();
      const auto lines = wrap(line, kNoteSize, line_w);
      const ImVec2 at = ImGui::GetCursorScreenPos();
      const float lh = line_height(kNoteSize);
      // The whole wrapped block is reserved as one item so the next bullet starts below it. Its
      // lines are then painted one line height apart.
      ImGui::Dummy(ImVec2(line_w, lh * static_cast<float>(lines.size())));
      for (std::size_t k = 0; k < lines.size(); ++k) {
        tessary_ui::paint_text(ImGui::GetWindowDrawList(), kProportional,
                               ImVec2(at.x, at.y + lh * static_cast<float>(k)), Align2{}, lines[k],
                               kNoteSize, colours.muted);
      }
    }
  }
  ImGui::PopStyleVar();
}

float button_width(std::string_view text, bool medium) {
  const float w = medium ? tessary_ui::width_medium(text, 13.0f)
                         : tessary_ui::text_size(kProportional, text, 13.0f).x;
  // 12 points of padding on each side of the 13-point text.
  return w + 24.0f;
}

void spinner(ImU32 colour) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(14.0f, 14.0f));
  const ImVec2 centre(at.x + 7.0f, at.y + 7.0f);
  // The start angle advances 6 radians per second. The arc spans 4.7 radians, a little under three
  // quarters of a turn, in 24 segments.
  const float start = static_cast<float>(ImGui::GetTime() * 6.0);
  ImDrawList* painter = ImGui::GetWindowDrawList();
  painter->PathArcTo(centre, 5.5f, start, start + 4.7f, 24);
  painter->PathStroke(colour, 0, 2.0f);
}

}  // namespace

bool button(std::string_view text, ImU32 fill, ImU32 text_colour, bool medium) {
  // All buttons are 30 points tall; `view` centres labels and the spinner against this height.
  const ImVec2 size(button_width(text, medium), 30.0f);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The text is the widget's id, so two buttons with the same text must not be drawn in one
  // window.
  const std::string id(text);
  const bool clicked = ImGui::InvisibleButton(id.c_str(), size);
  const ImGuiID item = ImGui::GetID(id.c_str());
  if (ImGui::IsItemVisible()) {
    // Registers the keyboard focus ring only for visible buttons, with the same 8-point corners as
    // the fill.
    tessary_ui::focus::item(item, at, ImVec2(at.x + size.x, at.y + size.y), 8.0f);
  }
  // The toolkit counts the keyboard's focus as hovering; the hand follows the pointer only.
  if (ImGui::IsItemHovered() && !tessary_ui::focus::marked(item)) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  ImDrawList* painter = ImGui::GetWindowDrawList();
  painter->AddRectFilled(at, ImVec2(at.x + size.x, at.y + size.y), fill, 8.0f);
  const ImVec2 centre(at.x + size.x * 0.5f, at.y + size.y * 0.5f);
  if (medium) {
    tessary_ui::paint_medium(painter, centre, Align2{Align::Center, Align::Center}, text, 13.0f,
                             text_colour);
  } else {
    tessary_ui::paint_text(painter, kProportional, centre, Align2{Align::Center, Align::Center},
                           text, 13.0f, text_colour);
  }
  return clicked;
}

bool chip(ImU32 text_colour, ImU32 fill, std::string_view text) {
  return button(text, fill, text_colour, false);
}

bool accent(std::string_view text) {
  return button(text, kAccent, kWhite, true);
}

Viewed view(const Flow& flow, const Colours& colours) {
  Viewed out;
  // 14 points between rows; steps that need tighter rows push their own spacing.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10.0f, 14.0f));
  // Inside the group, a row's offsets count from the group's left edge.
  ImGui::BeginGroup();
  // All right-aligned offsets below are measured against this width.
  const float width = ImGui::GetContentRegionAvail().x;

  label(title_of(flow.offer), 15.0f, colours.text, true);

  const auto log = flow.offer.changelog(tessary_update::text::Language::English);
  if (!log.empty()) {
    // The notes area is capped at 240 points; taller notes scroll inside the child.
    const float h = std::min(notes_height(log, width), 240.0f);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
    ImGui::BeginChild("notes", ImVec2(width, h), false);
    // Laid out at the child's own available width, which may be less than `width` when the child
    // shows a scrollbar.
    notes(log, colours, ImGui::GetContentRegionAvail().x);
    ImGui::EndChild();
    ImGui::PopStyleColor();
  }

  label("Download size: " + tessary_update::text::format_size(
                                flow.offer.manifest.size, tessary_update::text::Language::English),
        11.0f, colours.muted);

  auto click = [&](bool clicked, Action a) {
    if (clicked) out.action = a;
  };
  std::visit(
      [&](const auto& step) {
        using S = std::decay_t<decltype(step)>;
        if constexpr (std::is_same_v<S, fl::Offered>) {
          // Skip sits at the left; Later and Update are right-aligned. Update starts at width -
          // wa, and Later 10 points (the horizontal spacing) before it. Example: width 372, wa
          // 150, wl 60 puts Later at 152 and Update at 222.
          click(chip(colours.text, colours.chip, "Skip this version"), Action::Skip);
          const float wa = button_width("Update and restart", true);
          const float wl = button_width("Later", false);
          ImGui::SameLine(width - wa - 10.0f - wl);
          click(chip(colours.text, colours.chip, "Later"), Action::Dismiss);
          ImGui::SameLine(width - wa);
          click(accent("Update and restart"), Action::Start);
        } else if constexpr (std::is_same_v<S, fl::Downloading>) {
          ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10.0f, 10.0f));
          const double fraction = std::clamp(step.fraction, 0.0, 1.0);
          const ImVec2 at = ImGui::GetCursorScreenPos();
          ImGui::Dummy(ImVec2(width, 6.0f));
          ImDrawList* painter = ImGui::GetWindowDrawList();
          painter->AddRectFilled(at, ImVec2(at.x + width, at.y + 6.0f), colours.track, 3.0f);
          const float filled = static_cast<float>(fraction) * width;
          if (filled > 0.0f) {
            painter->AddRectFilled(at, ImVec2(at.x + filled, at.y + 6.0f), kAccent, 3.0f);
          }
          // The fraction is already in [0, 1], so percent is 0 to 100; the upper bound only keeps
          // the integer conversion in range.
          const double percent = std::clamp(std::round(fraction * 100.0), 0.0, 4294967295.0);
          const float row_y = ImGui::GetCursorPosY();
          // Moves the label down to centre it in the 30-point row; `row_y` is then restored so
          // Cancel's top lines up with the row.
          ImGui::SetCursorPosY(row_y + (30.0f - line_height(12.0f)) * 0.5f);
          label("Downloading\u2026 " + std::to_string(static_cast<std::uint64_t>(percent)) + " %",
                12.0f, colours.muted);
          ImGui::SameLine(width - button_width("Cancel", false));
          ImGui::SetCursorPosY(row_y);
          click(chip(colours.text, colours.chip, "Cancel"), Action::Cancel);
          ImGui::PopStyleVar();
        } else if constexpr (std::is_same_v<S, fl::Installing>) {
          ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, 14.0f));
          const float row_y = ImGui::GetCursorPosY();
          // 8 points above the 14-point spinner centre it in a 30-point row (8 + 14 + 8).
          ImGui::SetCursorPosY(row_y + 8.0f);
          spinner(colours.muted);
          ImGui::SameLine();
          ImGui::SetCursorPosY(row_y + (30.0f - line_height(13.0f)) * 0.5f);
          label("Restarting\u2026", 13.0f, colours.text);
          // The row's extent: 30 points, as tall as a row of buttons.
          ImGui::SetCursorPosY(row_y);
          ImGui::Dummy(ImVec2(0.0f, 30.0f));
          ImGui::PopStyleVar();
        } else if constexpr (std::is_same_v<S, fl::Downloaded>) {
          // Downloaded shows its message in the muted colour; Failed below uses the failure red.
          label(said(step.problem), 12.0f, colours.muted);
          click(accent("Open the download"), Action::OpenDownload);
          ImGui::SameLine();
          click(chip(colours.text, colours.chip, "Close"), Action::Dismiss);
        } else if constexpr (std::is_same_v<S, fl::Failed>) {
          label(said(step.problem), 12.0f, kFailure);
          click(accent("Download in the browser"), Action::OpenInBrowser);
          ImGui::SameLine();
          click(chip(colours.text, colours.chip, "Close"), Action::Dismiss);
        }
      },
      flow.state);

  ImGui::EndGroup();
  // The group's height is what `end` turns into the window height.
  out.height = ImGui::GetItemRectSize().y;
  ImGui::PopStyleVar();
  return out;
}

// ---------------------------------------------------------------------------------------------
// The running window.

namespace {

// Binds each facility to the real window context, links, files and downloader. The results of
// open, change_record and install::start are discarded.
class System final : public Facilities {
 public:
  explicit System(tessary_ui::Context context) : context_(std::move(context)) {}
  Clock::time_point now() override { return Clock::now(); }
  OfferTime offer_written() override { return window::offer_written(); }
  std::optional<Offer> read_offer() override {
    return update::read_offer(data_folder() / kOfferFile);
  }
  void activate() override { tessary_mac::mac::activate(); }
  void close() override { context_.close(); }
  void set_title(const std::string& title) override { context_.set_title(title); }
  void set_inner_size(float width, float height) override {
    context_.set_inner_size(width, height);
  }
  void repaint_after(std::chrono::milliseconds delay) override { context_.repaint_after(delay); }
  void open_url(const std::string& url) override { (void)tessary_links::open(url); }
  void open_folder(const Path& folder) override { (void)tessary_links::open_path(folder.string()); }
  void skip(const tessary_update::version::Version& version) override {
    (void)change_record(data_folder() / kRecordFile,
                        [&](tessary_update::record::Record& r) { r.skipped = version; });
  }
  void start_download(install::Job job, tessary_sync::Sender<Event> events) override {
    (void)install::start(std::move(job), std::move(events));
  }

 private:
  tessary_ui::Context context_;
};

// Activation raises and focuses the window.
void raise_window(void* window) {
  auto* w = static_cast<GLFWwindow*>(window);
  // Activation can arrive with no window; it is ignored then.
  if (w == nullptr) return;
  glfwShowWindow(w);
  glfwFocusWindow(w);
}

}  // namespace

std::unique_ptr<Facilities> system_facilities(const tessary_ui::Context& context) {
  return std::make_unique<System>(context);
}

// `facilities_` is declared before `logic_` in the class, so it exists when `Logic` takes the
// reference.
UpdateApp::UpdateApp(Setup setup, const tessary_ui::Context& context)
    : facilities_(system_facilities(context)), logic_(std::move(setup), *facilities_) {
  tessary_links::install(plugins_);
}

void UpdateApp::frame(tessary_ui::Frame& frame) {
  // The toolkit's style colours are reset every frame from the dark flag fixed at start-up.
  if (logic_.dark()) {
    ImGui::StyleColorsDark();
  } else {
    ImGui::StyleColorsLight();
  }
  logic_.begin(frame.input.close_requested, frame.input.escape_presses);

  const Colours& c = logic_.colours();
  ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
  ImGui::SetNextWindowSize(ImVec2(frame.width, frame.height));
  // The 24-point padding is the one `end` assumes when it adds 48 to the content height.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(24.0f, 24.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, c.background);
  ImGui::Begin("update", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                   ImGuiWindowFlags_NoScrollWithMouse);
  const Viewed viewed = view(logic_.flow(), c);
  ImGui::End();
  ImGui::PopStyleColor();
  // Pops the three style variables pushed above.
  ImGui::PopStyleVar(3);

  logic_.end(viewed.height, viewed.action);
  tessary_links::PlatformOutput output;
  plugins_.run_output_hooks(output);
}

void watch_offer(tessary_ui::Context context, OfferTime noted) {
  // Compares only with its own last look. The reread itself happens in `begin`, so this watcher
  // just brings the window forward and asks for a frame.
  OfferTime last = noted;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const OfferTime now = offer_written();
    if (!changed(now, last)) continue;
    last = now;
    tessary_ui::main_queue::post([] { tessary_tray::macos::front_prompt_window(); });
    context.request_repaint();
  }
}

int run(std::string_view version) {
  // 1. The update site.
  const auto site = tessary_update::check::Site::configured(ambervane_config::kUpdateSite);
  if (!site) return 1;
  // 2, 3. The offer file's time, then the offer.
  const OfferTime noted = offer_written();
  const Path data = data_folder();
  auto offer = read_offer(data / kOfferFile);
  if (!offer) return 1;
  // 4. The look.
  const auto appearance =
      tessary_ui::Appearance::parse(settings::Settings::load(data / "settings.json").appearance);
  // Dark when the setting says Dark, or says System and the system is in dark mode.
  const bool dark =
      appearance == tessary_ui::Appearance::Dark ||
      (appearance == tessary_ui::Appearance::System && tessary_tray::macos::dark_mode());
  // 5, 6, 7. The window.
  const std::string title = title_of(*offer);
  auto restart = std::make_shared<std::atomic<bool>>(false);
  tessary_ui::WindowOptions options;
  options.title = title;
  options.width = kWidth;
  // A starting height only; the first `end` resizes the window to its content.
  options.height = 200.0f;
  options.resizable = false;
  options.minimize = false;
  options.maximize = false;
  // 8. The downloads' client.
  tessary_net::init();
  auto client = tessary_net::client::Client::make(main::http_config(version));

  // 9. The loop.
  const auto result = tessary_ui::run(options, [&](const tessary_ui::CreationContext& cc) {
    tessary_ui::install_fonts(cc.context);
    // The raise hook and the prompt-window registration need the native window, so both are
    // skipped without one.
    if (cc.native_window != nullptr) tessary_mac::mac::set_raise(raise_window, cc.native_window);
    tessary_mac::mac::activate();
    if (cc.native_window != nullptr) tessary_tray::macos::keep_prompt_window(cc.native_window);
    (void)tessary_sync::spawn("", [context = cc.context, noted] { watch_offer(context, noted); });
    Setup setup;
    setup.offer = std::move(*offer);
    setup.site = site->base();
    setup.offer_mtime = noted;
    setup.dark = dark;
    setup.client = client;
    setup.restart = restart;
    setup.folder = install::update_folder();
    return std::make_unique<UpdateApp>(std::move(setup), cc.context);
  });
  if (!result) {
    tessary_log::error(kTarget, "update window: " + result.error());
    return 1;
  }
  // 3 means an installation was launched and the app should restart; otherwise a normal close
  // gives 0.
  return restart->load() ? 3 : 0;
}

}  // namespace ambervane::update::window
