// HMAC-SHA256 over OpenSSL, without OpenSSL in the header. The result is key material for the
// request signer's chained keys, so it comes back in wiping memory. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "DriveCore/common/SecretBytes.h"

namespace drive {

// 32 bytes. The empty key is a real key (HMAC pads it with zeros).
SecretBytes hmacSha256(const std::uint8_t* key, std::size_t keySize, const void* data,
                       std::size_t size);

inline SecretBytes hmacSha256(const SecretBytes& key, std::string_view message) {
  return hmacSha256(key.data(), key.size(), message.data(), message.size());
}

}  // namespace drive
