// The system's proxy settings dictionary. This system keeps no such dictionary, so its source
// answers with none; tests feed tables through the same interface.
#pragma once

#include <optional>

#include "net/proxy/proxy.h"

namespace tessary_net::proxy {

class SystemSource {
 public:
  virtual ~SystemSource() = default;
  // A lookup over a copy of the current dictionary, or nothing when there is none.
  virtual std::optional<DictionaryLookup> copy() const = 0;
};

namespace mac {

// The source of this system: always nothing (the environment variables still apply).
const SystemSource& system();

}  // namespace mac

}  // namespace tessary_net::proxy
