// Placeholders of message templates: "%@" and "%d" take the next argument's text in order.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace tessary_i18n::fill {

// Each "%@" and "%d" becomes the next argument; once they are used up, further placeholders
// are dropped. Every other "%" is copied as it is, a "%" at the very end included.
std::string fill_percent(std::string_view templ, std::span<const std::string_view> args);
inline std::string fill_percent(std::string_view templ,
                                std::initializer_list<std::string_view> args) {
  return fill_percent(templ, std::span<const std::string_view>(args.begin(), args.size()));
}

}  // namespace tessary_i18n::fill
