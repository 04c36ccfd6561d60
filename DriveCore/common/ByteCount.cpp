/*
 * Scales a count by thousands up to TB, rounds it with more decimals for larger units and trims
 * trailing zeros: 1500000 becomes 1500, then 1.5, "1.5 MB".
 */
#include "DriveCore/common/ByteCount.h"

#include <cstdio>

namespace drive {

std::string byteCountText(std::uint64_t bytes) {
  if (bytes == 1) return "1 byte";
  if (bytes >= 2 && bytes <= 999) return std::to_string(bytes) + " bytes";
  static const char* units[] = {"KB", "MB", "GB", "TB"};
  static const int decimals[] = {0, 1, 2, 2};
  double value = static_cast<double>(bytes) / 1000.0;
  int unit = 0;
  // The limit is 999.5 because 999500 bytes would otherwise round to "1000 KB" instead of "1 MB".
  while (unit < 3 && value >= 999.5) {
    value /= 1000.0;
    ++unit;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals[unit], value);
  std::string number = text;
  if (number.find('.') != std::string::npos) {
    while (number.back() == '0') number.pop_back();
    if (number.back() == '.') number.pop_back();
  }
  return number + " " + units[unit];
}

}  // namespace drive
