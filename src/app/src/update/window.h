// The update window: the process started with "--update" shows the pending offer (title, release
// notes, download size and the buttons of the current step) and carries out the user's choice:
// skip the version, put it off, or download, verify, install and restart. It exits with status 3
// once the swap script has been launched, 0 when closed otherwise, 1 without an update site, an
// offer or a window.
//
// The frame's logic (`Logic`) is kept apart from drawing (`view`) and from the world
// (`Facilities`), so it runs without a display.
#pragma once

#include <imgui.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/update/download.h"
#include "install/install.h"
#include "links/plugin.h"
#include "net/client.h"
#include "sync/channel.h"
#include "ui/host.h"
#include "update/check.h"
#include "update/flow.h"
#include "update/version.h"

namespace ambervane::update::window {

using Clock = std::chrono::steady_clock;
using Path = std::filesystem::path;
using tessary_update::check::Offer;
using tessary_update::flow::Action;
using tessary_update::flow::Effect;
using tessary_update::flow::Flow;

// The offer file's modification time in nanoseconds since the epoch; none when it cannot be
// read.
using OfferTime = std::optional<std::int64_t>;

// The modification time of update-offer.json in the data folder.
OfferTime offer_written();
// Whether two looks at the offer file differ: exactly one is none, or both are set and differ.
bool changed(const OfferTime& a, const OfferTime& b);

struct Colours {
  ImU32 background, text, muted, chip, track;
  static Colours of(bool dark);
};
inline constexpr ImU32 kAccent = IM_COL32(229, 103, 62, 255);
inline constexpr ImU32 kWhite = IM_COL32(255, 255, 255, 255);
inline constexpr ImU32 kFailure = IM_COL32(255, 59, 48, 255);

// "Ambervane 1.2.0 is available"
std::string title_of(const Offer& offer);
// "<site>/downloads/<file>"
std::string url_of(std::string_view site, const Offer& offer);

// What the window's logic reaches outside itself.
class Facilities {
 public:
  virtual ~Facilities() = default;
  virtual Clock::time_point now() = 0;
  virtual OfferTime offer_written() = 0;
  virtual std::optional<Offer> read_offer() = 0;
  // Brings the window to the front.
  virtual void activate() = 0;
  virtual void close() = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual void set_inner_size(float width, float height) = 0;
  virtual void repaint_after(std::chrono::milliseconds delay) = 0;
  virtual void open_url(const std::string& url) = 0;
  // Opens a folder in the file manager.
  virtual void open_folder(const Path& folder) = 0;
  // Records the version as skipped in update.json.
  virtual void skip(const tessary_update::version::Version& version) = 0;
  virtual void start_download(install::Job job, tessary_sync::Sender<Event> events) = 0;
};

// What the logic is built from.
struct Setup {
  Offer offer;
  std::string site;  // without a trailing "/"
  OfferTime offer_mtime;
  bool dark = false;
  std::shared_ptr<const tessary_net::client::Client> client;
  std::shared_ptr<std::atomic<bool>> restart;
  Path folder;  // the update folder
  tessary_install::Tools tools;
  std::function<std::optional<Path>()> running_bundle = tessary_install::running_bundle;
};

// The window's state and its frame steps, without drawing.
class Logic {
 public:
  Logic(Setup setup, Facilities& facilities);
  Logic(const Logic&) = delete;
  Logic& operator=(const Logic&) = delete;

  // The frame up to drawing: the close request, Escape, the downloads' outcomes, the progress,
  // a new offer file, the delayed close.
  void begin(bool close_requested, int escape_presses);
  // The frame after drawing: the window height for the content, the clicked button, and the
  // next frame while a download or the installation runs.
  void end(float content_height, std::optional<Action> clicked);
  void perform(Effect effect);

  const Flow& flow() const { return flow_; }
  const Colours& colours() const { return colours_; }
  bool dark() const { return dark_; }
  std::uint64_t generation() const { return generation_; }
  float height() const { return height_; }
  std::optional<Clock::time_point> close_at() const { return close_at_; }
  bool restart() const { return restart_->load(); }
  const std::atomic<std::uint64_t>& received() const { return *received_; }
  const std::atomic<bool>& cancelled() const { return *cancel_; }
  // A sender of the window's channel (the download threads get clones).
  const tessary_sync::Sender<Event>& sender() const { return sender_; }

 private:
  void stop_download();
  void start_download();
  void install(const Path& path);
  void reread_offer();

  Facilities& f_;
  using Channel = std::pair<tessary_sync::Sender<Event>, tessary_sync::Receiver<Event>>;
  Logic(Setup setup, Facilities& facilities, Channel channel);

  tessary_sync::Sender<Event> sender_;
  tessary_sync::Receiver<Event> events_;
  Flow flow_;
  std::string site_;
  std::optional<Clock::time_point> close_at_;
  OfferTime offer_mtime_;
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::uint64_t>> received_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<const tessary_net::client::Client> client_;
  std::shared_ptr<std::atomic<bool>> restart_;
  Colours colours_;
  std::uint64_t generation_ = 0;
  float height_ = 0.0f;
  bool dark_ = false;
  Path folder_;
  tessary_install::Tools tools_;
  std::function<std::optional<Path>()> running_bundle_;
};

// What the drawing reports: the clicked button and the content's height.
struct Viewed {
  std::optional<Action> action;
  float height = 0.0f;
};
// Draws the window's content at the current place of the toolkit's window.
Viewed view(const Flow& flow, const Colours& colours);

// The window's buttons: text at 13 points, (text width + 24) × 30 points, corners of 8 points, a
// pointing hand while hovered. `chip` and `accent` say whether the button was clicked.
bool chip(ImU32 text_colour, ImU32 fill, std::string_view text);
bool accent(std::string_view text);
bool button(std::string_view text, ImU32 fill, ImU32 text_colour, bool medium);

// The toolkit's application object: the logic, the drawing and the real facilities.
class UpdateApp final : public tessary_ui::App {
 public:
  UpdateApp(Setup setup, const tessary_ui::Context& context);
  void frame(tessary_ui::Frame& frame) override;
  const Logic& logic() const { return logic_; }

 private:
  std::unique_ptr<Facilities> facilities_;
  Logic logic_;
  tessary_links::PluginList plugins_;
};

// The facilities of the running window.
std::unique_ptr<Facilities> system_facilities(const tessary_ui::Context& context);

// Body of the offer watcher: every second it looks at the offer file; when its time changed it
// brings the window to the front and asks for a frame. Never returns.
[[noreturn]] void watch_offer(tessary_ui::Context context, OfferTime noted);

// The whole "--update" role; returns the exit status.
int run(std::string_view version);

}  // namespace ambervane::update::window
