/*
 * Takes 16 random bytes from OpenSSL, sets the version and variant bits and writes them as hex.
 */
#include "DriveCore/common/Uuid.h"

#include <openssl/rand.h>

#include <cstdint>
#include <stdexcept>

namespace drive {

std::string newUUIDString() {
  std::uint8_t bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no secure random source");
  bytes[6] = (bytes[6] & 0x0f) | 0x40;  // version 4
  bytes[8] = (bytes[8] & 0x3f) | 0x80;  // RFC 4122 variant
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Dashes go before bytes 4, 6, 8 and 10, which gives groups of 8-4-4-4-12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0f];
  }
  return text;
}

}  // namespace drive
