#include "net/url.h"

#include <gtest/gtest.h>

#include "config/build.h"
#include "net/useragent.h"

namespace tessary_net {
namespace {

TEST(Redact, DropsEverythingButSchemeHostAndPath) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://user:secret@host.example:8443/a/b?token=x#frag", "https://host.example:8443/a/b"},
      {"https://host.example/", "https://host.example"},
      {"https://host.example", "https://host.example"},
      {"https://a@b@host.example/p", "https://host.example/p"},
      {"https://host.example/p#f?x", "https://host.example/p"},
      {"https://host.example?code=1", "https://host.example"},
      {"no url here?secret", "no url here"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(url::redact(in), out) << in;
}

TEST(Redact, CutsOtherTextAtHundredCharacters) {
  EXPECT_EQ(url::redact(std::string(150, 'x')), std::string(100, 'x'));
  // Characters, not bytes: 150 two-byte letters keep 100 letters.
  std::string wide;
  for (int i = 0; i < 150; ++i) wide += "\xC3\xA9";
  EXPECT_EQ(url::redact(wide).size(), 200u);
}

TEST(SchemeOf, LowerCasesOrRejects) {
  EXPECT_EQ(*url::scheme_of("HTTPS://x"), "https");
  EXPECT_EQ(*url::scheme_of("1a://x"), "1a");
  for (const char* bad : {"no colon", "://x", "ht tp://x", "h_t://x?token=1"}) {
    auto r = url::scheme_of(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind, error::Kind::BadUrl);
    EXPECT_EQ(r.error().text, url::redact(bad));
  }
}

TEST(Parse, GivesSchemeHostAndPort) {
  struct Case {
    const char* url;
    url::Target target;
  };
  const Case cases[] = {
      {"https://[::1]:9/p", {"https", "[::1]", 9}},
      {"http://h", {"http", "h", 80}},
      {"HTTPS://Host.Example/x", {"https", "Host.Example", 443}},
      {"wss://h", {"wss", "h", 0}},
      {"https://u:p@h:8080/?q", {"https", "h", 8080}},
  };
  for (const auto& c : cases) {
    auto t = url::parse(c.url);
    ASSERT_TRUE(t) << c.url;
    EXPECT_EQ(*t, c.target) << c.url;
  }
}

TEST(Parse, RejectsWithTheRedactedUrl) {
  for (const char* bad : {"https://", "not a url", "https://h:99999/", "https://exa mple/?key=1"}) {
    auto t = url::parse(bad);
    ASSERT_FALSE(t) << bad;
    EXPECT_EQ(t.error().kind, error::Kind::BadUrl);
    EXPECT_EQ(t.error().text, url::redact(bad));
  }
}

TEST(Token, KeepsTokenCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"  My App   2  ", "My-App-2"},
      {"--x--", "x"},
      {"\xC3\xA9\xC3\xA8!?", ""},
      {"a\xE2\x80\x83"
       "b",
       "a-b"},  // a Unicode em space
      {"v1.2_3+b", "v1.2_3+b"},
      {"a / b", "a-b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(useragent::token(in), out) << in;
}

TEST(UserAgent, Format) {
  EXPECT_EQ(useragent::user_agent("Ambervane", "0.1.8", "macOS", "14.5.0", "x86_64"),
            "Ambervane/0.1.8 (macOS 14.5.0; x86_64)");
  EXPECT_EQ(useragent::user_agent("Ambervane", "", "macOS", "14.5.0", "x86_64"),
            "Ambervane (macOS 14.5.0; x86_64)");
  EXPECT_EQ(useragent::user_agent("Ambervane", "1", "macOS", "", "x86_64"),
            "Ambervane/1 (macOS; x86_64)");
}

TEST(UserAgent, ThisSystem) {
  EXPECT_EQ(useragent::release_number("6.1.0-18-amd64"), "6.1.0");
  EXPECT_EQ(useragent::release_number("5.15."), "5.15");
  EXPECT_EQ(useragent::release_number("abc"), "");
  const std::string ua = useragent::application();
  EXPECT_TRUE(ua.starts_with("Ambervane/" + std::string(ambervane_config::kVersion) + " (")) << ua;
  EXPECT_TRUE(ua.ends_with("; x86_64)")) << ua;
}

}  // namespace
}  // namespace tessary_net
