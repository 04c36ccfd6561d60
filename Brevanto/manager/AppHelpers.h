// Small helpers the whole app uses: the product's name, writing a line to standard output,
// questions about the mount point, the size of an item, sizes and bytes for people, and the
// sentence for a failed mount. No state; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DriveCore/common/Bytes.h"

namespace drive {
class Preferences;
}

namespace brevanto {

// The product's name in texts and the base of the drive folder's name: the build's
// display name when one is set, else "Drive".
std::string appDisplayName();
// The address named in the mount-failure texts.
std::string supportAddress();
// The service's web site (an absolute URL): the account server and the account's storage. The
// build's own, unless the environment names another in BREVANTO_SERVICE_SITE.
std::string serviceSite();

// Whether password links are on: the "PasswordLinks" preference when it holds a boolean, else
// true.
bool passwordLinksOn(const drive::Preferences& preferences);

// The text and a newline to standard output in one write, no prefix.
void printLine(const std::string& text);

// Nothing at the path, or a folder holding nothing but ".DS_Store" (an unreadable folder is
// not free); a file is not free.
bool isMountPointFree(const std::filesystem::path& folder);

// A file's size, or the sum of the sizes of the regular files at every depth of a folder;
// links are not followed. 0 for what cannot be read.
std::uint64_t itemSize(const std::filesystem::path& item);

// "1 byte", "<n> bytes" for 2 to 999, else decimal KB, MB, GB or TB ("0 KB" for 0).
std::string byteCountText(std::uint64_t bytes);
std::string hexString(const drive::Bytes& bytes);

// The value of the first item named `name`; none when there is none or it has no value.
std::optional<std::string> queryValue(
    const std::string& name,
    const std::vector<std::pair<std::string, std::optional<std::string>>>& items);

// The sentence for the output of a failed mount, and whether the cause is an extension the
// user has not allowed yet.
struct MountFailure {
  std::string text;
  bool needsApproval = false;
};
MountFailure mountFailureText(const std::string& output);

}  // namespace brevanto
