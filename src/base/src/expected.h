// A small result type in the shape of std::expected (which this toolchain's C++20 mode lacks):
// a value, or an error value. Errors are values everywhere in this code base; nothing throws.
// Taking the value of an error (or the error of a value) is a programming fault: in every build
// it throws BadExpectedAccess, whose text names the call and the type, so that it ends the thread
// as a panic with that text in the crash record.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace ambervane_base {

// The misuse of an Expected: value() or operator* on an error, error() on a value.
class BadExpectedAccess : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

namespace expected_detail {

// The name of a type as the compiler spells it, from the function's own signature.
template <class T>
std::string_view type_name() {
  std::string_view p = __PRETTY_FUNCTION__;
  const auto at = p.find("T = ");
  if (at == std::string_view::npos) return "?";
  p.remove_prefix(at + 4);
  // g++ ends the type at "; " (more template facts follow) or at the closing bracket.
  std::size_t depth = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '<' || c == '(' || c == '[') ++depth;
    if ((c == '>' || c == ')' || c == ']') && depth > 0) {
      --depth;
      continue;
    }
    if (depth == 0 && (c == ';' || c == ']')) return p.substr(0, i);
  }
  return p;
}

template <class T, class E>
[[noreturn, gnu::cold, gnu::noinline]] void misuse(std::string_view call, bool is_error) {
  std::string text = "Expected<";
  text += type_name<T>();
  text += ", ";
  text += type_name<E>();
  text += ">::";
  text += call;
  text += is_error ? " called on an error" : " called on a value";
  throw BadExpectedAccess(text);
}

}  // namespace expected_detail

template <class E>
class Unexpected {
 public:
  explicit Unexpected(E e) : error_(std::move(e)) {}
  const E& error() const& { return error_; }
  E& error() & { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_;
};

template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& e) {
  return Unexpected<std::decay_t<E>>(std::forward<E>(e));
}

template <class T, class E>
class Expected {
 public:
  using value_type = T;
  using error_type = E;

  Expected() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}
  Expected(const T& v) : v_(std::in_place_index<0>, v) {}
  Expected(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
  template <class U>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Expected> &&
           !std::is_same_v<std::decay_t<U>, T>) Expected(U&& v)
      : v_(std::in_place_index<0>, T(std::forward<U>(v))) {}
  template <class G>
  Expected(const Unexpected<G>& u) : v_(std::in_place_index<1>, E(u.error())) {}
  template <class G>
  Expected(Unexpected<G>&& u) : v_(std::in_place_index<1>, E(std::move(u).error())) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & {
    if (!has_value()) expected_detail::misuse<T, E>("value()", true);
    return *std::get_if<0>(&v_);
  }
  const T& value() const& {
    if (!has_value()) expected_detail::misuse<T, E>("value()", true);
    return *std::get_if<0>(&v_);
  }
  T&& value() && {
    if (!has_value()) expected_detail::misuse<T, E>("value()", true);
    return std::move(*std::get_if<0>(&v_));
  }
  E& error() & {
    if (has_value()) expected_detail::misuse<T, E>("error()", false);
    return *std::get_if<1>(&v_);
  }
  const E& error() const& {
    if (has_value()) expected_detail::misuse<T, E>("error()", false);
    return *std::get_if<1>(&v_);
  }
  E&& error() && {
    if (has_value()) expected_detail::misuse<T, E>("error()", false);
    return std::move(*std::get_if<1>(&v_));
  }

  T& operator*() & {
    if (!has_value()) expected_detail::misuse<T, E>("operator*", true);
    return *std::get_if<0>(&v_);
  }
  const T& operator*() const& {
    if (!has_value()) expected_detail::misuse<T, E>("operator*", true);
    return *std::get_if<0>(&v_);
  }
  T&& operator*() && {
    if (!has_value()) expected_detail::misuse<T, E>("operator*", true);
    return std::move(*std::get_if<0>(&v_));
  }
  T* operator->() {
    if (!has_value()) expected_detail::misuse<T, E>("operator->", true);
    return std::get_if<0>(&v_);
  }
  const T* operator->() const {
    if (!has_value()) expected_detail::misuse<T, E>("operator->", true);
    return std::get_if<0>(&v_);
  }

  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(fallback));
  }

  bool operator==(const Expected& other) const = default;

 private:
  std::variant<T, E> v_;
};

template <class E>
class Expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Expected() = default;
  template <class G>
  Expected(const Unexpected<G>& u) : error_(E(u.error())), ok_(false) {}
  template <class G>
  Expected(Unexpected<G>&& u) : error_(E(std::move(u).error())), ok_(false) {}

  bool has_value() const { return ok_; }
  explicit operator bool() const { return ok_; }
  void value() const {
    if (!ok_) expected_detail::misuse<void, E>("value()", true);
  }
  const E& error() const& {
    if (ok_) expected_detail::misuse<void, E>("error()", false);
    return error_;
  }
  E&& error() && {
    if (ok_) expected_detail::misuse<void, E>("error()", false);
    return std::move(error_);
  }

  bool operator==(const Expected& other) const = default;

 private:
  E error_{};
  bool ok_ = true;
};

}  // namespace ambervane_base
