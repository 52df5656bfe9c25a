/*
 * Checks base64url against known vectors and every tail length, and the challenge of a fixed
 * verifier. Also checks how random_bytes splits its requests and reports a failing source, and the
 * shape of values from the system source. The percent-encoding, decoding and query lookup rules
 * are checked case by case.
 */
#include "account/pkce.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "account/b64.h"

namespace tessary_account {
namespace {

// Builds a string from byte values, each cast to char, so a test input can hold any byte including
// zero.
std::string bytes(std::initializer_list<unsigned> values) {
  std::string out;
  for (const unsigned v : values) out += static_cast<char>(v);
  return out;
}

TEST(B64, UrlEncode) {
  struct Case {
    std::string in;
    const char* out;
  } cases[] = {
      {"", ""},
      {bytes({0xFF}), "_w"},
      {bytes({0xFB, 0xFF, 0xBF}), "-_-_"},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {"fooba", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy"},
      {std::string(32, '\0'), "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
  };
  // The 32 zero bytes give a verifier's length of 43 characters, all "A".
  for (const auto& c : cases) EXPECT_EQ(b64::url_encode(c.in), c.out);
}

TEST(Pkce, ChallengeOfTheRfcExample) {
  EXPECT_EQ(pkce::challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // The empty verifier still hashes to a full 32-byte digest, so the length stays 43.
  EXPECT_EQ(pkce::challenge("").size(), 43u);
}

TEST(Pkce, RandomBytesAskInPiecesOf256) {
  std::vector<std::size_t> calls;
  const pkce::Entropy recording = [&calls](void* buffer, std::size_t length) {
    calls.push_back(length);
    // Each call fills its piece with its own call number, which lets the checks below see where
    // one piece ends.
    std::memset(buffer, static_cast<int>(calls.size()), length);
    return 0;
  };
  const auto out = pkce::random_bytes(300, recording);
  // 300 bytes need one full piece of 256 and a rest of 44.
  EXPECT_EQ(calls, (std::vector<std::size_t>{256, 44}));
  ASSERT_EQ(out.size(), 300u);
  EXPECT_EQ(out[255], 1);
  EXPECT_EQ(out[256], 2);  // the second call fills on from where the first stopped

  calls.clear();
  EXPECT_TRUE(pkce::random_bytes(0, recording).empty());
  // Asking for zero bytes makes no call to the source at all.
  EXPECT_TRUE(calls.empty());

  calls.clear();
  EXPECT_EQ(pkce::random_bytes(512, recording).size(), 512u);
  // An exact multiple of 256 leaves no short last piece.
  EXPECT_EQ(calls, (std::vector<std::size_t>{256, 256}));
}

TEST(Pkce, FailingSourcePanics) {
  const pkce::Entropy failing = [](void*, std::size_t) { return -1; };
  try {
    pkce::random_bytes(8, failing);
    // Reaching this line means random_bytes returned instead of throwing.
    FAIL() << "no panic";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "the operating system's random generator");
  }
}

TEST(Pkce, SystemValues) {
  const auto a = pkce::verifier();
  const auto b = pkce::verifier();
  EXPECT_EQ(a.size(), 43u);
  // Two verifiers drawn from the system source are expected to differ.
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  // 1000 bytes span several 256-byte pieces of the real source: 256, 256, 256 and 232.
  EXPECT_EQ(pkce::random_bytes(1000).size(), 1000u);
}

TEST(Pkce, PercentEncode) {
  EXPECT_EQ(pkce::percent_encode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(pkce::percent_encode("a b/c"), "a%20b%2Fc");
  EXPECT_EQ(pkce::percent_encode("é+&=%"), "%C3%A9%2B%26%3D%25");
  EXPECT_EQ(pkce::percent_encode(bytes({0x00, 0xFF})), "%00%FF");
  EXPECT_EQ(pkce::percent_encode("http://localhost:8/callback"),
            "http%3A%2F%2Flocalhost%3A8%2Fcallback");
}

TEST(Pkce, PercentDecode) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"a%2", "a%2"},
      {"a%zz", "a%zz"},
      {"%41+%42", "A B"},
      {"%", "%"},
      {"%%41", "%A"},
      {"%4", "%4"},
      {"%c3%A9", "é"},
      {"%2B", "+"},
      {"plain", "plain"},
      {"", ""},
      // Invalid UTF-8 becomes U+FFFD, one for each maximal invalid piece.
      {"%FF", "\uFFFD"},
      {"a%C3", "a\uFFFD"},
      {"%E2%82", "\uFFFD"},
      {"%E2%82A", "\uFFFDA"},
      {"%ED%A0%80", "\uFFFD\uFFFD\uFFFD"},
      {"%C0%AF", "\uFFFD\uFFFD"},
      {"%F4%90%80%80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"%F0%9F%98%80", "\U0001F600"},
      {bytes({0xE2, 0x82, 0xAC}), "€"},
  };
  // Each failing case prints its input, since several expected outputs look alike.
  for (const auto& c : cases) EXPECT_EQ(pkce::percent_decode(c.in), c.out) << c.in;
}

TEST(Pkce, QueryValue) {
  struct Case {
    const char* query;
    const char* key;
    std::optional<std::string> value;
  } cases[] = {
      {"code=x&state=y%20z", "state", "y z"},
      {"code=x&state=y%20z", "code", "x"},
      {"state=1&state=2", "state", "1"},
      {"flag", "flag", ""},
      {"flag&x=1", "x", "1"},
      {"", "state", std::nullopt},
      {"", "", std::nullopt},
      {"code=x", "Code", std::nullopt},
      {"st%61te=a=b", "state", "a=b"},
      {"&&code=1", "code", "1"},
      {"a+b=c+d", "a b", "c d"},
      {"code=", "code", ""},
      {"=v", "", "v"},
  };
  // The cases cover a repeated key (the first wins), a bare key, case-sensitive keys, encoded
  // keys, a value that holds "=", and the empty key.
  for (const auto& c : cases) {
    EXPECT_EQ(pkce::query_value(c.query, c.key), c.value) << c.query << " / " << c.key;
  }
}

}  // namespace
}  // namespace tessary_account
