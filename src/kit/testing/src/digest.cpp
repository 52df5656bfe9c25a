/*
 * Hashes the bytes with OpenSSL's one-shot SHA256 and renders the 32-byte result as lower-case
 * hex.
 */
#include "testing/digest.h"

#include <openssl/sha.h>

#include "base/text.h"

namespace tessary_testing {

std::string hex_sha256(std::string_view bytes) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), md);
  return ambervane_base::text::hex_lower(md);
}

}  // namespace tessary_testing
