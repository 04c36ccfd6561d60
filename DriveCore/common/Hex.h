// Lower-case hexadecimal text of byte strings, two digits a byte, no separators.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DriveCore/common/Bytes.h"

namespace drive {

// Each byte as two lower-case hex digits, in order; the empty string gives the empty list.
std::vector<std::string> hexPairs(const Bytes& bytes);
std::vector<std::string> hexPairs(const std::uint8_t* data, std::size_t size);

// The pairs joined without separator: what every caller of hexPairs builds.
std::string hexString(const std::uint8_t* data, std::size_t size);
inline std::string hexString(const Bytes& bytes) { return hexString(bytes.data(), bytes.size()); }

// Reads hex digits (either case), two a byte. An odd length or a non-hex pair gives none;
// the empty text gives an empty byte string.
std::optional<Bytes> dataFromHex(std::string_view text);

}  // namespace drive
