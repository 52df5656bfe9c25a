/*
 * Tests the sign-in and usage logic as pure functions on JSON text and values. These are reading a
 * stored credentials item, merging token-refresh and profile answers back into that text, building
 * a new item from a sign-in answer, the exact request bodies and authorize parameters,
 * usage-window parsing and strict RFC 3339 time parsing. The stored item is handled as text in and
 * text out, so the tests compare whole serialised strings. Error tests check that parse failures
 * never repeat the item's token text.
 */
#include "core/claude.h"

#include <gtest/gtest.h>

#include <cctype>
#include <limits>
#include <string>

#include "base/rfc3339.h"
#include "core/claude_service.h"

namespace ambervane_core::claude {
namespace {

// Every literal passed here is valid JSON, though not always an object, so the parse result is
// taken without a check.
ambervane_base::json::Value js(std::string_view text) {
  return ambervane_base::json::parse(text).value().value;
}

const std::string kClient(service::kClientId);

TEST(ClaudeService, SettingsHaveTheirForm) {
  ASSERT_EQ(kClient.size(), 36u);
  // The client id must be 36 characters of lowercase hex, with dashes at positions 8, 13, 18 and
  // 23.
  for (std::size_t i = 0; i < kClient.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(kClient[i], '-') << i;
    } else {
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(kClient[i])) ||
                  (kClient[i] >= 'a' && kClient[i] <= 'f'))
          << i;
    }
  }
  for (const std::string_view host :
       {service::kApiHost, service::kSigninHost, service::kTokenHost}) {
    EXPECT_FALSE(host.empty());
    // Hosts are bare names: any scheme, port, path or space would add one of these characters.
    EXPECT_EQ(host.find_first_of(":/ "), std::string_view::npos) << host;
  }
}

TEST(ClaudeError, DisplayTexts) {
  // display() puts the kind before the detail, except signed_out, which has no detail.
  EXPECT_EQ(Error::credentials("no claudeAiOauth").display(), "credentials: no claudeAiOauth");
  EXPECT_EQ(Error::signed_out().display(), "signed out");
  EXPECT_EQ(Error::refresh("no access_token").display(), "refresh: no access_token");
  EXPECT_EQ(Error::usage("no five_hour / seven_day").display(), "usage: no five_hour / seven_day");
}

TEST(ParseCredentials, ReadsEveryField) {
  const auto c = parse_credentials(
      R"({"claudeAiOauth":{"accessToken":"at","refreshToken":"rt","expiresAt":1700000000000,)"
      R"("scopes":["user:profile",7,"user:inference",null],"rateLimitTier":"default_claude_max_20x",)"
      R"("subscriptionType":"max"},"other":1})");
  ASSERT_TRUE(c.has_value()) << c.error().display();
  EXPECT_EQ(c->access_token, "at");
  EXPECT_EQ(c->refresh_token, "rt");
  EXPECT_EQ(c->expires_at, 1700000000000);
  // Scope entries that are not strings, here 7 and null, are dropped rather than failing the
  // parse.
  EXPECT_EQ(c->scopes, (std::vector<std::string>{"user:profile", "user:inference"}));
  EXPECT_EQ(c->plan, "default_claude_max_20x");
}

TEST(ParseCredentials, OptionalFields) {
  struct Case {
    const char* oauth;  // the members of "claudeAiOauth" after "accessToken"
    std::string refresh;
    std::int64_t expires_at;
    std::optional<std::string> plan;
    std::size_t scopes;
  } cases[] = {
      {"", "", 0, std::nullopt, 0},
      {R"(,"refreshToken":5,"scopes":"user:profile")", "", 0, std::nullopt, 0},
      {R"(,"expiresAt":1.7e12)", "", 0, std::nullopt, 0},
      {R"(,"expiresAt":1700000000000.0)", "", 0, std::nullopt, 0},
      {R"(,"expiresAt":1E3)", "", 0, std::nullopt, 0},
      {R"(,"expiresAt":-5)", "", -5, std::nullopt, 0},
      {R"(,"expiresAt":"1700000000000")", "", 0, std::nullopt, 0},
      {R"(,"expiresAt":9223372036854775807)", "", std::numeric_limits<std::int64_t>::max(),
       std::nullopt, 0},
      {R"(,"expiresAt":9223372036854775808)", "", 0, std::nullopt, 0},
      {R"(,"expiresAt":123456789012345678901234567890)", "", 0, std::nullopt, 0},
      {R"(,"rateLimitTier":"","subscriptionType":"pro")", "", 0, std::string(), 0},
      {R"(,"rateLimitTier":null,"subscriptionType":"pro")", "", 0, std::string("pro"), 0},
      {R"(,"subscriptionType":3)", "", 0, std::nullopt, 0},
      {R"(,"refreshToken":"","scopes":[])", "", 0, std::nullopt, 0},
  };
  // Each case's members are spliced after a valid accessToken. Only an integer expiresAt within
  // int64 is read, and a decimal, exponent, string or overflow leaves 0. An empty tier is kept as
  // an empty plan, a null tier falls back to subscriptionType, and a type that is not a string
  // gives no plan.
  for (const auto& c : cases) {
    const std::string item =
        std::string(R"({"claudeAiOauth":{"accessToken":"at")") + c.oauth + "}}";
    const auto got = parse_credentials(item);
    ASSERT_TRUE(got.has_value()) << item;
    EXPECT_EQ(got->refresh_token, c.refresh) << item;
    EXPECT_EQ(got->expires_at, c.expires_at) << item;
    EXPECT_EQ(got->plan, c.plan) << item;
    EXPECT_EQ(got->scopes.size(), c.scopes) << item;
  }
}

TEST(ParseCredentials, Errors) {
  struct Case {
    std::string text;
    Error::Kind kind;
    std::string detail;  // exact, or the prefix for "not JSON: "
  } cases[] = {
      {R"({"claudeAiOauth":{"accessToken":"","refreshToken":"rt"}})", Error::Kind::SignedOut, ""},
      {R"({"claudeAiOauth":{"refreshToken":"rt"}})", Error::Kind::SignedOut, ""},
      {R"({"claudeAiOauth":{"accessToken":42}})", Error::Kind::SignedOut, ""},
      {R"({"other":{}})", Error::Kind::Credentials, "no claudeAiOauth"},
      {R"({"claudeAiOauth":"at"})", Error::Kind::Credentials, "no claudeAiOauth"},
      {R"([{"claudeAiOauth":{}}])", Error::Kind::Credentials, "no claudeAiOauth"},
      {"null", Error::Kind::Credentials, "no claudeAiOauth"},
      {"", Error::Kind::Credentials, "not JSON: "},
      {R"({"claudeAiOauth":{"accessToken":"sk-secret-token")", Error::Kind::Credentials,
       "not JSON: "},
      {"sk-secret-token", Error::Kind::Credentials, "not JSON: "},
      {"{\"claudeAiOauth\":{\"accessToken\":\"sk-secret\xff\"}}", Error::Kind::Credentials,
       "not JSON: "},
      {std::string(100000, '[') + std::string(100000, ']'), Error::Kind::Credentials, "not JSON: "},
  };
  // A missing, empty or non-string accessToken is SignedOut. A missing or non-object
  // claudeAiOauth, or a top level that is not an object, is "no claudeAiOauth". Truncated text,
  // invalid UTF-8 and nesting 100000 deep all fail as not JSON.
  for (const auto& c : cases) {
    const auto got = parse_credentials(c.text);
    ASSERT_FALSE(got.has_value()) << c.text.substr(0, 80);
    EXPECT_EQ(got.error().kind, c.kind) << c.text.substr(0, 80);
    if (c.detail == "not JSON: ") {
      // After the prefix comes the parser's own detail, so only the prefix is compared.
      EXPECT_EQ(got.error().text.rfind("not JSON: ", 0), 0u) << got.error().text;
      // The item holds the tokens: its text never reaches an error.
      EXPECT_EQ(got.error().text.find("secret"), std::string::npos) << got.error().text;
    } else {
      EXPECT_EQ(got.error().text, c.detail);
    }
  }
}

TEST(ApplyRefresh, MergesAndKeepsUnknownMembers) {
  const std::string stored =
      R"({"zeta":[1,2.5,{"b":1,"a":2}],"claudeAiOauth":{"refreshToken":"old-rt","x-extra":true,)"
      R"("accessToken":"old","expiresAt":5,"scopes":["user:profile"],"subscriptionType":"pro"},)"
      R"("alpha":"kept"})";
  struct Case {
    const char* answer;
    const char* expected;
  } cases[] = {
      {R"({"access_token":"new","refresh_token":"new-rt","expires_in":28800})",
       R"({"alpha":"kept","claudeAiOauth":{"accessToken":"new","expiresAt":29800000,)"
       R"("refreshToken":"new-rt","scopes":["user:profile"],"subscriptionType":"pro",)"
       R"("x-extra":true},"zeta":[1,2.5,{"a":2,"b":1}]})"},
      // No refresh token, an empty one, or a fractional lifetime keep what was there.
      {R"({"access_token":"new","expires_in":28800.5})",
       R"({"alpha":"kept","claudeAiOauth":{"accessToken":"new","expiresAt":5,)"
       R"("refreshToken":"old-rt","scopes":["user:profile"],"subscriptionType":"pro",)"
       R"("x-extra":true},"zeta":[1,2.5,{"a":2,"b":1}]})"},
      {R"({"access_token":"new","refresh_token":"","expires_in":"28800"})",
       R"({"alpha":"kept","claudeAiOauth":{"accessToken":"new","expiresAt":5,)"
       R"("refreshToken":"old-rt","scopes":["user:profile"],"subscriptionType":"pro",)"
       R"("x-extra":true},"zeta":[1,2.5,{"a":2,"b":1}]})"},
      // A lifetime from outside that would overflow saturates.
      {R"({"access_token":"new","expires_in":9223372036854775807})",
       R"({"alpha":"kept","claudeAiOauth":{"accessToken":"new","expiresAt":9223372036854775807,)"
       R"("refreshToken":"old-rt","scopes":["user:profile"],"subscriptionType":"pro",)"
       R"("x-extra":true},"zeta":[1,2.5,{"a":2,"b":1}]})"},
      // The product saturates first, then now_ms is added.
      {R"({"access_token":"new","expires_in":-9223372036854775808})",
       R"({"alpha":"kept","claudeAiOauth":{"accessToken":"new","expiresAt":-9223372036853775808,)"
       R"("refreshToken":"old-rt","scopes":["user:profile"],"subscriptionType":"pro",)"
       R"("x-extra":true},"zeta":[1,2.5,{"a":2,"b":1}]})"},
      {R"({"access_token":"new","expires_in":18446744073709551615})",
       R"({"alpha":"kept","claudeAiOauth":{"accessToken":"new","expiresAt":5,)"
       R"("refreshToken":"old-rt","scopes":["user:profile"],"subscriptionType":"pro",)"
       R"("x-extra":true},"zeta":[1,2.5,{"a":2,"b":1}]})"},
  };
  for (const auto& c : cases) {
    // now_ms is 1,000,000, so a lifetime of 28800 seconds gives 1,000,000 + 28,800,000 =
    // 29,800,000. The output has its keys sorted at every level and keeps unknown members such as
    // x-extra and zeta.
    const auto got = apply_refresh(stored, js(c.answer), 1'000'000);
    ASSERT_TRUE(got.has_value()) << c.answer << ": " << got.error().display();
    EXPECT_EQ(*got, c.expected) << c.answer;
  }
}

TEST(ApplyRefresh, Errors) {
  const std::string good = R"({"claudeAiOauth":{"accessToken":"old"}})";
  struct Case {
    std::string stored;
    const char* answer;
    Error expected;
  } cases[] = {
      {good, R"({"refresh_token":"rt"})", Error::refresh("no access_token")},
      {good, R"({"access_token":""})", Error::refresh("no access_token")},
      {good, R"({"access_token":7})", Error::refresh("no access_token")},
      {good, R"(["access_token"])", Error::refresh("no access_token")},
      // The answer is judged before the stored text.
      {"not json", R"({})", Error::refresh("no access_token")},
      {R"({"claudeAiOauth":[]})", R"({"access_token":"a"})",
       Error::credentials("no claudeAiOauth")},
      {R"("text")", R"({"access_token":"a"})", Error::credentials("no claudeAiOauth")},
  };
  for (const auto& c : cases) {
    const auto got = apply_refresh(c.stored, js(c.answer), 0);
    ASSERT_FALSE(got.has_value()) << c.answer;
    EXPECT_EQ(got.error(), c.expected) << c.answer;
  }
  // Stored text that does not parse is a Credentials error, and the token text in it is not
  // repeated.
  const auto broken = apply_refresh(R"({"claudeAiOauth":{"accessToken":"sk-secret")",
                                    js(R"({"access_token":"a"})"), 0);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind, Error::Kind::Credentials);
  EXPECT_EQ(broken.error().text.rfind("not JSON: ", 0), 0u);
  EXPECT_EQ(broken.error().text.find("secret"), std::string::npos) << broken.error().text;
}

TEST(ApplyProfile, SetsTheTierOnlyWhenEverythingHolds) {
  const std::string stored = R"({"claudeAiOauth":{"accessToken":"a","rateLimitTier":"old"},"k":1})";
  struct Case {
    std::string stored;
    const char* profile;
    std::optional<std::string> expected;
  } cases[] = {
      {stored, R"({"organization":{"rate_limit_tier":"default_claude_max_5x"},"account":{}})",
       R"({"claudeAiOauth":{"accessToken":"a","rateLimitTier":"default_claude_max_5x"},"k":1})"},
      {R"({"claudeAiOauth":{}})", R"({"organization":{"rate_limit_tier":"t"}})",
       R"({"claudeAiOauth":{"rateLimitTier":"t"}})"},
      {stored, R"({"account":{}})", std::nullopt},
      {stored, R"({"organization":{"rate_limit_tier":""}})", std::nullopt},
      {stored, R"({"organization":{"rate_limit_tier":5}})", std::nullopt},
      {stored, R"({"organization":["rate_limit_tier"]})", std::nullopt},
      {stored, R"("organization")", std::nullopt},
      {"{", R"({"organization":{"rate_limit_tier":"t"}})", std::nullopt},
      {R"({"claudeAiOauth":null})", R"({"organization":{"rate_limit_tier":"t"}})", std::nullopt},
  };
  for (const auto& c : cases) {
    // The tier is written only when the stored text parses with an object claudeAiOauth and the
    // profile has a non-empty string organization.rate_limit_tier. The member is created if
    // absent, other members are untouched, and nullopt means nothing was changed.
    EXPECT_EQ(apply_profile(c.stored, js(c.profile)), c.expected) << c.profile;
  }
}

TEST(OwnItem, BuildsANewItem) {
  struct Case {
    const char* answer;
    const char* expected;
  } cases[] = {
      {R"({"access_token":"at","refresh_token":"rt","expires_in":3600,"scope":"user:inference org:x"})",
       R"({"claudeAiOauth":{"accessToken":"at","expiresAt":4600000,"refreshToken":"rt",)"
       R"("scopes":["user:inference","org:x"]}})"},
      {R"({"access_token":"at","scope":"  \t "})",
       R"({"claudeAiOauth":{"accessToken":"at","expiresAt":0,"refreshToken":"",)"
       R"("scopes":["user:profile","user:inference"]}})"},
      {R"({"access_token":"at","scope":" a\u3000b  "})",
       R"({"claudeAiOauth":{"accessToken":"at","expiresAt":0,"refreshToken":"",)"
       R"("scopes":["a","b"]}})"},
      {R"({"access_token":"at","scope":["user:profile"]})",
       R"({"claudeAiOauth":{"accessToken":"at","expiresAt":0,"refreshToken":"",)"
       R"("scopes":["user:profile","user:inference"]}})"},
  };
  for (const auto& c : cases) {
    // expires_in 3600 gives 1,000,000 + 3,600,000 = 4,600,000, and a missing lifetime or refresh
    // token gives 0 or an empty string. The scope is split on whitespace, including U+3000. A
    // blank or non-string scope falls back to user:profile and user:inference.
    const auto got = own_item(js(c.answer), 1'000'000);
    ASSERT_TRUE(got.has_value()) << c.answer;
    EXPECT_EQ(*got, c.expected);
    // What this program writes it can read back.
    EXPECT_TRUE(parse_credentials(*got).has_value());
  }
  const auto failed = own_item(js(R"({"refresh_token":"rt"})"), 0);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), Error::refresh("no access_token"));
}

TEST(RequestBodies, ExactTexts) {
  Credentials c;
  c.access_token = "at";
  c.refresh_token = "rt";
  c.scopes = {"user:profile", "user:inference"};
  // dump_compact writes the keys in sorted order, and the scopes are joined with single spaces.
  // Empty values are still sent as empty strings.
  EXPECT_EQ(
      ambervane_base::json::dump_compact(c.refresh_body()),
      R"({"client_id":")" + kClient +
          R"(","grant_type":"refresh_token","refresh_token":"rt","scope":"user:profile user:inference"})");
  c.refresh_token.clear();
  c.scopes.clear();
  EXPECT_EQ(ambervane_base::json::dump_compact(c.refresh_body()),
            R"({"client_id":")" + kClient +
                R"(","grant_type":"refresh_token","refresh_token":"","scope":""})");

  // The redirect URI is built from the port, and a quote in the verifier comes out escaped.
  EXPECT_EQ(
      ambervane_base::json::dump_compact(exchange_body("the-code", 54321, "ver\"ifier", "st")),
      R"({"client_id":")" + kClient +
          R"(","code":"the-code","code_verifier":"ver\"ifier","grant_type":"authorization_code",)"
          R"("redirect_uri":"http://localhost:54321/callback","state":"st"})");
}

TEST(AuthorizeParams, EightPairsInOrder) {
  const auto params = authorize_params(8, "chal", "st");
  const std::vector<std::pair<std::string, std::string>> expected{
      {"code", "true"},
      {"client_id", kClient},
      {"response_type", "code"},
      {"redirect_uri", "http://localhost:8/callback"},
      {"scope", "user:profile user:inference"},
      {"code_challenge", "chal"},
      {"code_challenge_method", "S256"},
      {"state", "st"},
  };
  // Unlike the JSON bodies, these pairs keep a fixed order. The port goes only into redirect_uri.
  EXPECT_EQ(params, expected);
}

TEST(ParseUsage, Windows) {
  using G = usage::Gauge;
  struct Case {
    const char* answer;
    G session;
    G week;
  } cases[] = {
      {R"({"seven_day":{"utilization":41.5}})", G{std::nullopt, 0.0}, G{std::nullopt, 41.5}},
      {R"({"five_hour":{"utilization":12,"resets_at":"2025-03-14T15:00:00.123456+00:00"},)"
       R"("seven_day":{"utilization":140.25,"resets_at":"2025-03-18T09:30:00+02:00"}})",
       G{1741964400, 12.0}, G{1742283000, 140.25}},
      {R"({"five_hour":null,"seven_day":{"utilization":"40","resets_at":"tomorrow"}})",
       G{std::nullopt, 0.0}, G{std::nullopt, 0.0}},
      {R"({"five_hour":{"utilization":true,"resets_at":1741964400}})", G{std::nullopt, 0.0},
       G{std::nullopt, 0.0}},
      {R"({"five_hour":[1,2],"seven_day":7})", G{std::nullopt, 0.0}, G{std::nullopt, 0.0}},
      {R"({"five_hour":{"utilization":18446744073709551615}})",
       G{std::nullopt, 18446744073709551615.0}, G{std::nullopt, 0.0}},
  };
  for (const auto& c : cases) {
    // Present windows only need to be members. Null, an array or a number reads as Gauge{nullopt,
    // 0}, as does a non-number utilization or a resets_at that is not an RFC 3339 string. The
    // +02:00 reset is 07:30Z on the 18th, 1741964400 + 4 days - 7.5 hours = 1742283000.
    const auto got = parse_usage(js(c.answer));
    ASSERT_TRUE(got.has_value()) << c.answer;
    EXPECT_EQ(got->session, c.session) << c.answer;
    EXPECT_EQ(got->week, c.week) << c.answer;
  }
  // Only a missing five_hour and seven_day, or a top level that is not an object, gives the usage
  // error.
  for (const char* bad : {"{}", R"({"seven":{}})", "[]", "null", R"("five_hour")"}) {
    const auto got = parse_usage(js(bad));
    ASSERT_FALSE(got.has_value()) << bad;
    EXPECT_EQ(got.error().display(), "usage: no five_hour / seven_day");
  }
}

TEST(Rfc3339, ReadsStrictDateTimes) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> seconds;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2025-03-14T15:00:00.123456+00:00", 1741964400},
      {"2025-03-14t15:00:00z", 1741964400},
      {"2025-03-14T17:30:00+02:30", 1741964400},
      {"2025-03-14T10:00:00-05:00", 1741964400},
      {"2025-03-14T15:00:00-00:00", 1741964400},
      {"2024-02-29T23:59:59.999999999999Z", 1709251199},
      {"1969-12-31T23:59:59.5Z", -1},  // the fraction is dropped towards the past
      {"0000-01-01T00:00:00Z", -62167219200},
      {"9999-12-31T23:59:59+23:59", 253402214459},
      {"2016-12-31T23:59:60Z", 1483228799},
      // Rejected.
      {"2025-03-14", std::nullopt},
      {"2025-03-14T15:00:00", std::nullopt},
      {"2025-03-14 15:00:00Z", std::nullopt},
      {"2025-03-14T15:00Z", std::nullopt},
      {"2025-03-14T15:00:00.Z", std::nullopt},
      {"2025-03-14T15:00:00+0000", std::nullopt},
      {"2025-03-14T15:00:00+00", std::nullopt},
      {"2025-03-14T15:00:00+24:00", std::nullopt},
      {"2025-03-14T15:00:00+00:60", std::nullopt},
      {"2025-03-14T15:00:00Z ", std::nullopt},
      {" 2025-03-14T15:00:00Z", std::nullopt},
      {"2025-02-29T15:00:00Z", std::nullopt},
      {"2025-13-01T15:00:00Z", std::nullopt},
      {"2025-03-00T15:00:00Z", std::nullopt},
      {"2025-03-14T24:00:00Z", std::nullopt},
      {"2025-03-14T23:60:00Z", std::nullopt},
      {"2025-03-14T23:59:61Z", std::nullopt},
      {"+2025-03-14T15:00:00Z", std::nullopt},
      {"2025-03-14T15:00:00ZZ", std::nullopt},
      {"2025-03-14T15:00:00+00:00:00", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // Parsing requires T or t, full seconds, and an offset of Z, z or ±HH:MM. The fraction is
    // truncated towards the past, second 60 counts as 59, and offsets reach ±23:59. Days are
    // checked against the month, including leap years.
    EXPECT_EQ(ambervane_base::rfc3339::unix_seconds(c.text), c.seconds) << c.text;
  }
}

}  // namespace
}  // namespace ambervane_core::claude
