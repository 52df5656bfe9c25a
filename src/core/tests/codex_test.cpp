/*
 * Checks the codex helpers against fixed inputs. candidates builds the ordered list of executable
 * paths to try from an optional home folder and an optional PATH string. initialize, initialized
 * and request format one-line JSON messages, and parse sorts one received line into a
 * notification, response or error. limits turns a rate-limit result into a usage record, signed_in
 * reads the account member, and Status prints a debug form. Most tests are tables of cases run in
 * a single loop, with each failure tagged by its input so the failing case can be found.
 */
#include "core/codex.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace ambervane_core::codex {
namespace {

// Unwraps the parse result without any check, so every text handed to it must be valid JSON.
ambervane_base::json::Value js(std::string_view text) {
  return ambervane_base::json::parse(text).value().value;
}

std::vector<std::string> paths(const std::vector<Binary>& list) {
  std::vector<std::string> out;
  // Folds the ChatGPT flag into the string, so one vector comparison checks both each path and its
  // flag.
  for (const auto& b : list) out.push_back(b.path.string() + (b.chatgpt ? " [chatgpt]" : ""));
  return out;
}

// The three fixed bundle paths that head every list when no home folder is given; only the first
// carries the ChatGPT flag.
const std::vector<std::string> kBundles{
    "/Applications/ChatGPT.app/Contents/Resources/codex-cli/bin/codex [chatgpt]",
    "/Applications/Codex.app/Contents/Resources/codex",
    "/Applications/Codex.app/Contents/Resources/codex-cli/bin/codex",
};

// Puts the bundle paths before the rest, the order candidates gives when home is absent.
std::vector<std::string> with_bundles(std::vector<std::string> rest) {
  std::vector<std::string> out = kBundles;
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// The expected lists show the order. First come the bundles, then the same bundles under home when
// home is given, then each PATH entry with codex appended, then the fixed fallbacks, then the home
// fallbacks. A path already listed is dropped, so in the home case /home/u/.local/bin comes from
// PATH and is not repeated near the end. A PATH entry of /usr/local/bin moves that path ahead of
// /opt/homebrew/bin. A trailing slash on an entry is dropped, but a doubled slash inside it is
// kept, and a home of /home/u/ gives the same paths as /home/u.
TEST(Candidates, ExactLists) {
  struct Case {
    std::optional<std::filesystem::path> home;
    std::optional<std::string> path_list;
    std::vector<std::string> expected;
  } cases[] = {
      {std::nullopt, std::nullopt,
       with_bundles({"/opt/homebrew/bin/codex", "/usr/local/bin/codex"})},
      {std::nullopt, "/usr/local/bin:/f",
       with_bundles({"/usr/local/bin/codex", "/f/codex", "/opt/homebrew/bin/codex"})},
      {std::nullopt, "/usr/local/bin/:/f",
       with_bundles({"/usr/local/bin/codex", "/f/codex", "/opt/homebrew/bin/codex"})},
      {std::nullopt, "/usr//local/bin:/f",
       with_bundles({"/usr//local/bin/codex", "/f/codex", "/opt/homebrew/bin/codex"})},
      // Empty entries stand for the current folder and are kept once.
      {std::nullopt, ":/a::/a/",
       with_bundles({"codex", "/a/codex", "/opt/homebrew/bin/codex", "/usr/local/bin/codex"})},
      {std::nullopt, "",
       with_bundles({"codex", "/opt/homebrew/bin/codex", "/usr/local/bin/codex"})},
      // A PATH entry naming a bundle folder repeats a bundle candidate and adds nothing.
      {std::nullopt, "/Applications/Codex.app/Contents/Resources",
       with_bundles({"/opt/homebrew/bin/codex", "/usr/local/bin/codex"})},
      // The ChatGPT copy does not hide a command candidate of the same path.
      {std::nullopt, "/Applications/ChatGPT.app/Contents/Resources/codex-cli/bin",
       with_bundles({"/Applications/ChatGPT.app/Contents/Resources/codex-cli/bin/codex",
                     "/opt/homebrew/bin/codex", "/usr/local/bin/codex"})},
      {"/home/u",
       "/usr/bin:/home/u/.local/bin",
       {
           "/Applications/ChatGPT.app/Contents/Resources/codex-cli/bin/codex [chatgpt]",
           "/Applications/Codex.app/Contents/Resources/codex",
           "/Applications/Codex.app/Contents/Resources/codex-cli/bin/codex",
           "/home/u/Applications/ChatGPT.app/Contents/Resources/codex-cli/bin/codex [chatgpt]",
           "/home/u/Applications/Codex.app/Contents/Resources/codex",
           "/home/u/Applications/Codex.app/Contents/Resources/codex-cli/bin/codex",
           "/usr/bin/codex",
           "/home/u/.local/bin/codex",
           "/opt/homebrew/bin/codex",
           "/usr/local/bin/codex",
           "/home/u/.npm-global/bin/codex",
           "/home/u/.bun/bin/codex",
       }},
      {"/home/u/",
       std::nullopt,
       {
           "/Applications/ChatGPT.app/Contents/Resources/codex-cli/bin/codex [chatgpt]",
           "/Applications/Codex.app/Contents/Resources/codex",
           "/Applications/Codex.app/Contents/Resources/codex-cli/bin/codex",
           "/home/u/Applications/ChatGPT.app/Contents/Resources/codex-cli/bin/codex [chatgpt]",
           "/home/u/Applications/Codex.app/Contents/Resources/codex",
           "/home/u/Applications/Codex.app/Contents/Resources/codex-cli/bin/codex",
           "/opt/homebrew/bin/codex",
           "/usr/local/bin/codex",
           "/home/u/.local/bin/codex",
           "/home/u/.npm-global/bin/codex",
           "/home/u/.bun/bin/codex",
       }},
  };
  // A missing PATH prints as (no PATH), so a failure message tells it apart from an empty PATH
  // string.
  for (const auto& c : cases) {
    EXPECT_EQ(paths(candidates(c.home, c.path_list)), c.expected)
        << c.path_list.value_or("(no PATH)");
  }
}

// Messages are compared as exact strings, so the member order id, method, params and the absence
// of spaces are all part of the check.
TEST(Messages, ExactLines) {
  EXPECT_EQ(initialize(1, "0.1.8"),
            R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"ambervane",)"
            R"("title":"Ambervane","version":"0.1.8"}}})");
  // The initialized notification carries neither an id nor a params member.
  EXPECT_EQ(initialized(), R"({"method":"initialized"})");
  EXPECT_EQ(request(2, "account/rateLimits/read"),
            R"({"id":2,"method":"account/rateLimits/read","params":{}})");
  // The largest 64-bit id prints in full, with no sign or exponent, and a quote inside the method
  // name is escaped with a backslash.
  EXPECT_EQ(request(18446744073709551615u, "a\"b"),
            R"({"id":18446744073709551615,"method":"a\"b","params":{}})");
}

// A string method makes a notification whatever else the line holds, and any id is then ignored.
// Otherwise an id that is a non-negative integer within 64 bits is required, and an error member,
// even a null one, wins over result. The error text is taken only from a string message member, an
// empty one included, and is the word error otherwise. These all give no value: an id written as
// 1.0, a negative or string id, text after the object, bytes that are not UTF-8, nesting 100000
// deep, and a number too large for a double.
TEST(Parse, ClassifiesLines) {
  struct Case {
    std::string line;
    std::optional<Incoming> expected;
  } cases[] = {
      {R"({"method":"account/updated","params":{"a":1}})",
       Notification{"account/updated", js(R"({"a":1})")}},
      {R"(  {"method":"m","id":3}  )", Notification{"m", ambervane_base::json::Value()}},
      {"{\"method\":\"m\"}\r\n", Notification{"m", ambervane_base::json::Value()}},
      {R"({"id":4,"result":{"x":[1]}})", Response{4, js(R"({"x":[1]})")}},
      {R"({"id":5})", Response{5, ambervane_base::json::Value()}},
      {R"({"id":18446744073709551615,"result":1})", Response{18446744073709551615u, js("1")}},
      {R"({"method":5,"id":6,"result":2})", Response{6, js("2")}},
      {R"({"id":7,"error":{"message":"nope","code":-1}})", Error{7, "nope"}},
      {R"({"id":7,"error":{"message":""}})", Error{7, ""}},
      {R"({"id":8,"error":"nope"})", Error{8, "error"}},
      {R"({"id":8,"error":null,"result":1})", Error{8, "error"}},
      {R"({"id":8,"error":{"message":3}})", Error{8, "error"}},
      {R"({"id":-1,"result":1})", std::nullopt},
      {R"({"id":1.5,"result":1})", std::nullopt},
      {R"({"id":1.0,"result":1})", std::nullopt},
      {R"({"id":"1","result":1})", std::nullopt},
      {R"({"id":18446744073709551616,"result":1})", std::nullopt},
      {R"({"result":1})", std::nullopt},
      {R"([{"id":1}])", std::nullopt},
      {"", std::nullopt},
      {"not json", std::nullopt},
      {"{\"method\":\"\xff\"}", std::nullopt},
      {R"({"id":1}{"id":2})", std::nullopt},
      {std::string(100000, '[') + std::string(100000, ']'), std::nullopt},
      {R"({"id":1,"result":1e999})", std::nullopt},
      // Of a key written twice the later value counts.
      {R"({"id":1,"id":2})", Response{2, ambervane_base::json::Value()}},
  };
  // Comparing optionals checks presence as well as the held value, so a line that should be
  // rejected fails if parse returns anything.
  for (const auto& c : cases) {
    EXPECT_EQ(parse(c.line), c.expected) << c.line;
  }
}

// The first Usage field is the weekly gauge and the second the session gauge; each gauge pairs an
// optional reset time with the used percentage. The second argument to limits, 99 here, comes back
// unchanged in the fourth field, and the fifth is the weekly window in days.
TEST(Limits, Windows) {
  using G = usage::Gauge;
  // A window of at least 1440 minutes counts as weekly, and a shorter one as a session. Days are
  // minutes over 1440 rounded to nearest with halves going up: 10799 gives 7.499, so 7, and 10800
  // gives 7.5, so 8. 6184752904079 minutes is 4294967294 days plus 719 minutes, under half a day,
  // so it stays 4294967294. With no usable length, the primary defaults to a session and the
  // secondary to a week of 7 days. A reset is kept only as a whole number within 64 bits,
  // negatives included.
  struct Case {
    const char* result;
    std::optional<usage::Usage> expected;
  } cases[] = {
      {R"({"rateLimits":{"primary":{"usedPercent":12,"windowDurationMins":300},)"
       R"("secondary":{"usedPercent":40,"windowDurationMins":10080,"resetsAt":1742000000},)"
       R"("planType":"plus"}})",
       usage::Usage{G{1742000000, 40.0}, G{std::nullopt, 12.0}, "plus", 99, 7}},
      // The object itself, default lengths.
      {R"({"primary":{"usedPercent":1.5,"resetsAt":5},"secondary":{"usedPercent":2}})",
       usage::Usage{G{std::nullopt, 2.0}, G{5, 1.5}, std::nullopt, 99, 7}},
      {R"({"primary":{"usedPercent":12,"windowDurationMins":300}})", std::nullopt},
      {R"({"secondary":{"usedPercent":40,"windowDurationMins":43200}})",
       usage::Usage{G{std::nullopt, 40.0}, std::nullopt, std::nullopt, 99, 30}},
      {R"({"secondary":{"usedPercent":40,"windowDurationMins":10799}})",
       usage::Usage{G{std::nullopt, 40.0}, std::nullopt, std::nullopt, 99, 7}},
      {R"({"secondary":{"usedPercent":40,"windowDurationMins":10800}})",
       usage::Usage{G{std::nullopt, 40.0}, std::nullopt, std::nullopt, 99, 8}},
      // 1440 minutes is weekly; the primary window can be the weekly one.
      {R"({"primary":{"usedPercent":3,"windowDurationMins":1440}})",
       usage::Usage{G{std::nullopt, 3.0}, std::nullopt, std::nullopt, 99, 1}},
      {R"({"primary":{"usedPercent":3,"windowDurationMins":1439}})", std::nullopt},
      // Two session windows leave no weekly one; of two weekly ones the shorter is kept, of
      // equal length the first.
      {R"({"primary":{"usedPercent":1,"windowDurationMins":300},)"
       R"("secondary":{"usedPercent":2,"windowDurationMins":60}})",
       std::nullopt},
      {R"({"primary":{"usedPercent":1,"windowDurationMins":10080},)"
       R"("secondary":{"usedPercent":2,"windowDurationMins":10080}})",
       usage::Usage{G{std::nullopt, 1.0}, std::nullopt, std::nullopt, 99, 7}},
      {R"({"primary":{"usedPercent":1,"windowDurationMins":20160},)"
       R"("secondary":{"usedPercent":2,"windowDurationMins":10080}})",
       usage::Usage{G{std::nullopt, 2.0}, std::nullopt, std::nullopt, 99, 7}},
      // Unusable lengths fall back to the defaults; unusable resets are none.
      {R"({"primary":{"usedPercent":1,"windowDurationMins":0},)"
       R"("secondary":{"usedPercent":2,"windowDurationMins":-5,"resetsAt":1.5}})",
       usage::Usage{G{std::nullopt, 2.0}, G{std::nullopt, 1.0}, std::nullopt, 99, 7}},
      {R"({"secondary":{"usedPercent":2,"windowDurationMins":2880.0,)"
       R"("resetsAt":9223372036854775808}})",
       usage::Usage{G{std::nullopt, 2.0}, std::nullopt, std::nullopt, 99, 7}},
      {R"({"secondary":{"usedPercent":2,"resetsAt":-3}})",
       usage::Usage{G{-3, 2.0}, std::nullopt, std::nullopt, 99, 7}},
      // Windows without a numeric use are skipped.
      {R"({"primary":{"usedPercent":"1"},"secondary":{"windowDurationMins":10080}})", std::nullopt},
      {R"({"primary":[],"secondary":{"usedPercent":null}})", std::nullopt},
      // Lengths from outside cannot overflow the day count; it saturates to 32 bits.
      {R"({"secondary":{"usedPercent":2,"windowDurationMins":18446744073709551615}})",
       usage::Usage{G{std::nullopt, 2.0}, std::nullopt, std::nullopt, 99,
                    std::numeric_limits<std::uint32_t>::max()}},
      {R"({"secondary":{"usedPercent":2,"windowDurationMins":6184752904079}})",
       usage::Usage{G{std::nullopt, 2.0}, std::nullopt, std::nullopt, 99, 4294967294u}},
      {R"({"rateLimits":[],"secondary":{"usedPercent":2}})",
       usage::Usage{G{std::nullopt, 2.0}, std::nullopt, std::nullopt, 99, 7}},
      {"[]", std::nullopt},
      {"null", std::nullopt},
  };
  // Without a weekly window the result is empty, even when a session window exists. A rateLimits
  // member is read when it is an object; otherwise the argument itself is read.
  for (const auto& c : cases) {
    EXPECT_EQ(limits(js(c.result), 99), c.expected) << c.result;
  }
}

// The plan is kept only as a non-empty string other than the exact lowercase unknown. The match is
// case-sensitive, so Unknown survives, and a number or null gives no plan.
TEST(Limits, Plan) {
  struct Case {
    const char* plan;
    std::optional<std::string> expected;
  } cases[] = {
      {R"("plus")", "plus"},       {R"("unknown")", std::nullopt},
      {R"("Unknown")", "Unknown"}, {R"("")", std::nullopt},
      {"3", std::nullopt},         {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    // The weekly secondary window is there so that limits always returns a value and only the plan
    // differs between cases.
    const auto u =
        limits(js(std::string(R"({"secondary":{"usedPercent":1},"planType":)") + c.plan + "}"), 0);
    // ASSERT ends the whole test at the first empty result, because the dereference on the next
    // line would otherwise be invalid.
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->plan, c.expected) << c.plan;
  }
}

// Signed in means the result is an object whose account member exists and is not null. The
// member's type does not matter, so false counts as signed in.
TEST(SignedIn, AccountMember) {
  EXPECT_TRUE(signed_in(js(R"({"account":{"email":"a"}})")));
  EXPECT_TRUE(signed_in(js(R"({"account":false})")));
  EXPECT_FALSE(signed_in(js(R"({"account":null})")));
  EXPECT_FALSE(signed_in(js(R"({})")));
  EXPECT_FALSE(signed_in(js(R"([{"account":{}}])")));
  EXPECT_FALSE(signed_in(js("null")));
}

TEST(Status, DebugForm) {
  EXPECT_EQ(Status::starting().debug(), "Starting");
  EXPECT_EQ(Status::not_installed().debug(), "NotInstalled");
  EXPECT_EQ(Status::not_signed_in(true).debug(), "NotSignedIn { chatgpt: true }");
  EXPECT_EQ(Status::not_signed_in(false).debug(), "NotSignedIn { chatgpt: false }");
  // In the failed form, quotes and backslashes inside the message are escaped with a backslash
  // before the message is quoted.
  EXPECT_EQ(Status::failed(R"(start: "x" \ y)").debug(), R"(Failed("start: \"x\" \\ y"))");
  EXPECT_EQ(Status::read().debug(), "Read");
  // A default-built Reading starts out in the starting status.
  EXPECT_EQ(Reading{}.status, Status::starting());
}

}  // namespace
}  // namespace ambervane_core::codex
