/*
 * Provides this system's settings source, whose copy always returns nothing, as one instance
 * created on first use.
 */
#include "net/proxy/mac.h"

namespace tessary_net::proxy::mac {

namespace {

class NoDictionary final : public SystemSource {
 public:
  std::optional<DictionaryLookup> copy() const override { return std::nullopt; }
};

}  // namespace

const SystemSource& system() {
  static const auto* source = new NoDictionary();
  return *source;
}

}  // namespace tessary_net::proxy::mac
