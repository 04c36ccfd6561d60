// Paths over a Drive's id operations, as the volume would drive them: names are resolved one
// component at a time from the root, and a removed file stays (readable through its id) while
// anything holds it open, as the kernel keeps an unlinked inode until its last reference goes;
// then the item is reclaimed. For one test thread.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DriveCore/engine/Drive.h"

namespace testing_support {

class PathDrive {
 public:
  explicit PathDrive(drive::Drive& drive) : drive_(drive) {}

  // The id at a path such as "a/b/c.txt" ("" is the root). Throws DriveError ENOENT.
  drive::ItemID resolve(const std::string& path);
  std::optional<drive::ItemRecord> find(const std::string& path);

  drive::ItemRecord mkdir(const std::string& path, std::uint32_t mode = 0755);
  drive::ItemRecord create(const std::string& path, std::uint32_t mode = 0644);
  drive::ItemRecord symlink(const std::string& path, const std::string& target);
  // Removes the item; a file still open stays until its last close().
  drive::ItemRecord unlink(const std::string& path);
  // Every name in the folder, read in pages of `page` entries as the volume does.
  std::vector<std::string> list(const std::string& path, std::int64_t page = 2);

  drive::ItemID open(const std::string& path);
  void close(drive::ItemID id);

 private:
  std::pair<drive::ItemID, std::string> parentAndName(const std::string& path);

  drive::Drive& drive_;
  std::map<drive::ItemID, int> opens_;
  std::set<drive::ItemID> removedWhileOpen_;
};

}  // namespace testing_support
