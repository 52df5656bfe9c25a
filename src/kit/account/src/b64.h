// Unpadded base64url (the URL-safe alphabet of RFC 4648).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tessary_account::b64 {

// 3 bytes give 4 characters, a final 2 bytes 3 and a final byte 2; no "=" padding.
std::string url_encode(std::span<const std::uint8_t> bytes);
std::string url_encode(std::string_view bytes);

}  // namespace tessary_account::b64
