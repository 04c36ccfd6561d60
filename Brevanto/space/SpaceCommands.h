// The two launch commands of the space features, without windows: "--disk-map" prints the
// disk report of the home's disk, "--free-up" frees the named kinds of the space scan and
// prints what happened. Plain C++; they run on the caller's thread and print through `print`.
#pragma once

#include <functional>
#include <string>

#include "DriveCore/space/DiskMapper.h"
#include "DriveCore/space/SpaceCleaner.h"

namespace brevanto {

using PrintLine = std::function<void(const std::string& line)>;

// "12.3 GB": decimal gigabytes, one decimal.
std::string gigabyteText(std::uint64_t bytes);

// Prints the progress as it comes, then the report.
void runDiskMap(drive::DiskMapOptions options, const PrintLine& print);

// `kinds`: the value of --free-up. Answers whether every named kind was freed without a failure.
bool runFreeUp(const std::string& kinds, const drive::SpaceScanOptions& scan, drive::SpaceCleaner& cleaner,
               const PrintLine& print);

// The options both commands use for this user: the home, the drive's mount point left out.
drive::DiskMapOptions diskMapOptionsFor(const std::string& home, const std::string& mountPoint);
drive::SpaceScanOptions spaceScanOptionsFor(const std::string& home, const std::string& mountPoint);

}  // namespace brevanto
