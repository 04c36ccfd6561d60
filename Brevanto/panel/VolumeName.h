// The name of the volume that holds the home folder, as the panel's storage card names it: the
// file-system label of the block device the home folder lives on. Any thread.
#pragma once

#include <filesystem>
#include <string>

namespace brevanto::panel {

// The label of the device holding `home`, found among the links of `labels` (udev's
// /dev/disk/by-label, whose names escape bytes as \xNN); empty when none points at it (a
// network, overlay or unlabelled file system).
std::string homeVolumeName(const std::filesystem::path& home,
                           const std::filesystem::path& labels = "/dev/disk/by-label");

}  // namespace brevanto::panel
