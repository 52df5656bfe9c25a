/*
 * Tests reading, normalising and saving the settings file in a fresh temp folder per test, with
 * log records captured as "LEVEL target message" lines. read returns the settings together with an
 * optional problem. A missing file gives the defaults silently, and a sound file gives its values
 * with unknown keys ignored and the budget normalised. A broken file gives the defaults plus a
 * Broken problem that carries a reason and usually a copy named settings.broken-… beside the
 * original. save writes pretty JSON in a fixed key order that read returns unchanged.
 */
#include "app/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "log/log.h"

namespace ambervane::settings {
namespace {

namespace fs = std::filesystem;
using tessary_store::json::Broken;

// The store the sink appends to; SetUp clears it before each test.
std::vector<std::string> g_lines;
void capture(const tessary_log::Record& r) {
  g_lines.push_back(std::string(tessary_log::level_name(r.level)) + " " + std::string(r.target) +
                    " " + std::string(r.message));
}

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("ambervane-settings-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = dir_ / "settings.json";
    g_lines.clear();
    tessary_log::set_sink(capture);
    // Trace lets through records of every level, so the missing-file test's check that nothing is
    // logged covers all levels.
    tessary_log::set_max_level(tessary_log::Level::Trace);
  }
  void TearDown() override {
    tessary_log::set_sink(nullptr);
    fs::remove_all(dir_);
  }
  void write(const std::string& bytes) const { std::ofstream(path_, std::ios::binary) << bytes; }
  // Backup copies are recognised only by the settings.broken- prefix of their file name.
  std::vector<fs::path> copies() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      if (e.path().filename().string().starts_with("settings.broken-")) out.push_back(e.path());
    }
    return out;
  }

  fs::path dir_;
  fs::path path_;
};

// Builds a Settings from the default member values with one change applied; because change is a
// plain function pointer, only captureless lambdas fit.
Settings with(void (*change)(Settings&)) {
  Settings s;
  change(s);
  return s;
}

TEST(SettingsDefaults, AreTheFiveDefaultValues) {
  const Settings s = Settings::defaults();
  EXPECT_EQ(s.daily_budget, 15.0);
  EXPECT_EQ(s.appearance, "system");
  EXPECT_EQ(s.provider, "auto");
  EXPECT_EQ(s.at_zero, "dot");
  EXPECT_EQ(s.work_days,
            (std::vector<std::string>{"mon", "tue", "wed", "thu", "fri", "sat", "sun"}));
}

TEST_F(SettingsFile, MissingFileGivesDefaultsSilently) {
  const Read r = read(path_);
  EXPECT_EQ(r.settings, Settings::defaults());
  EXPECT_FALSE(r.problem);
  EXPECT_EQ(Settings::load(path_), Settings::defaults());
  EXPECT_TRUE(g_lines.empty());
}

TEST_F(SettingsFile, ReadsSoundFiles) {
  struct Case {
    const char* name;
    std::string bytes;
    Settings expected;
  };
  // "{}" is expected to equal Settings{}, so the default member values are the file defaults.
  const std::vector<Case> cases = {
      {"empty object", "{}", Settings{}},
      {"budget only", R"({"daily_budget": 20})", with([](Settings& s) { s.daily_budget = 20; })},
      {"unknown keys ignored", R"({"colour": "red", "at_zero": "zero"})",
       with([](Settings& s) { s.at_zero = "zero"; })},
      {"texts kept as written", R"({"provider": "Codex", "appearance": " DARK "})",
       with([](Settings& s) {
         // Provider and appearance texts are neither case-folded nor trimmed.
         s.provider = "Codex";
         s.appearance = " DARK ";
       })},
      {"byte-order mark", "\xEF\xBB\xBF{\"provider\": \"codex\"}",
       with([](Settings& s) { s.provider = "codex"; })},
      {"empty day list", R"({"work_days": []})", with([](Settings& s) { s.work_days = {}; })},
      {"array form, trailing values default", R"([20.0, "light"])", with([](Settings& s) {
         // The array form fills fields in declaration order (budget, appearance, provider,
         // at_zero, work_days), so two values set only the first two fields.
         s.daily_budget = 20;
         s.appearance = "light";
       })},
      {"all five keys", R"({"daily_budget": 30, "appearance": "dark", "provider": "claude",
          "at_zero": "empty", "work_days": ["MON", "fri"]})",
       Settings{30, "dark", "claude", "empty", {"MON", "fri"}}},
      {"a list longer than the week keeps the days it names",
       R"({"work_days": ["fri", "FRI", "mon", "x", "fri", "fri", "fri", "fri"]})",
       with([](Settings& s) {
         // A list longer than seven entries is rebuilt: each weekday it names, in any case,
         // appears once in lowercase and in week order, and unknown names are dropped. Shorter
         // lists are kept as written, as "MON" in the five-key case shows.
         s.work_days = {"mon", "fri"};
       })},
      {"budget normalised", R"({"daily_budget": 12.5})",
       with([](Settings& s) { s.daily_budget = 13; })},
      {"budget raised to 5", R"({"daily_budget": 3})",
       with([](Settings& s) { s.daily_budget = 5; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.bytes);
    const Read r = read(path_);
    EXPECT_EQ(r.settings, c.expected);
    // The message is built only when the check fails, and that is exactly when problem holds a
    // value to print.
    EXPECT_FALSE(r.problem) << tessary_store::json::debug(*r.problem);
  }
  // Reading sound files never produces a copy.
  EXPECT_TRUE(copies().empty());
}

TEST_F(SettingsFile, BrokenFilesGiveDefaultsAndAreCopiedAside) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string reason_part;
  };
  const std::vector<Case> cases = {
      {"budget as a string", R"({"daily_budget": "20"})", "daily_budget"},
      {"budget null", R"({"daily_budget": null})", "null"},
      {"a bare number", "5", "struct Settings"},
      {"a day that is no string", R"({"work_days": ["mon", 3]})", "work_days"},
      {"a key given twice", R"({"provider": "codex", "provider": "claude"})", "duplicate"},
      {"six values", R"([15, "system", "auto", "dot", [], 1])", "invalid length 6"},
      {"not JSON", "{\n  \"daily_budget\": 20,\n", " at line "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is re-created for each case, so copies() sees only the copy made for this case.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    write(c.bytes);
    const Read r = read(path_);
    EXPECT_EQ(r.settings, Settings::defaults());
    ASSERT_TRUE(r.problem);
    const auto* broken = std::get_if<Broken>(&*r.problem);
    ASSERT_NE(broken, nullptr);
    EXPECT_NE(broken->reason.find(c.reason_part), std::string::npos) << broken->reason;
    ASSERT_TRUE(broken->backup);
    // Exactly one copy exists, and it is the one named in the problem.
    EXPECT_EQ(copies(), std::vector<fs::path>{*broken->backup});
    // The broken file stays until the next save.
    std::ifstream in(path_, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.bytes);
  }
}

TEST_F(SettingsFile, BlankFileIsBrokenWithoutACopy) {
  // A file holding only whitespace counts as broken, but no copy is made of it.
  write(" \t\r\n");
  const Read r = read(path_);
  EXPECT_EQ(r.settings, Settings::defaults());
  ASSERT_TRUE(r.problem);
  const auto* broken = std::get_if<Broken>(&*r.problem);
  ASSERT_NE(broken, nullptr);
  EXPECT_FALSE(broken->backup);
  EXPECT_TRUE(copies().empty());
}

TEST_F(SettingsFile, EachLoadOfABrokenFileWarnsOnce) {
  write(R"({"daily_budget": "20"})");
  EXPECT_EQ(Settings::load(path_), Settings::defaults());
  EXPECT_EQ(Settings::load(path_), Settings::defaults());
  // Each of the two loads warns, yet only one copy exists afterwards, so the second load adds no
  // copy.
  ASSERT_EQ(g_lines.size(), 2u);
  EXPECT_TRUE(g_lines[0].starts_with("WARN ambervane::settings settings file: Broken(Broken { "))
      << g_lines[0];
  EXPECT_EQ(copies().size(), 1u);
}

TEST(SettingsBudget, IsNormalised) {
  const double inf = std::numeric_limits<double>::infinity();
  // Values below 5 go up to 5 and values above 50 down to 50. Halves round away from zero (12.5 →
  // 13, 4.5 → 5, 49.5 → 50), while 12.4 → 12. Infinities and NaN give 15.
  const std::vector<std::pair<double, double>> cases = {
      {3, 5}, {80, 50}, {12.5, 13}, {12.4, 12}, {4.5, 5},   {49.5, 50},         {-12, 5},
      {5, 5}, {50, 50}, {20, 20},   {inf, 15},  {-inf, 15}, {std::nan(""), 15},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalise_budget(in), out) << in;
}

TEST_F(SettingsFile, SavesPrettyAndReadsBack) {
  const Settings s{25, "dark", "codex", "empty", {"mon", "wed"}};
  ASSERT_TRUE(save(path_, s));
  std::ifstream in(path_, std::ios::binary);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  // The budget is written as 25.0, keys follow declaration order, indentation is two spaces, and
  // there is no trailing newline.
  EXPECT_EQ(text,
            "{\n"
            "  \"daily_budget\": 25.0,\n"
            "  \"appearance\": \"dark\",\n"
            "  \"provider\": \"codex\",\n"
            "  \"at_zero\": \"empty\",\n"
            "  \"work_days\": [\n"
            "    \"mon\",\n"
            "    \"wed\"\n"
            "  ]\n"
            "}");
  const Read r = read(path_);
  EXPECT_FALSE(r.problem);
  EXPECT_EQ(r.settings, s);

  const Settings none{15, "system", "auto", "dot", {}};
  ASSERT_TRUE(save(path_, none));
  EXPECT_EQ(read(path_).settings, none);
  // An empty day list is written as "[]" on one line and reads back empty, not as the defaults.
  EXPECT_NE(to_json(none).find("\"work_days\": []"), std::string::npos);
}

TEST_F(SettingsFile, SaveReplacesABrokenFile) {
  write("{oops");
  ASSERT_TRUE(read(path_).problem);
  // save overwrites the broken file, and the next read finds no problem.
  ASSERT_TRUE(save(path_, Settings::defaults()));
  const Read r = read(path_);
  EXPECT_FALSE(r.problem);
  EXPECT_EQ(r.settings, Settings::defaults());
}

}  // namespace
}  // namespace ambervane::settings
