// Which mounted file systems are drives, and where an item lies among them. Reads the mount
// table afresh on every call (nothing is cached); any thread may call.
#pragma once

#include <string>
#include <vector>

namespace glimmark {

// The file-system type of a mounted drive, as the kernel lists a FUSE subtype.
inline constexpr const char* kDriveType = "fuse.orvanefs";

// The mount points of the mounted drives, in the order the system lists them; empty when the
// mount table cannot be read.
std::vector<std::string> driveVolumes();
// The same from the text of a mountinfo table (mount points unescaped).
std::vector<std::string> driveVolumesIn(const std::string& mountinfo);

// `path` with ".", ".." and repeated or trailing slashes taken out, without looking at the
// disk (a symbolic link stays as it is).
std::string standardized(const std::string& path);
// Whether `path` is one of `volumes` or lies inside one (both standardised).
bool isOnDrive(const std::string& path, const std::vector<std::string>& volumes);
// Whether `path` is the root of one of `volumes`.
bool isDriveRoot(const std::string& path, const std::vector<std::string>& volumes);

}  // namespace glimmark
