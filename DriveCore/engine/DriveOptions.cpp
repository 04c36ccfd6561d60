/*
 * Supplies the one default that is looked up at run time, the host name.
 */
#include "DriveCore/engine/DriveOptions.h"

#include <unistd.h>

#include <climits>

namespace drive {

DriveOptions::DriveOptions() : deviceName(defaultDeviceName()) {}

std::string defaultDeviceName() {
  // The last byte stays zero, so even a truncated name is terminated.
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "Computer";
  return name;
}

}  // namespace drive
