/*
 * Builds a closure that owns its mount point and check, so each call asks afresh; an empty check
 * counts as not mounted.
 */
#include "DriveCore/sharing/RequestsFolder.h"

namespace drive {

std::function<std::optional<std::string>()> requestsFolderWhileMounted(
    std::string mountPoint, std::function<bool(const std::string&)> isMounted) {
  return [mountPoint = std::move(mountPoint),
          isMounted = std::move(isMounted)]() -> std::optional<std::string> {
    if (!isMounted || !isMounted(mountPoint)) return std::nullopt;
    return mountPoint + "/Requests";
  };
}

}  // namespace drive
