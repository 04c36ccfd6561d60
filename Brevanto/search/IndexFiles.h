// What the two index databases share: the item and file stamps that say whether something
// changed, the test that the drive is really mounted, the removal of a database with its
// side files, and the paged walk of the catalog. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DriveCore/catalog/Catalog.h"

namespace brevanto::search {

// "<modifyTime>-<size>" of a catalog item.
std::string itemStamp(const drive::ItemRecord& item);
// "<modification seconds since 1970, with a fraction>-<size>"; "0.0-0" when unreadable.
std::string fileStamp(const std::string& path);
// The file stamps of the catalog and of its write-ahead log, joined by "/".
std::string catalogStamp(const std::string& catalogPath);
// Whether a file system other than its parent's is mounted on the folder.
bool isMounted(const std::string& folder);
// Deletes the file and its "-wal" and "-shm" companions, ignoring every error.
void removeDatabase(const std::string& file);

// The rows of a catalog walk, newest first, and whether the walk reached the end.
struct CatalogWalk {
  std::vector<drive::Catalog::Hit> rows;
  bool complete = false;
};
// Pages of `pageSize` rows of the filter, at most `pages` of them, leaving out the bin. A
// page that fails ends the walk incomplete: what was not gathered must not count as deleted.
CatalogWalk walkCatalog(drive::Catalog& catalog, const drive::Catalog::Filter& filter, int pages,
                        std::int64_t pageSize = 4000);

// The name of the bin folder at the top of the drive, and of the folder of others' shares.
extern const char* const kTrashFolderName;
extern const char* const kSharedFolderName;

}  // namespace brevanto::search
