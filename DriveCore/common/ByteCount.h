// Byte counts as people read them, in the file style: decimal units ("1 byte", "999 bytes",
// "1 KB", "1.5 MB", "2.25 GB").
#pragma once

#include <cstdint>
#include <string>

namespace drive {

std::string byteCountText(std::uint64_t bytes);

}  // namespace drive
