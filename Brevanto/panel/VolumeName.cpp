/*
 * Finds the label by device number: the entry whose block device has the same number as the device
 * holding the home folder gives its name, with escapes decoded.
 */
#include "Brevanto/panel/VolumeName.h"

#include <sys/stat.h>

#include <cctype>
#include <string>
#include <system_error>

namespace brevanto::panel {

namespace {

// udev writes unsafe bytes of a label as \xNN.
std::string unescapeLabel(const std::string& name) {
  std::string label;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // The length test keeps both hex digits inside the name; "My\x20Disk" becomes "My Disk", and
    // an incomplete escape is copied as it stands.
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' &&
        std::isxdigit(static_cast<unsigned char>(name[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(name[i + 3]))) {
      label += static_cast<char>(std::stoi(name.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      label += name[i];
    }
  }
  return label;
}

}  // namespace

std::string homeVolumeName(const std::filesystem::path& home, const std::filesystem::path& labels) {
  struct stat where {};
  if (::stat(home.c_str(), &where) != 0) return {};
  std::error_code error;
  // With the error code, a missing labels directory ends the loop instead of throwing.
  for (std::filesystem::directory_iterator it(labels, error), end; !error && it != end;
       it.increment(error)) {
    struct stat device {};
    // stat follows the link, so this looks at the device itself.
    if (::stat(it->path().c_str(), &device) != 0 || !S_ISBLK(device.st_mode)) continue;
    if (device.st_rdev == where.st_dev) return unescapeLabel(it->path().filename().string());
  }
  return {};
}

}  // namespace brevanto::panel
