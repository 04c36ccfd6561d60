/*
 * Turns slash-separated paths into the ids that a Drive works on. Lookups walk down through
 * find(), and resolve() makes a miss an exception. The creating calls split off the last name and
 * resolve the rest, so the parent folder must exist first. open(), close() and unlink() share a
 * count of opens per id, which decides when a removed item is reclaimed.
 */
#include "support/PathDrive.h"

#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/common/Errors.h"

namespace testing_support {

using drive::ItemID;
using drive::ItemRecord;

std::optional<ItemRecord> PathDrive::find(const std::string& path) {
  ItemID current = drive::Catalog::rootID;
  std::optional<ItemRecord> record = drive_.item(current);
  std::size_t start = 0;
  while (start < path.size()) {
    auto slash = path.find('/', start);
    auto name = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // For "a/b", the first pass looks up "a" under the root and the second looks up "b" under the
    // id of "a".
    record = drive_.lookup(current, name);
    if (!record) return std::nullopt;
    current = record->id;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return record;
}

ItemID PathDrive::resolve(const std::string& path) {
  auto record = find(path);
  if (!record) throw drive::DriveError::notFound();
  return record->id;
}

std::pair<ItemID, std::string> PathDrive::parentAndName(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return {drive::Catalog::rootID, path};
  // "a/b/c.txt" gives the id of "a/b" and "c.txt"; a missing parent throws from resolve().
  return {resolve(path.substr(0, slash)), path.substr(slash + 1)};
}

ItemRecord PathDrive::mkdir(const std::string& path, std::uint32_t mode) {
  auto [parent, name] = parentAndName(path);
  return drive_.create(parent, name, drive::ItemType::directory, mode, std::nullopt);
}

ItemRecord PathDrive::create(const std::string& path, std::uint32_t mode) {
  auto [parent, name] = parentAndName(path);
  return drive_.create(parent, name, drive::ItemType::file, mode, std::nullopt);
}

ItemRecord PathDrive::symlink(const std::string& path, const std::string& target) {
  auto [parent, name] = parentAndName(path);
  return drive_.create(parent, name, drive::ItemType::symlink, 0755, target);
}

ItemRecord PathDrive::unlink(const std::string& path) {
  // The id is taken before the removal, because opens_ and reclaim() need it afterwards.
  ItemID id = resolve(path);
  auto removed = drive_.remove(id, true);
  if (opens_.count(id)) {
    removedWhileOpen_.insert(id);
  } else {
    drive_.reclaim(id);
  }
  return removed;
}

std::vector<std::string> PathDrive::list(const std::string& path, std::int64_t page) {
  ItemID folder = resolve(path);
  std::vector<std::string> names;
  ItemID after = 0;
  for (;;) {
    auto batch = drive_.children(folder, after, page);
    for (const auto& child : batch) names.push_back(child.name);
    // A short page is the last. With pages of 2, four children take a third, empty read to end the
    // loop.
    if (static_cast<std::int64_t>(batch.size()) < page) break;
    after = batch.back().id;
  }
  return names;
}

ItemID PathDrive::open(const std::string& path) {
  ItemID id = resolve(path);
  ++opens_[id];
  return id;
}

void PathDrive::close(ItemID id) {
  auto found = opens_.find(id);
  // An id that is not open is ignored, and of two opens only the second close goes further.
  if (found == opens_.end() || --found->second > 0) return;
  opens_.erase(found);
  // The last reference went: an item removed meanwhile is reclaimed now.
  if (removedWhileOpen_.erase(id)) drive_.reclaim(id);
}

}  // namespace testing_support
