// Where files sent into requests are filed: "Requests" in the mounted drive, and only while
// the drive's file system is mounted there. Unmounted, the mount point is a plain empty
// folder of this computer: files written there would never reach the drive, and the next
// mount would hide them.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace drive {

// A function for ShareEngine::setRequestsFolder: <mountPoint>/Requests while
// `isMounted(mountPoint)` holds, none otherwise. Asked at every collection run.
std::function<std::optional<std::string>()> requestsFolderWhileMounted(
    std::string mountPoint, std::function<bool(const std::string&)> isMounted);

}  // namespace drive
