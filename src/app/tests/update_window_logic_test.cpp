#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "app/update/window.h"
#include "testing/digest.h"
#include "testing/headless_toolkit.h"
#include "testing/slowdown.h"

namespace ambervane::update::window {
namespace {

using tessary_testing::hex_sha256;

namespace fs = std::filesystem;
namespace fl = tessary_update::flow;
using Kind = tessary_update::problem::Problem::Kind;
using tessary_update::problem::Problem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Size and digest come from `body`, so a file holding exactly these bytes matches the offer. The
// file name follows the version, for example "Ambervane-1.2.0.dmg".
Offer offer_of(std::string version, std::string body = "release") {
  Offer o;
  o.manifest.version = std::move(version);
  o.manifest.file = "Ambervane-" + o.manifest.version + ".dmg";
  o.manifest.size = body.size();
  o.manifest.sha256 = hex_sha256(body);
  return o;
}

// Records what the logic asks of the world; the clock, the offer file and its time are set by
// the test.
class Recorder final : public Facilities {
 public:
  // Every request the logic makes is appended to `calls` in order; `take` hands them over.
  Clock::time_point now() override { return clock; }
  OfferTime offer_written() override { return written; }
  // Counts reads so a test can show that none happen while a download runs.
  std::optional<Offer> read_offer() override {
    ++reads;
    return on_disk;
  }
  void activate() override { calls.push_back("activate"); }
  void close() override { calls.push_back("close"); }
  void set_title(const std::string& title) override { calls.push_back("title " + title); }
  void set_inner_size(float width, float height) override {
    calls.push_back("size " + std::to_string(static_cast<int>(width)) + "x" +
                    std::to_string(static_cast<int>(height)));
  }
  void repaint_after(std::chrono::milliseconds delay) override {
    calls.push_back("repaint " + std::to_string(delay.count()));
  }
  void open_url(const std::string& url) override { calls.push_back("url " + url); }
  void open_folder(const Path& folder) override { calls.push_back("folder " + folder.string()); }
  void skip(const tessary_update::version::Version& version) override {
    calls.push_back("skip " + version.display());
  }
  // Keeps the job so the test can move its byte counter and read its cancel flag. The sender is
  // dropped; outcomes come through `send`.
  void start_download(install::Job job, tessary_sync::Sender<Event>) override {
    calls.push_back("download " + std::to_string(job.generation));
    jobs.push_back(std::move(job));
  }

  // The calls since the last look.
  std::vector<std::string> take() {
    // A moved-from vector is in an unspecified state; `clear` makes it empty for the next calls.
    auto out = std::move(calls);
    calls.clear();
    return out;
  }

  Clock::time_point clock{std::chrono::seconds(1000)};
  // Equal to the Setup's offer_mtime of 5, so the first frames see no change to the offer file.
  OfferTime written = 5;
  std::optional<Offer> on_disk;
  int reads = 0;
  std::vector<std::string> calls;
  std::vector<install::Job> jobs;
};

class Window : public ::testing::Test {
 public:
  void SetUp() override {
    char name[] = "/tmp/update-window-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    root = name;
    make(offer_of("1.2.0"));
  }
  void TearDown() override { fs::remove_all(root); }

  // The old Logic is destroyed before the new one is built. `running_bundle` reads `bundle` when
  // called, so a test can change it after `make`.
  void make(Offer offer) {
    logic.reset();
    window::Setup s;
    s.offer = std::move(offer);
    s.site = "https://example.invalid/ambervane";
    s.offer_mtime = 5;
    s.folder = root / "update";
    // The swap script is run with this shell. Install writes one here that only notes its
    // arguments.
    s.tools.sh = (root / "sh").string();
    s.running_bundle = [this] { return bundle; };
    logic = std::make_unique<Logic>(std::move(s), world);
  }

  // One frame: the input, no drawing, then the click and the content height.
  void frame(std::optional<fl::Action> click = std::nullopt, float content = 100.0f,
             bool close_requested = false, int escapes = 0) {
    // The order of a host frame: input (close request, Escape presses), then the content height
    // and the clicked action.
    logic->begin(close_requested, escapes);
    logic->end(content, click);
  }

  void send(fl::Outcome outcome, std::uint64_t generation) {
    // Fails the test if the logic's receiving end is gone.
    ASSERT_TRUE(logic->sender().send(Event{std::move(outcome), generation}));
  }

  fs::path root;
  std::optional<Path> bundle;
  Recorder world;
  std::unique_ptr<Logic> logic;
};

// The height asked for is the rounded content plus 48. With 100.0 that gives 148, and 100.5 rounds
// up to 149. It is asked for only when the whole number changes, so 100.3 and 101.2 ask nothing.
// Width stays 420.
TEST_F(Window, HeightFollowsTheContent) {
  struct Step {
    float content;
    std::vector<std::string> calls;
  };
  const Step steps[] = {
      {100.0f, {"size 420x148"}}, {100.3f, {}},  // the same whole point
      {100.5f, {"size 420x149"}}, {101.2f, {}}, {60.0f, {"size 420x108"}},
  };
  for (const auto& s : steps) {
    frame(std::nullopt, s.content);
    EXPECT_EQ(world.take(), s.calls) << s.content;
  }
}

TEST_F(Window, ADownloadRunsUnderItsGeneration) {
  frame();
  world.take();
  // The first download runs as generation 1 and asks for a repaint every 100 ms while it runs.
  frame(fl::Action::Start);
  EXPECT_THAT(world.take(), ElementsAre("download 1", "repaint 100"));
  ASSERT_EQ(world.jobs.size(), 1u);
  const install::Job& job = world.jobs[0];
  EXPECT_EQ(job.site, "https://example.invalid/ambervane");
  EXPECT_EQ(job.manifest.file, "Ambervane-1.2.0.dmg");
  EXPECT_EQ(job.folder, root / "update");

  // The bar follows the byte counter, never past the end.
  struct Progress {
    std::uint64_t received;
    double fraction;
  };
  // The fraction is received over the offer's size of 7 ("release"), so 3 bytes give 3/7. Nine
  // bytes are capped at 1.0.
  for (const auto& p :
       {Progress{0, 0.0}, Progress{3, 3.0 / 7.0}, Progress{7, 1.0}, Progress{9, 1.0}}) {
    job.received->store(p.received);
    frame();
    EXPECT_EQ(logic->flow().state, fl::Step(fl::Downloading{p.fraction}));
    EXPECT_THAT(world.take(), ElementsAre("repaint 100"));
  }

  // An outcome of another generation is dropped; the current one moves the flow on.
  send(fl::Outcome(Problem{Kind::Offline}), 0);
  frame();
  EXPECT_TRUE(std::holds_alternative<fl::Downloading>(logic->flow().state));
  world.take();
  send(fl::Outcome(
           fl::Prepared(fl::prepared::Manual{root / "update" / "A.dmg", Problem{Kind::NotBundle}})),
       1);
  frame();
  EXPECT_EQ(logic->flow().state,
            fl::Step(fl::Downloaded{root / "update" / "A.dmg", Problem{Kind::NotBundle}}));
  // Once in Downloaded, nothing runs and no repaint is requested.
  EXPECT_THAT(world.take(), IsEmpty()) << "no frames while nothing runs";
}

TEST_F(Window, CancelThenStartAgainDropsTheFirstOutcome) {
  frame(fl::Action::Start);
  world.jobs[0].received->store(5);
  frame(fl::Action::Cancel);
  // Cancel sets the job's flag and moves the generation from 1 to 2. The next Start uses 3.
  EXPECT_TRUE(world.jobs[0].cancel->load());
  EXPECT_EQ(logic->generation(), 2u);
  EXPECT_EQ(logic->flow().state, fl::Step(fl::Offered{}));
  frame(fl::Action::Start);
  ASSERT_EQ(world.jobs.size(), 2u);
  EXPECT_EQ(world.jobs[1].generation, 3u);
  EXPECT_FALSE(world.jobs[1].cancel->load());
  frame();
  // The new job has its own counter, so the 5 bytes of the cancelled one do not show.
  EXPECT_EQ(logic->flow().state, fl::Step(fl::Downloading{0.0})) << "the bar starts from 0 %";
  send(fl::Outcome(Problem{Kind::Interrupted}), 1);
  frame();
  EXPECT_EQ(logic->flow().state, fl::Step(fl::Downloading{0.0}));
  // Only generation 3 changes the step.
  send(fl::Outcome(Problem{Kind::Missing}), 3);
  frame();
  EXPECT_EQ(logic->flow().state, fl::Step(fl::Failed{Problem{Kind::Missing}}));
}

TEST_F(Window, ClosingStopsTheDownload) {
  struct Case {
    std::string name;
    bool close_requested;
    int escapes;
    std::optional<fl::Action> click;
    std::vector<std::string> calls;
  };
  // The host's close button closes the window itself, so no "close" is asked for. Escape asks
  // once, even when pressed twice in a frame.
  const Case cases[] = {
      {"close button", true, 0, std::nullopt, {"repaint 100"}},  // the host closes by itself
      {"Escape", false, 1, std::nullopt, {"close", "repaint 100"}},
      {"Escape twice", false, 2, std::nullopt, {"close", "repaint 100"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make(offer_of("1.2.0"));
    world.jobs.clear();
    frame(fl::Action::Start);
    world.take();
    frame(c.click, 100.0f, c.close_requested, c.escapes);
    EXPECT_EQ(world.take(), c.calls);
    // Every way of closing cancels the job and bumps the generation to 2.
    EXPECT_TRUE(world.jobs[0].cancel->load());
    EXPECT_EQ(logic->generation(), 2u);
    // The thread's late outcome changes nothing.
    send(fl::Outcome(Problem{Kind::Interrupted}), 1);
    frame();
    EXPECT_TRUE(std::holds_alternative<fl::Downloading>(logic->flow().state));
  }
}

TEST_F(Window, ButtonsOfTheLaterSteps) {
  struct Case {
    std::string name;
    fl::Outcome outcome;
    fl::Action click;
    std::vector<std::string> calls;
  };
  // The browser link is the site, "/downloads/" and the offer's file name.
  const Path dmg = root / "update" / "Ambervane-1.2.0.dmg";
  const Case cases[] = {
      {"open the download's folder",
       fl::Prepared(fl::prepared::Manual{dmg, Problem{Kind::Unsigned}}),
       fl::Action::OpenDownload,
       {"folder " + (root / "update").string(), "close"}},
      {"download in the browser",
       Problem{Kind::Unreadable},
       fl::Action::OpenInBrowser,
       {"url https://example.invalid/ambervane/downloads/Ambervane-1.2.0.dmg", "close"}},
      {"close after a failure", Problem{Kind::Unreadable}, fl::Action::Dismiss, {"close"}},
      {"nothing for a button of another step",
       Problem{Kind::Unreadable},
       fl::Action::OpenDownload,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make(offer_of("1.2.0"));
    frame(fl::Action::Start);
    // The outcome carries the current generation, so it is taken.
    send(c.outcome, logic->generation());
    frame();
    world.take();
    frame(c.click);
    EXPECT_EQ(world.take(), c.calls);
  }
}

// Skip records the offered version before closing. Cancel is not a button of Offered, so it does
// nothing.
TEST_F(Window, OfferedButtons) {
  struct Case {
    fl::Action click;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {fl::Action::Skip, {"skip 1.2.0", "close"}},
      {fl::Action::Dismiss, {"close"}},
      {fl::Action::Cancel, {}},
  };
  for (const auto& c : cases) {
    make(offer_of("1.2.0"));
    frame();
    world.take();
    frame(c.click);
    EXPECT_EQ(world.take(), c.calls);
  }
}

TEST_F(Window, ANewOfferFileIsReadWhenNothingRuns) {
  frame();
  world.take();
  // Changed while offered: re-read, retitled, brought forward.
  world.on_disk = offer_of("1.3.0");
  world.written = 6;
  frame();
  EXPECT_THAT(world.take(), ElementsAre("title Ambervane 1.3.0 is available", "activate"));
  EXPECT_EQ(logic->flow().offer.manifest.version, "1.3.0");
  EXPECT_EQ(logic->flow().url, "https://example.invalid/ambervane/downloads/Ambervane-1.3.0.dmg");
  frame();
  EXPECT_THAT(world.take(), IsEmpty()) << "the same time is no change";

  // Changed during a download: unnoticed until the download ends.
  frame(fl::Action::Start);
  world.take();
  world.on_disk = offer_of("1.4.0");
  world.written = 7;
  const int reads = world.reads;
  frame();
  // While a download runs the offer file is not even read. The newer offer takes over only when
  // the download has ended, and it returns the flow to Offered.
  EXPECT_EQ(world.reads, reads);
  EXPECT_EQ(logic->flow().offer.manifest.version, "1.3.0");
  send(fl::Outcome(Problem{Kind::Offline}), logic->generation());
  frame();
  EXPECT_EQ(logic->flow().offer.manifest.version, "1.4.0");
  EXPECT_EQ(logic->flow().state, fl::Step(fl::Offered{}));

  // Removed: brought forward, the offer kept.
  world.take();
  world.on_disk.reset();
  // A file gone after being present counts as a change: the window comes forward and keeps its
  // offer.
  world.written.reset();
  frame();
  EXPECT_THAT(world.take(), ElementsAre("activate"));
  EXPECT_EQ(logic->flow().offer.manifest.version, "1.4.0");
}

class Install : public Window {
 public:
  void SetUp() override {
    Window::SetUp();
    const std::string body = "the release image";
    make(offer_of("1.2.0", body));
    fs::create_directories(root / "update" / "new" / "Ambervane.app");
    download = root / "update" / "Ambervane-1.2.0.dmg";
    std::ofstream(download, std::ios::binary) << body;
    // The shell the swap script would run under: it only notes its arguments.
    std::ofstream(root / "sh") << "#!/bin/sh\necho \"$@\" > '" << (root / "started").string()
                               << "'\n";
    // Owner read, write and execute, so the shell can be run.
    fs::permissions(root / "sh", fs::perms::owner_all);
    bundle = root / "Applications" / "Ambervane.app";
    frame(fl::Action::Start);
    world.take();
  }

  void outcome_ready() {
    send(fl::Prepared(fl::prepared::Install{download}), logic->generation());
    frame();
  }

  // The shell runs in another process, so the test polls every 10 ms for up to 20 seconds, as
  // scaled by the test slowdown.
  bool script_started() {
    const auto until =
        std::chrono::steady_clock::now() + tessary_testing::scaled(std::chrono::seconds(20));
    while (!fs::exists(root / "started") && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fs::exists(root / "started");
  }

  Path download;
};

// After a verified download, the logic writes swap.sh, launches it and plans the close 1500 ms
// later. Escape is ignored meanwhile; at 1499 ms the window stays, and at 1500 ms it closes.
TEST_F(Install, AVerifiedDownloadLaunchesTheSwapAndClosesLater) {
  outcome_ready();
  EXPECT_EQ(logic->flow().state, fl::Step(fl::Installing{}));
  EXPECT_TRUE(logic->restart());
  EXPECT_EQ(logic->close_at(), world.clock + std::chrono::milliseconds(1500));
  EXPECT_TRUE(script_started());
  EXPECT_TRUE(fs::exists(root / "update" / "swap.sh"));
  world.take();
  // Escape does nothing while restarting; the window closes once the time has come.
  frame(std::nullopt, 100.0f, false, 1);
  EXPECT_THAT(world.take(), ElementsAre("repaint 100"));
  world.clock += std::chrono::milliseconds(1499);
  frame();
  EXPECT_THAT(world.take(), ElementsAre("repaint 100"));
  world.clock += std::chrono::milliseconds(1);
  frame();
  EXPECT_THAT(world.take(), ElementsAre("close", "repaint 100"));
}

TEST_F(Install, ProblemsBeforeTheLaunchFail) {
  struct Case {
    std::string name;
    std::function<void(Install&)> spoil;
    Kind want;
  };
  const Case cases[] = {
      {"altered on disk", [](Install& t) { std::ofstream(t.download) << "the release imagE"; },
       Kind::Damaged},
      {"gone", [](Install& t) { fs::remove(t.download); }, Kind::Disk},
      {"nothing unpacked", [](Install& t) { fs::remove_all(t.root / "update" / "new"); },
       Kind::Disk},
      {"no running bundle", [](Install& t) { t.bundle.reset(); }, Kind::Disk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // TearDown and SetUp give each case a new temporary root and a new Logic.
    TearDown();
    SetUp();
    c.spoil(*this);
    outcome_ready();
    EXPECT_EQ(logic->flow().state, fl::Step(fl::Failed{Problem{c.want}}));
    EXPECT_FALSE(logic->restart());
    EXPECT_EQ(logic->close_at(), std::nullopt);
    // A failure before the launch leaves no script behind and plans no close.
    EXPECT_FALSE(fs::exists(root / "update" / "swap.sh"));
  }
}

// Frames of the window's content in a toolkit context without a window system, drawn as the
// window draws them: 420 points wide, 24 points of margin.
class Heights : public Window {
 public:
  void SetUp() override {
    Window::SetUp();
    // Made after Window::SetUp and destroyed before Window::TearDown, so the toolkit context lives
    // inside the fixture's lifetime.
    toolkit_.emplace(ImVec2{420, 600});
  }
  void TearDown() override {
    toolkit_.reset();
    Window::TearDown();
  }

  // The content height of one frame showing `flow`.
  float content(const Flow& flow) {
    // Lays the view out as the real window does: the full 420-point width and 24 points of
    // padding. The result is the height the view reports.
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {24, 24});
    ImGui::Begin("update", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
    const Viewed viewed = view(flow, logic->colours());
    ImGui::End();
    ImGui::PopStyleVar();
    ImGui::Render();
    return viewed.height;
  }

 private:
  std::optional<tessary_testing::HeadlessToolkit> toolkit_;
};

// Each size is the content height rounded plus 48, as in HeightFollowsTheContent: Offered asks for
// 135, from a content of 87.
TEST_F(Heights, EveryStepAsksForTheHeightOfItsContent) {
  struct Case {
    const char* name;
    fl::Step step;
    std::string size;  // what the first frame of the step asks for
  };
  // Without notes: the title, the size line, then the step's rows; rows of buttons and the
  // "Restarting…" row are 30 points high.
  const Case cases[] = {
      {"offered", fl::Offered{}, "size 420x135"},
      {"downloading", fl::Downloading{0.5}, "size 420x151"},
      {"installing", fl::Installing{}, "size 420x135"},
      {"downloaded", fl::Downloaded{root / "A.dmg", Problem{Kind::NotBundle}}, "size 420x162"},
      {"failed", fl::Failed{Problem{Kind::Offline}}, "size 420x162"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make(offer_of("1.2.0"));
    world.take();
    Flow flow = logic->flow();
    flow.state = c.step;
    logic->end(content(flow), std::nullopt);
    const auto calls = world.take();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), c.size);
  }
}

// True when exactly one time is missing, or both are present and differ; two missing times are no
// change.
TEST(OfferTimes, ChangedWhenExactlyOneIsMissingOrBothDiffer) {
  EXPECT_FALSE(changed(std::nullopt, std::nullopt));
  EXPECT_TRUE(changed(std::nullopt, 1));
  EXPECT_TRUE(changed(1, std::nullopt));
  EXPECT_TRUE(changed(1, 2));
  EXPECT_FALSE(changed(2, 2));
}

}  // namespace
}  // namespace ambervane::update::window
