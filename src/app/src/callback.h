// What the browser's request to the sign-in's loopback listener asks for: its request line read
// for the path "/callback" and the query values state, error and code.
#pragma once

#include <string>
#include <string_view>

namespace ambervane::login {

// What the browser's request to the loopback listener asks for.
struct Callback {
  enum class Kind { Other, Error, NoCode, Code };
  Kind kind = Kind::Other;
  std::string value;  // the error value or the code
};

// Judges a request head: Other for any path but "/callback" or a state other than `state`.
Callback judge(std::string_view head, std::string_view state);

}  // namespace ambervane::login
