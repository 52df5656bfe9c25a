/*
 * Tests that misusing Expected, by taking a value from an error or an error from a value, throws
 * BadExpectedAccess. Its text must start with "Expected<", name the template arguments and end
 * with the call, and correct use must throw nothing. Each misuse runs in a lambda through
 * misuse_text, so one table covers the const, moved and void forms.
 */
#include "base/expected.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace ambervane_base {
namespace {

// Reading and Fault are distinct named types so that their names can be searched for in the
// message.
struct Reading {
  int n = 0;
};
struct Fault {
  int code = 0;
};

using Result = Expected<Reading, Fault>;

// The text of the misuse `call` makes, or "no misuse".
std::string misuse_text(const std::function<void()>& call) {
  // Only BadExpectedAccess is caught; any other exception escapes and fails the test.
  try {
    call();
  } catch (const BadExpectedAccess& e) {
    return e.what();
  }
  return "no misuse";
}

// Taking what is not there fails the same way in every build, naming the call and the types.
TEST(Expected, MisuseThrowsATextNamingTheCallAndTheTypes) {
  Result error = unexpected(Fault{7});
  const Result const_error = unexpected(Fault{7});
  Result value = Reading{3};
  Expected<void, Fault> void_error = unexpected(Fault{1});
  Expected<void, Fault> void_value;

  struct Case {
    const char* what;
    std::function<void()> call;
    std::string text;  // the part after the type names
  };
  const Case cases[] = {
      {"value() on an error", [&] { (void)error.value(); }, "value() called on an error"},
      {"const value() on an error", [&] { (void)const_error.value(); },
       "value() called on an error"},
      {"moved value() on an error", [&] { (void)std::move(error).value(); },
       "value() called on an error"},
      {"operator* on an error", [&] { (void)*error; }, "operator* called on an error"},
      {"const operator* on an error", [&] { (void)*const_error; }, "operator* called on an error"},
      {"operator-> on an error", [&] { (void)error->n; }, "operator-> called on an error"},
      {"error() on a value", [&] { (void)value.error(); }, "error() called on a value"},
      {"moved error() on a value", [&] { (void)std::move(value).error(); },
       "error() called on a value"},
      {"void value() on an error", [&] { void_error.value(); }, "value() called on an error"},
      {"void error() on a value", [&] { (void)void_value.error(); }, "error() called on a value"},
  };
  // SCOPED_TRACE labels any failure with its case, and the ASSERT skips the remaining checks for a
  // case whose text lacks the prefix.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = misuse_text(c.call);
    ASSERT_TRUE(text.starts_with("Expected<")) << text;
    EXPECT_TRUE(text.ends_with(">::" + c.text)) << text;
    EXPECT_NE(text.find("Fault"), std::string::npos) << text;
  }
  EXPECT_NE(misuse_text([&] { (void)*error; }).find("Reading, "), std::string::npos);
  EXPECT_NE(misuse_text([&] { void_error.value(); }).find("Expected<void, "), std::string::npos);
  // "Expected<int," is exactly 13 characters, so the first argument's name must follow the bracket
  // directly, even for a built-in type.
  EXPECT_EQ(misuse_text([] {
              (void)Expected<int, std::string>(unexpected(std::string("e"))).value();
            }).substr(0, 13),
            "Expected<int,");

  // Proper use is untouched.
  EXPECT_EQ(misuse_text([&] { EXPECT_EQ(value->n, 3); }), "no misuse");
  EXPECT_EQ(error.error().code, 7);
  // A void Expected holding a value must not throw here; an exception would escape and fail the
  // test.
  void_value.value();
}

}  // namespace
}  // namespace ambervane_base
