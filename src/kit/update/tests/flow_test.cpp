/*
 * Tests Flow, the update window's step machine: act maps a step and a user Action to a new step
 * and an Effect for the caller to carry out, and finished applies the outcome of a download. Each
 * case builds a fresh Flow through flow_in in one of the five steps from all_steps and checks both
 * the returned effect and the resulting state.
 */
#include "update/flow.h"

#include <gtest/gtest.h>

#include <map>

namespace tessary_update::flow {
namespace {

using Kind = Problem::Kind;

// Only the version varies; the file name and the URL stay fixed, so effects that carry the URL can
// be compared literally.
Flow flow_in(Step step, std::string version = "1.2.0") {
  Flow f;
  f.offer.manifest.version = std::move(version);
  f.offer.manifest.file = "Ambervane-1.2.0.dmg";
  f.url = "https://example.invalid/ambervane/downloads/Ambervane-1.2.0.dmg";
  f.state = std::move(step);
  return f;
}

const Path kDownload = "/cache/update/Ambervane-1.2.0.dmg";

// One value of each step kind, named so the tables below can key on the name; Downloaded carries a
// problem so that field is compared too.
std::vector<std::pair<std::string, Step>> all_steps() {
  return {{"Offered", Offered{}},
          {"Downloading", Downloading{0.25}},
          {"Installing", Installing{}},
          {"Downloaded", Downloaded{kDownload, Problem{Kind::NotBundle}}},
          {"Failed", Failed{Problem{Kind::Disk}}}};
}

TEST(FlowAct, EveryStepAndAction) {
  struct Listed {
    Step after;
    Effect effect;
  };
  const version::Version v120{1, 2, 0, std::nullopt};
  // The pairs that do something; every other pair is Nothing and keeps its step.
  const std::map<std::pair<std::string, Action>, Listed> listed = {
      {{"Offered", Action::Start}, {Downloading{0.0}, effect::StartDownload{}}},
      {{"Downloading", Action::Cancel}, {Offered{}, effect::Cancel{}}},
      {{"Offered", Action::Skip}, {Offered{}, effect::Skip{v120}}},
      {{"Downloaded", Action::OpenDownload},
       {Downloaded{kDownload, Problem{Kind::NotBundle}}, effect::OpenPath{kDownload}}},
      {{"Failed", Action::OpenInBrowser},
       {Failed{Problem{Kind::Disk}},
        effect::OpenUrl{"https://example.invalid/ambervane/downloads/Ambervane-1.2.0.dmg"}}},
  };
  for (const auto& [name, step] : all_steps()) {
    for (const Action a : {Action::Start, Action::Cancel, Action::Dismiss, Action::Skip,
                           Action::OpenDownload, Action::OpenInBrowser}) {
      // Action has no text form here, so the trace shows its underlying integer.
      SCOPED_TRACE(name + " / action " + std::to_string(static_cast<int>(a)));
      Flow f = flow_in(step);
      const Effect e = f.act(a);
      if (const auto it = listed.find({name, a}); it != listed.end()) {
        EXPECT_EQ(e, it->second.effect);
        EXPECT_EQ(f.state, it->second.after);
      } else {
        EXPECT_EQ(e, Effect(effect::Nothing{}));
        EXPECT_EQ(f.state, step);
      }
    }
  }
}

// The first Start already moved the flow to Downloading, where Start is not listed, so a repeated
// click starts nothing.
TEST(FlowAct, StartTwiceStartsOneDownload) {
  Flow f = flow_in(Offered{});
  EXPECT_EQ(f.act(Action::Start), Effect(effect::StartDownload{}));
  EXPECT_EQ(f.act(Action::Start), Effect(effect::Nothing{}));
}

TEST(FlowAct, SkipRecordsTheOfferedVersion) {
  struct Case {
    std::string text;
    version::Version want;
  };
  // The offered version is read by Version::parse: blanks around it are trimmed, and text that
  // does not parse is recorded as the default version 0.0.0.
  const Case cases[] = {
      {"2.0.0-rc.1", {2, 0, 0, "rc.1"}},
      {" 1.3.0 ", {1, 3, 0, std::nullopt}},
      {"not a version", {0, 0, 0, std::nullopt}},
  };
  for (const auto& c : cases) {
    Flow f = flow_in(Offered{}, c.text);
    EXPECT_EQ(f.act(Action::Skip), Effect(effect::Skip{c.want})) << c.text;
  }
}

TEST(FlowFinished, OnlyADownloadInProgressTakesAnOutcome) {
  const std::vector<std::pair<std::string, Outcome>> outcomes = {
      {"problem", Outcome(Problem{Kind::Missing})},
      {"install", Outcome(Prepared(prepared::Install{kDownload}))},
      {"manual",
       Outcome(Prepared(prepared::Manual{kDownload, Problem::read_only("/Applications")}))},
  };
  // A problem moves to Failed, an installable download to Installing with an Install effect, and a
  // download that can only be opened by hand to Downloaded carrying its problem; the last two take
  // the same path.
  const std::map<std::string, std::pair<Step, Effect>> while_downloading = {
      {"problem", {Failed{Problem{Kind::Missing}}, effect::Nothing{}}},
      {"install", {Installing{}, effect::Install{kDownload}}},
      {"manual", {Downloaded{kDownload, Problem::read_only("/Applications")}, effect::Nothing{}}},
  };
  for (const auto& [step_name, step] : all_steps()) {
    for (const auto& [outcome_name, outcome] : outcomes) {
      SCOPED_TRACE(step_name + " / " + outcome_name);
      Flow f = flow_in(step);
      const Effect e = f.finished(outcome);
      if (step_name == "Downloading") {
        EXPECT_EQ(f.state, while_downloading.at(outcome_name).first);
        EXPECT_EQ(e, while_downloading.at(outcome_name).second);
      } else {
        // Dropped: after a cancel (Offered) or once another outcome was taken.
        EXPECT_EQ(f.state, step);
        EXPECT_EQ(e, Effect(effect::Nothing{}));
      }
    }
  }
}

}  // namespace
}  // namespace tessary_update::flow
