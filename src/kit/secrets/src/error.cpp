/*
 * Renders an Error as its one debug text, adding detail only for Invalid and Platform.
 */
#include "secrets/error.h"

#include "base/text.h"

namespace tessary_secrets::error {

std::string Error::debug() const {
  switch (kind) {
    case Kind::Denied:
      return "Denied";
    case Kind::Locked:
      return "Locked";
    case Kind::Invalid:
      return "Invalid(" + ambervane_base::text::quoted(invalid) + ")";
    case Kind::Platform:
      return "Platform(" + std::to_string(status) + ")";
    case Kind::Unsupported:
      return "Unsupported";
  }
  // Reached only when kind holds a value outside the enum.
  return {};
}

}  // namespace tessary_secrets::error
