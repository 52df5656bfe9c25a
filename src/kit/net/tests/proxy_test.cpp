/*
 * Tests proxy selection: loopback detection, proxy URL normalisation, parsing and matching of
 * bypass rules, and reading settings from environment variables and from a macOS-style system
 * dictionary. It also tests resolve, which returns a proxy URL or none from a ProxyChoice, the
 * environment and an optional system source. env_of turns a map into an Environment lookup, and
 * TableSource serves a fixed map as the system dictionary. Neither reads the real process
 * environment or system settings. num and text wrap values in the dictionary's Value type.
 */
#include "net/proxy/proxy.h"

#include <gtest/gtest.h>

#include <map>

#include "net/proxy/mac.h"

namespace tessary_net::proxy {
namespace {

// Unset names give nullopt, which differs from a name set to an empty string; FromEnv relies on
// that for NO_PROXY.
Environment env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// A system dictionary given as a table.
class TableSource final : public SystemSource {
 public:
  explicit TableSource(std::map<std::string, Value> values) : values_(std::move(values)) {}
  // The lookup captures its own copy of the map, so it stays valid after the TableSource is gone,
  // and it is returned even for an empty map.
  std::optional<DictionaryLookup> copy() const override {
    auto values = values_;
    return DictionaryLookup([values](std::string_view key) -> std::optional<Value> {
      auto it = values.find(std::string(key));
      if (it == values.end()) return std::nullopt;
      return it->second;
    });
  }

 private:
  std::map<std::string, Value> values_;
};

Value num(std::int64_t n) {
  return Value{n};
}
Value text(std::string s) {
  return Value{std::move(s)};
}

TEST(Loopback, RecognisesThisMachineOnly) {
  // localhost and its subdomains in any case, dotted four-part 127 addresses, and ::1 with or
  // without brackets are accepted.
  for (const char* host :
       {"localhost", "LOCALHOST", "api.localhost", "127.0.0.5", "127.0.0.1", "[::1]", "::1"}) {
    EXPECT_TRUE(is_loopback(host)) << host;
  }
  // Mapped IPv4, the short form 127.1, the expanded IPv6 spelling and localhost.example are
  // rejected.
  for (const char* host : {"::ffff:127.0.0.1", "localhost.example", "128.0.0.1", "127.1",
                           "0:0:0:0:0:0:0:1", "example.com"}) {
    EXPECT_FALSE(is_loopback(host)) << host;
  }
}

TEST(ParseProxyUrl, NormalisesOrRejects) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"proxy.local:3128", "http://proxy.local:3128"},
      {"  HTTP://proxy.local:3128///  ", "http://proxy.local:3128"},
      {"socks5h://user:pw@p:1080", "socks5h://user:pw@p:1080"},
      {"https://p", "https://p"},
      {"ftp://p:1", std::nullopt},
      {"http://", std::nullopt},
      {"http://user@:3128", std::nullopt},
      {"http://pro xy", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(parse_proxy_url(in), out) << in;
}

TEST(Bypass, ParsesEachKindOfRule) {
  // Seven tokens separated by commas, semicolons, spaces and tabs give six rules, because <local>
  // sets simple instead of adding a rule; the leading dot of .Example.com is dropped and the name
  // lower-cased.
  const Bypass b =
      Bypass::parse(" <local>, *;.Example.com:8443  10/8\t172.16/12 *.corp.* 1.2.3/x ");
  EXPECT_TRUE(b.simple);
  ASSERT_EQ(b.rules.size(), 6u);
  EXPECT_EQ(b.rules[0].type, Rule::Type::All);
  EXPECT_EQ(b.rules[1].type, Rule::Type::Host);
  EXPECT_EQ(b.rules[1].name, "example.com");
  EXPECT_EQ(b.rules[1].port, std::optional<std::uint16_t>(8443));
  EXPECT_EQ(b.rules[2].type, Rule::Type::Cidr);
  EXPECT_EQ(b.rules[2].address, 10u << 24);
  EXPECT_EQ(b.rules[2].prefix, 8);
  EXPECT_EQ(b.rules[3].address, (172u << 24) | (16u << 16));
  EXPECT_EQ(b.rules[4].type, Rule::Type::Wildcard);
  // Not a valid range: read as a host name.
  EXPECT_EQ(b.rules[5].type, Rule::Type::Host);
  EXPECT_EQ(b.rules[5].name, "1.2.3/x");
  // A port that does not fit 16 bits leaves the rule without a port.
  EXPECT_EQ(Bypass::parse("h:70000").rules.at(0).port, std::nullopt);
  EXPECT_EQ(Bypass::parse("h:99999999999999999999").rules.at(0).port, std::nullopt);
  EXPECT_EQ(Bypass::parse("h:0000000000443").rules.at(0).port, std::optional<std::uint16_t>(443));
  EXPECT_EQ(Bypass::parse("h:0000000000443").rules.at(0).name, "h");
  EXPECT_TRUE(Bypass::parse("").rules.empty());
}

TEST(Bypass, Matches) {
  struct Case {
    const char* rules;
    const char* host;
    std::uint16_t port;
    bool match;
  };
  // A leading-dot rule matches the domain and its subdomains but not a name that merely ends in
  // it; CIDR rules match only IPv4 literals; <local> matches names without dots but not a
  // bracketed IPv6 address; names compare case-insensitively.
  const Case cases[] = {
      {".example.com", "example.com", 443, true},
      {".example.com", "a.example.com", 443, true},
      {".example.com", "badexample.com", 443, false},
      {"example.com:8443", "example.com", 8443, true},
      {"example.com:8443", "example.com", 443, false},
      {"*.corp.*", "a.corp.b", 443, true},
      {"*.corp.*", "corp.b", 443, false},
      {"a*a", "a", 443, false},  // the parts must not overlap
      {"a*b*c", "axbyc", 443, true},
      {"10.0.0.0/8", "10.2.3.4", 443, true},
      {"10.0.0.0/8", "11.2.3.4", 443, false},
      {"10.0.0.0/8", "ten.example", 443, false},
      {"0.0.0.0/0", "203.0.113.9", 443, true},
      {"0.0.0.0/0", "host.example", 443, false},
      {"192.168.1.7/32", "192.168.1.7", 443, true},
      {"<local>", "intranet", 443, true},
      {"<local>", "intranet.example", 443, false},
      {"<local>", "[fe80::1]", 443, false},
      {"*", "anything.example", 1, true},
      {"EXAMPLE.COM", "Example.Com", 443, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Bypass::parse(c.rules).matches(c.host, c.port), c.match) << c.rules << " " << c.host;
  }
}

TEST(FromEnv, UpperCaseFirstThenLowerCase) {
  // HTTPS_PROXY is blank, so https_proxy is used and normalised; HTTP_PROXY is not a valid proxy
  // URL, so http stays unset; ALL_PROXY wins over all_proxy.
  const ProxySettings s = from_env(env_of({{"HTTPS_PROXY", "  "},
                                           {"https_proxy", "proxy.local:3128"},
                                           {"HTTP_PROXY", "ftp://p:1"},
                                           {"ALL_PROXY", "socks5://s:1080"},
                                           {"all_proxy", "http://ignored"},
                                           {"no_proxy", "ignored.example"},
                                           {"NO_PROXY", ""}}));
  EXPECT_EQ(s.https, "http://proxy.local:3128");
  EXPECT_EQ(s.http, std::nullopt);
  EXPECT_EQ(s.all, "socks5://s:1080");
  // An empty NO_PROXY still wins over no_proxy.
  EXPECT_TRUE(s.bypass.rules.empty());
  // https uses its own entry, http falls back to the all entry, and a scheme such as wss gets no
  // proxy even though all is set.
  EXPECT_EQ(s.choose("https", "api.example", 443), "http://proxy.local:3128");
  EXPECT_EQ(s.choose("http", "api.example", 80), "socks5://s:1080");
  EXPECT_EQ(s.choose("wss", "api.example", 0), std::nullopt);
}

// Many desktops set only the lower-case form of the exception list.
TEST(FromEnv, EitherSpellingOfTheExceptionList) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> exceptions;
    bool direct;  // api.example bypasses the proxy
  };
  const Case cases[] = {
      {"upper case only", {{"NO_PROXY", "api.example"}}, true},
      {"lower case only", {{"no_proxy", "api.example"}}, true},
      {"lower case with a wildcard", {{"no_proxy", ".example"}}, true},
      {"both: upper case wins",
       {{"NO_PROXY", "other.example"}, {"no_proxy", "api.example"}},
       false},
      {"neither", {}, false},
  };
  // For each spelling, from_env's bypass and resolve must agree, and elsewhere.test must still use
  // the environment proxy.
  const auto automatic = client::ProxyChoice::automatic();
  // An empty system table; with https_proxy set, the environment decides anyway.
  const TableSource no_system({});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto vars = c.exceptions;
    vars["https_proxy"] = "http://env.proxy:1";
    const auto env = env_of(vars);
    EXPECT_EQ(from_env(env).bypass.matches("api.example", 443), c.direct);
    EXPECT_EQ(resolve(automatic, "https", "api.example", 443, env, &no_system),
              c.direct ? std::nullopt : std::optional<std::string>("http://env.proxy:1"));
    EXPECT_EQ(resolve(automatic, "https", "elsewhere.test", 443, env, &no_system),
              "http://env.proxy:1");
  }
}

TEST(FromMacDictionary, ReadsEntriesAndExceptions) {
  // Enable flags are numbers; an HTTP port of 0 leaves the port out of the URL and the host is
  // trimmed; SOCKS is disabled, so its host is ignored; ExcludeSimpleHostnames sets bypass.simple;
  // a text value for ProxyAutoDiscoveryEnable does not count.
  const TableSource source({{"HTTPEnable", num(1)},
                            {"HTTPProxy", text("  web.proxy  ")},
                            {"HTTPPort", num(0)},
                            {"HTTPSEnable", num(1)},
                            {"HTTPSProxy", text("secure.proxy")},
                            {"HTTPSPort", num(8443)},
                            {"SOCKSEnable", num(0)},
                            {"SOCKSProxy", text("socks.proxy")},
                            {"ExceptionsList", Value{std::vector<std::string>{"*.local", "10/8"}}},
                            {"ExcludeSimpleHostnames", num(1)},
                            {"ProxyAutoConfigEnable", num(1)},
                            {"ProxyAutoConfigURLString", text("http://wpad/x.pac")},
                            {"ProxyAutoDiscoveryEnable", text("yes")}});
  // TableSource's copy does not return nullopt, so the dereference holds here.
  const ProxySettings s = from_mac_dictionary(*source.copy());
  EXPECT_EQ(s.http, "http://web.proxy");
  EXPECT_EQ(s.https, "http://secure.proxy:8443");
  EXPECT_EQ(s.socks, std::nullopt);
  EXPECT_EQ(s.all, std::nullopt);
  EXPECT_EQ(s.pac, "http://wpad/x.pac");
  EXPECT_FALSE(s.auto_discovery);  // wrongly typed
  EXPECT_TRUE(s.bypass.simple);
  EXPECT_EQ(s.bypass.rules.size(), 2u);
  // Wrongly typed values are skipped.
  const TableSource odd({{"HTTPEnable", text("1")}, {"HTTPProxy", text("p")}});
  // An enable flag given as text does not count as on, so the result equals default settings.
  EXPECT_EQ(from_mac_dictionary(*odd.copy()), ProxySettings{});
}

TEST(Resolve, ChoosesBySource) {
  const TableSource system({{"HTTPSEnable", num(1)},
                            {"HTTPSProxy", text("sys.proxy")},
                            {"HTTPSPort", num(3128)},
                            {"ExceptionsList", Value{std::vector<std::string>{"skip.example"}}}});
  const auto automatic = client::ProxyChoice::automatic();
  // No proxy variables: the system settings decide with their own exceptions; NO_PROXY is unused.
  const auto only_no_proxy = env_of({{"NO_PROXY", "api.example"}});
  EXPECT_EQ(resolve(automatic, "https", "api.example", 443, only_no_proxy, &system),
            "http://sys.proxy:3128");
  EXPECT_EQ(resolve(automatic, "https", "skip.example", 443, only_no_proxy, &system), std::nullopt);
  // Proxy variables set: the environment decides, the system is not read.
  const auto env = env_of({{"HTTPS_PROXY", "http://env.proxy:1"}, {"NO_PROXY", "api.example"}});
  // Once a proxy variable is set, the environment and NO_PROXY decide, and the system's skip list
  // is not used.
  EXPECT_EQ(resolve(automatic, "https", "other.example", 443, env, &system), "http://env.proxy:1");
  EXPECT_EQ(resolve(automatic, "https", "api.example", 443, env, &system), std::nullopt);
  // Loopback is always direct; Direct and Explicit ignore the sources.
  for (const char* host : {"localhost", "api.localhost", "127.0.0.5", "[::1]"}) {
    EXPECT_EQ(resolve(automatic, "https", host, 443, env, &system), std::nullopt) << host;
    ProxySettings everything;
    everything.http = everything.https = everything.all = "http://p";
    EXPECT_EQ(everything.choose("https", host, 443), std::nullopt) << host;
  }
  EXPECT_EQ(resolve(client::ProxyChoice::direct(), "https", "a.example", 443, env, &system),
            std::nullopt);
  // An explicit URL is returned even for localhost, so the loopback rule applies only to automatic
  // selection.
  EXPECT_EQ(resolve(client::ProxyChoice::explicit_url("socks5://x:1"), "https", "localhost", 443,
                    env, &system),
            "socks5://x:1");
  // This system has no settings dictionary.
  EXPECT_EQ(resolve(automatic, "https", "a.example", 443, env_of({}), nullptr), std::nullopt);
}

}  // namespace
}  // namespace tessary_net::proxy
