// Overflow-safe arithmetic for values that come from outside (files, answers, child processes):
// results clamp to the type's range instead of wrapping.
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

namespace ambervane_base::sat {

template <class T>
requires std::is_integral_v<T>
constexpr T add(T a, T b) {
  T out{};
  if (!__builtin_add_overflow(a, b, &out)) return out;
  if constexpr (std::is_signed_v<T>) {
    return b > 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
  } else {
    return std::numeric_limits<T>::max();
  }
}

template <class T>
requires std::is_integral_v<T>
constexpr T sub(T a, T b) {
  T out{};
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  if constexpr (std::is_signed_v<T>) {
    return b < 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
  } else {
    return T{0};
  }
}

template <class T>
requires std::is_integral_v<T>
constexpr T mul(T a, T b) {
  T out{};
  if (!__builtin_mul_overflow(a, b, &out)) return out;
  if constexpr (std::is_signed_v<T>) {
    return ((a < 0) != (b < 0)) ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  } else {
    return std::numeric_limits<T>::max();
  }
}

// Narrows to a smaller integer type, clamping to its range.
template <class To, class From>
requires std::is_integral_v<To> && std::is_integral_v<From>
constexpr To clamp_to(From v) {
  if (std::cmp_less(v, std::numeric_limits<To>::min())) return std::numeric_limits<To>::min();
  if (std::cmp_greater(v, std::numeric_limits<To>::max())) return std::numeric_limits<To>::max();
  return static_cast<To>(v);
}

// A finite double to int64, clamped; NaN gives 0.
constexpr std::int64_t clamp_i64(double v) {
  if (!(v == v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

}  // namespace ambervane_base::sat
