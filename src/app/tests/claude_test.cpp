#include "app/claude.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "log/log.h"
#include "log_lines.h"
#include "secrets/memory.h"
#include "testing/fake_claude.h"

namespace ambervane::claude {
namespace {

using tessary_testing::FakeClaude;
using tessary_testing::Reply;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr std::int64_t kNow = 1'760'000'000'000;  // ms
constexpr std::string_view kAccount = "alice";

namespace log_lines = ambervane::testing::log_lines;
using log_lines::logged;

// An item as the sign-in writes it, with a plan when one is given.
std::string item(std::string_view access, std::string_view refresh, std::int64_t expires_at,
                 std::optional<std::string_view> plan = "default_claude_pro") {
  ambervane_base::json::Writer w;
  w.begin_object().key("claudeAiOauth").begin_object();
  w.key("accessToken").string(access);
  w.key("expiresAt").integer(expires_at);
  if (plan) w.key("rateLimitTier").string(*plan);
  w.key("refreshToken").string(refresh);
  w.key("scopes").begin_array().string("user:inference").string("user:profile").end_array();
  w.end_object().end_object();
  return w.take();
}

std::optional<std::string> access_token_in(const std::string& text) {
  auto c = ambervane_core::claude::parse_credentials(text);
  if (!c) return std::nullopt;
  return c->access_token;
}

// A store whose reads work and whose writes fail.
class WriteFails final : public tessary_secrets::Backend {
 public:
  explicit WriteFails(std::shared_ptr<tessary_secrets::memory::Memory> inner)
      : inner_(std::move(inner)) {}
  tessary_secrets::Expected<std::optional<std::string>, tessary_secrets::Error> get(
      std::string_view account) override {
    return inner_->get(account);
  }
  tessary_secrets::Expected<void, tessary_secrets::Error> set(std::string_view,
                                                              std::string_view) override {
    return ambervane_base::unexpected(tessary_secrets::Error::denied());
  }
  tessary_secrets::Expected<void, tessary_secrets::Error> delete_(std::string_view) override {
    return ambervane_base::unexpected(tessary_secrets::Error::denied());
  }
  std::string debug() const override { return "WriteFails"; }

 private:
  std::shared_ptr<tessary_secrets::memory::Memory> inner_;
};

class ClaudePoll : public ::testing::Test {
 protected:
  void SetUp() override {
    log_lines::start();
    tessary_net::client::Config config;
    const auto env = fake_.environment();
    config.env = [env](std::string_view name) -> std::optional<std::string> {
      const auto it = env.find(std::string(name));
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    client_ = tessary_net::client::Client::make(config);
  }
  void TearDown() override { tessary_log::set_sink(nullptr); }

  Claude reader() const {
    return Claude{tessary_secrets::Vault(std::string(kService), memory_), std::string(kAccount)};
  }
  void store(const std::string& text) { memory_->put_raw(std::string(kAccount), text); }
  std::string stored() const { return memory_->get(kAccount)->value_or(""); }

  std::string api(std::string_view path) const {
    return "GET " + fake_.hosts().api + std::string(path);
  }
  std::string token() const { return "POST " + fake_.hosts().token + "/v1/oauth/token"; }

  FakeClaude fake_;
  std::shared_ptr<tessary_net::client::Client> client_;
  std::shared_ptr<tessary_secrets::memory::Memory> memory_ =
      std::make_shared<tessary_secrets::memory::Memory>();
};

Reply status(int code, std::string body = {}) {
  return Reply::text(code, std::move(body));
}
Reply usage_ok() {
  return status(200, tessary_testing::usage_answer(12.5, 41.0));
}
Reply token_ok() {
  return status(200, tessary_testing::token_answer("access-2", "refresh-2", 28800));
}

// One poll against scripted statuses: what it gives, which requests it made and what it logged.
struct Case {
  const char* name;
  std::int64_t expires_in_ms;  // from now
  std::vector<Reply> usage;
  std::vector<Reply> token;
  std::optional<Problem> problem;     // none: a reading
  std::vector<const char*> requests;  // "usage", "token", "profile"
  std::vector<std::string> log;
  bool item_renewed;  // the stored item holds the refreshed token afterwards
};

TEST_F(ClaudePoll, StatusesGiveTheProblemRequestsAndLogLines) {
  const std::string refused400 = "WARN ambervane::claude claude: token refresh refused (400)";
  const std::string renewed = "INFO ambervane::claude claude: own token refreshed";
  const std::vector<Case> cases = {
      {"fresh token read at once", 61000, {usage_ok()}, {}, std::nullopt, {"usage"}, {}, false},
      {"token expiring in 59 s refreshed first",
       59000,
       {usage_ok()},
       {token_ok()},
       std::nullopt,
       {"token", "usage"},
       {renewed},
       true},
      {"token expiring in exactly 60 s refreshed first",
       60000,
       {usage_ok()},
       {token_ok()},
       std::nullopt,
       {"token", "usage"},
       {renewed},
       true},
      {"expired token refreshed first",
       -5000,
       {usage_ok()},
       {token_ok()},
       std::nullopt,
       {"token", "usage"},
       {renewed},
       true},
      {"401 refreshes and retries once",
       61000,
       {status(401), usage_ok()},
       {token_ok()},
       std::nullopt,
       {"usage", "token", "usage"},
       {renewed},
       true},
      {"401 then 403",
       61000,
       {status(401), status(403)},
       {token_ok()},
       Problem::refused(),
       {"usage", "token", "usage"},
       {renewed},
       true},
      {"401 then 500",
       61000,
       {status(401), status(500)},
       {token_ok()},
       Problem::network("usage 500"),
       {"usage", "token", "usage"},
       {renewed},
       true},
      {"401 twice",
       61000,
       {status(401), status(401)},
       {token_ok()},
       Problem::refused(),
       {"usage", "token", "usage"},
       {renewed},
       true},
      {"401 after this poll's refresh",
       59000,
       {status(401)},
       {token_ok()},
       Problem::refused(),
       {"token", "usage"},
       {renewed},
       true},
      {"403", 61000, {status(403)}, {}, Problem::refused(), {"usage"}, {}, false},
      {"500", 61000, {status(500)}, {}, Problem::network("usage 500"), {"usage"}, {}, false},
      {"answer not JSON",
       61000,
       {status(200, "<html>")},
       {},
       Problem::network("usage answer"),
       {"usage"},
       {},
       false},
      {"answer of the wrong shape",
       61000,
       {status(200, "{}")},
       {},
       Problem::network("usage: no five_hour / seven_day"),
       {"usage"},
       {},
       false},
      {"refresh refused with 400",
       59000,
       {usage_ok()},
       {status(400)},
       Problem::refused(),
       {"token"},
       {refused400},
       false},
      {"refresh refused with 401 after a usage 401",
       61000,
       {status(401)},
       {status(401)},
       Problem::refused(),
       {"usage", "token"},
       {"WARN ambervane::claude claude: token refresh refused (401)"},
       false},
      {"refresh answered 402",
       59000,
       {usage_ok()},
       {status(402)},
       Problem::network("refresh 402"),
       {"token"},
       {},
       false},
      {"refresh answer not JSON",
       59000,
       {usage_ok()},
       {status(200, "nope")},
       Problem::network("refresh answer"),
       {"token"},
       {},
       false},
      {"refresh answer without a token",
       59000,
       {usage_ok()},
       {status(200, "{}")},
       Problem::network("refresh: no access_token"),
       {"token"},
       {},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = item("access-1", "refresh-1", kNow + c.expires_in_ms);
    store(before);
    fake_.forget();
    fake_.answer("/api/oauth/usage", c.usage);
    fake_.answer("/v1/oauth/token", c.token);
    log_lines::clear();

    const auto got = reader().usage(*client_, kNow);

    if (c.problem) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), *c.problem) << got.error().debug();
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().debug();
      EXPECT_EQ(got->windows.session.used, 12.5);
      EXPECT_EQ(got->windows.week.used, 41.0);
      EXPECT_EQ(got->plan, std::optional<std::string>("default_claude_pro"));
    }
    std::vector<std::string> want;
    for (const char* r : c.requests) {
      want.push_back(std::string(r) == "token" ? token() : api("/api/oauth/" + std::string(r)));
    }
    EXPECT_THAT(fake_.lines(), ElementsAreArray(want));
    EXPECT_THAT(logged(), ElementsAreArray(c.log));
    EXPECT_EQ(access_token_in(stored()), c.item_renewed ? "access-2" : "access-1");
    if (!c.item_renewed) {
      EXPECT_EQ(stored(), before);
    }
  }
}

TEST_F(ClaudePoll, RequestsCarryTheirOwnHeadersAndBody) {
  store(item("access-1", "refresh-1", kNow + 59000, std::nullopt));
  fake_.answer("/v1/oauth/token", {token_ok()});
  fake_.answer("/api/oauth/profile", {status(200, tessary_testing::profile_answer("max_5x"))});
  fake_.answer("/api/oauth/usage", {usage_ok()});

  ASSERT_TRUE(reader().usage(*client_, kNow).has_value());

  const auto seen = fake_.requests();
  ASSERT_EQ(seen.size(), 3u);
  const auto& refresh = seen[0];
  EXPECT_EQ(refresh.line(), token());
  EXPECT_EQ(refresh.header("accept"), "application/json");
  EXPECT_EQ(refresh.header("content-type"), "application/json");
  EXPECT_EQ(refresh.header("authorization"), std::nullopt);
  EXPECT_EQ(refresh.header("anthropic-beta"), std::nullopt);
  ambervane_core::claude::Credentials old;
  old.access_token = "access-1";
  old.refresh_token = "refresh-1";
  old.scopes = {"user:inference", "user:profile"};
  EXPECT_EQ(refresh.body, ambervane_base::json::dump_compact(old.refresh_body()));

  const auto& profile = seen[1];
  EXPECT_EQ(profile.line(), api("/api/oauth/profile"));
  EXPECT_EQ(profile.header("authorization"), "Bearer access-2");
  EXPECT_EQ(profile.header("anthropic-beta"), std::nullopt);

  const auto& usage = seen[2];
  EXPECT_EQ(usage.line(), api("/api/oauth/usage"));
  EXPECT_EQ(usage.header("authorization"), "Bearer access-2");
  EXPECT_EQ(usage.header("anthropic-beta"), "oauth-2025-04-20");
  EXPECT_EQ(usage.body, "");
}

TEST_F(ClaudePoll, AMissingPlanIsFetchedAndKeptOrSilentlyAskedAgain) {
  fake_.answer("/api/oauth/usage", {usage_ok()});

  // A failing profile request changes nothing about the poll; the next poll asks again.
  store(item("access-1", "refresh-1", kNow + 600000, std::nullopt));
  const std::string before = stored();
  fake_.answer("/api/oauth/profile", {status(500), status(200, "{\"organization\":{}}")});
  for (int poll = 0; poll < 2; ++poll) {
    auto got = reader().usage(*client_, kNow);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->plan, std::nullopt);
  }
  EXPECT_EQ(stored(), before);
  EXPECT_THAT(logged(), IsEmpty());

  // A profile that names the tier puts it into the item, once.
  fake_.forget();
  fake_.answer("/api/oauth/profile", {status(200, tessary_testing::profile_answer("max_20x"))});
  for (int poll = 0; poll < 2; ++poll) {
    auto got = reader().usage(*client_, kNow);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->plan, std::optional<std::string>("max_20x"));
  }
  EXPECT_THAT(fake_.lines(), ElementsAre(api("/api/oauth/profile"), api("/api/oauth/usage"),
                                         api("/api/oauth/usage")));
  EXPECT_THAT(logged(), ElementsAre("INFO ambervane::claude claude: plan Some(\"max_20x\")"));
  auto c = ambervane_core::claude::parse_credentials(stored());
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->plan, std::optional<std::string>("max_20x"));
}

TEST_F(ClaudePoll, TheItemDecidesBeforeAnyRequest) {
  const tessary_secrets::Error locked = tessary_secrets::Error::locked();
  struct ItemCase {
    const char* name;
    std::optional<std::string> bytes;  // none: no item
    Problem problem;
  };
  const std::vector<ItemCase> cases = {
      {"no item", std::nullopt, Problem::not_signed_in()},
      {"empty access token", item("", "refresh-1", kNow + 600000), Problem::not_signed_in()},
      {"no access token", "{\"claudeAiOauth\":{\"refreshToken\":\"r\"}}", Problem::not_signed_in()},
      {"not JSON", "{\"claudeAiOauth\":", Problem::keychain("")},
      {"no claudeAiOauth", "{\"other\":{}}", Problem::keychain("credentials: no claudeAiOauth")},
      {"not text", std::string("\xff\xfe{}", 4),
       Problem::keychain("Invalid(\"the keychain item is not UTF-8 text\")")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    memory_->delete_(kAccount);
    if (c.bytes) store(*c.bytes);
    const auto got = reader().usage(*client_, kNow);
    ASSERT_FALSE(got.has_value());
    if (c.problem.text.empty() && c.problem.kind == Problem::Kind::Keychain) {
      EXPECT_EQ(got.error().kind, Problem::Kind::Keychain);
      EXPECT_TRUE(got.error().text.starts_with("credentials: not JSON: ")) << got.error().text;
    } else {
      EXPECT_EQ(got.error(), c.problem) << got.error().debug();
    }
  }
  memory_->fail_with(locked);
  const auto got = reader().usage(*client_, kNow);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), Problem::keychain("Locked"));
  EXPECT_THAT(fake_.lines(), IsEmpty());
}

TEST_F(ClaudePoll, WithoutAnAccountEveryPollIsAKeychainProblem) {
  EXPECT_EQ(account_of(nullptr), "");
  EXPECT_EQ(account_of("\xff\xfe"), "");
  EXPECT_EQ(account_of("alice"), "alice");
  store(item("access-1", "refresh-1", kNow + 600000));
  const Claude nobody{tessary_secrets::Vault(std::string(kService), memory_), account_of(nullptr)};
  const auto got = nobody.usage(*client_, kNow);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), Problem::keychain("Invalid(\"the account is empty\")"));
  EXPECT_THAT(fake_.lines(), IsEmpty());
}

TEST_F(ClaudePoll, AFailedWriteAfterARefreshKeepsTheOldItem) {
  const std::string before = item("access-1", "refresh-1", kNow + 1000);
  store(before);
  fake_.answer("/v1/oauth/token", {token_ok()});
  fake_.answer("/api/oauth/usage", {usage_ok()});
  const Claude reader{
      tessary_secrets::Vault(std::string(kService), std::make_shared<WriteFails>(memory_)),
      std::string(kAccount)};
  const auto got = reader.usage(*client_, kNow);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), Problem::keychain("Denied"));
  EXPECT_EQ(stored(), before);
  EXPECT_THAT(fake_.lines(), ElementsAre(token()));
  EXPECT_THAT(logged(), IsEmpty());
}

TEST_F(ClaudePoll, ARefreshWithoutARefreshTokenIsRefusedWithoutARequest) {
  store(item("access-1", "", kNow + 1000));
  const auto got = reader().usage(*client_, kNow);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), Problem::refused());
  EXPECT_THAT(fake_.lines(), IsEmpty());
}

TEST_F(ClaudePoll, ANetworkFailureGivesTheKindName) {
  store(item("access-1", "refresh-1", kNow + 600000));
  fake_.refuse_tunnels(403);
  const auto got = reader().usage(*client_, kNow);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), Problem::network("proxy"));
}

TEST_F(ClaudePoll, NoTokenReachesALogLineOrAProblem) {
  store(item("secret-access", "secret-refresh", kNow + 1000, std::nullopt));
  fake_.answer("/v1/oauth/token",
               {status(200, tessary_testing::token_answer("secret-new", "secret-next", 60))});
  fake_.answer("/api/oauth/profile", {status(200, tessary_testing::profile_answer("tier"))});
  fake_.answer("/api/oauth/usage", {status(401), status(200, "secret-answer")});
  const auto got = reader().usage(*client_, kNow);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text.find("secret"), std::string::npos);
  for (const auto& line : logged()) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

}  // namespace
}  // namespace ambervane::claude
