// Any bytes as update-offer.json: an offer that reads must write out and read again to the same
// offer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tessary_update::check::Offer;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto offer = Offer::from_text(text, {});
  if (!offer) return 0;
  const auto again = Offer::from_text(offer->to_text(), {});
  if (!again || !(*again == *offer)) std::abort();
  (void)offer->changelog(tessary_update::text::Language::English);
  return 0;
}
