// The seam through which the drive manager asks whether the drive's file system is mounted
// at a folder. Any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace brevanto {

class MountTable {
 public:
  virtual ~MountTable() = default;
  // True when a file system of type fuse.<fileSystemName> is mounted exactly at `folder`.
  virtual bool isDriveMounted(const std::filesystem::path& folder) = 0;
};

// Reads /proc/self/mountinfo. The mount point itself is never touched: a mount whose program
// died answers ENOTCONN to every look, and the table is the only safe witness.
class ProcMountTable : public MountTable {
 public:
  explicit ProcMountTable(std::string table = "/proc/self/mountinfo");
  bool isDriveMounted(const std::filesystem::path& folder) override;

  // The mount points of type fuse.<fileSystemName> in a mountinfo text (octal escapes
  // undone).
  static std::vector<std::string> driveMountPoints(const std::string& mountinfo);

 private:
  std::string table_;
};

}  // namespace brevanto
