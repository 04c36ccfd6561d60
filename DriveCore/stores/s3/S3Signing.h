// The building blocks of AWS Signature Version 4 as the S3 store uses them.
#pragma once

#include <string>
#include <string_view>

#include "DriveCore/common/Bytes.h"

namespace drive {

// Percent-encoding over the UTF-8 bytes: A-Z, a-z, 0-9 and "-_.~" stay, "/" stays when
// keepSlash is set, every other byte becomes %XX with upper-case hex digits.
std::string uriEncode(std::string_view text, bool keepSlash);

// Lower-case hex SHA-256 of the bytes (64 characters).
std::string sha256Hex(const Bytes& data);
std::string sha256Hex(std::string_view text);

}  // namespace drive
