// Plays the update window without a display, for the end-to-end test of the whole update path:
// the window's logic with the running download thread, the installer with the tools found in a
// folder of stand-ins, and "Update and restart" clicked in the first frame. Exits with the
// window's status: 3 once the swap was launched, 0 when the window ended otherwise, 1 without an
// offer.
//
//   update_play <data folder> <update folder> <site> <CA file> <tools folder> <bundle>
#include <sys/stat.h>

#include <cstdio>
#include <thread>

#include "app/update/said.h"
#include "app/update/store.h"
#include "app/update/window.h"

namespace {

using namespace ambervane::update;
using window::Clock;
using window::OfferTime;

class Headless final : public window::Facilities {
 public:
  explicit Headless(std::filesystem::path offer) : offer_(std::move(offer)) {}
  Clock::time_point now() override { return Clock::now(); }
  OfferTime offer_written() override {
    struct stat st {};
    if (::stat(offer_.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  }
  std::optional<window::Offer> read_offer() override {
    return ambervane::update::read_offer(offer_);
  }
  void activate() override {}
  void close() override { closed = true; }
  void set_title(const std::string&) override {}
  void set_inner_size(float, float) override {}
  void repaint_after(std::chrono::milliseconds) override {}
  void open_url(const std::string&) override {}
  void open_folder(const window::Path&) override {}
  void skip(const tessary_update::version::Version&) override {}
  void start_download(install::Job job, tessary_sync::Sender<window::Event> events) override {
    (void)install::start(std::move(job), std::move(events));
  }
  bool closed = false;

 private:
  std::filesystem::path offer_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fputs("usage: update_play <data> <update folder> <site> <CA file> <tools> <bundle>\n",
               stderr);
    return 2;
  }
  const std::filesystem::path data = argv[1];
  auto offer = read_offer(data / kOfferFile);
  if (!offer) return 1;
  tessary_net::init();
  tessary_net::client::Config config;
  config.ca_file = argv[4];
  const std::filesystem::path tools = argv[5];

  Headless world(data / kOfferFile);
  window::Setup setup;
  setup.offer = std::move(*offer);
  setup.site = argv[3];
  setup.offer_mtime = world.offer_written();
  setup.client = tessary_net::client::Client::make(config);
  setup.folder = argv[2];
  setup.tools.hdiutil = (tools / "hdiutil").string();
  setup.tools.ditto = (tools / "ditto").string();
  setup.tools.codesign = (tools / "codesign").string();
  setup.tools.opener = (tools / "open").string();
  const std::filesystem::path bundle = argv[6];
  setup.running_bundle = [bundle] { return std::optional<std::filesystem::path>(bundle); };
  window::Logic logic(std::move(setup), world);

  std::optional<window::Action> click = window::Action::Start;
  const auto give_up = Clock::now() + std::chrono::seconds(60);
  while (!world.closed && Clock::now() < give_up) {
    logic.begin(false, 0);
    logic.end(100.0f, click);
    click.reset();
    // Nobody is there to click the buttons of these steps.
    const auto& step = logic.flow().state;
    if (std::holds_alternative<tessary_update::flow::Downloaded>(step) ||
        std::holds_alternative<tessary_update::flow::Failed>(step)) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (const auto* failed = std::get_if<tessary_update::flow::Failed>(&logic.flow().state)) {
    std::fprintf(stderr, "failed: %s\n", said(failed->problem).c_str());
  }
  if (const auto* manual = std::get_if<tessary_update::flow::Downloaded>(&logic.flow().state)) {
    std::fprintf(stderr, "downloaded: %s\n", said(manual->problem).c_str());
  }
  return logic.restart() ? 3 : 0;
}
