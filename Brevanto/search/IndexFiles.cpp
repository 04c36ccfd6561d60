/*
 * Builds the stamp strings by which callers notice a changed file or catalog item, and gathers
 * catalog rows page by page. Stamps are plain text, so a change to their format makes unchanged
 * entries look changed. The catalog's stamp covers two files because SQLite in write-ahead mode
 * can leave new commits in the "-wal" file while the main file stays as it was.
 */
#include "Brevanto/search/IndexFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>

namespace brevanto::search {

const char* const kTrashFolderName = "Recently Deleted";
const char* const kSharedFolderName = "Shared with Me";

std::string itemStamp(const drive::ItemRecord& item) {
  return std::to_string(item.modifyTime) + "-" + std::to_string(item.size);
}

std::string fileStamp(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return "0.0-0";
  double seconds = static_cast<double>(info.st_mtim.tv_sec) +
                   static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
  char buffer[64];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed).ptr;
  std::string text(buffer, end);
  // Whole seconds print without a point, so 1700000000 becomes "1700000000.0".
  if (text.find('.') == std::string::npos) text += ".0";
  return text + "-" + std::to_string(info.st_size);
}

std::string catalogStamp(const std::string& catalogPath) {
  return fileStamp(catalogPath) + "/" + fileStamp(catalogPath + "-wal");
}

bool isMounted(const std::string& folder) {
  struct stat self {};
  struct stat parent {};
  if (::stat(folder.c_str(), &self) != 0) return false;
  if (::stat((folder + "/..").c_str(), &parent) != 0) return false;
  // A mount point has another device number than its parent folder.
  return self.st_dev != parent.st_dev;
}

void removeDatabase(const std::string& file) {
  for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((file + suffix).c_str());
}

CatalogWalk walkCatalog(drive::Catalog& catalog, const drive::Catalog::Filter& filter, int pages,
                        std::int64_t pageSize) {
  CatalogWalk walk;
  std::optional<drive::Catalog::PageCursor> cursor;
  for (int page = 0; page < pages; ++page) {
    drive::Catalog::Page found;
    try {
      found = catalog.findPage(filter, pageSize, cursor, std::string(kTrashFolderName));
    } catch (const std::exception&) {
      return walk;
    }
    for (auto& hit : found.hits) walk.rows.push_back(std::move(hit));
    if (!found.next) {
      walk.complete = true;
      return walk;
    }
    cursor = found.next;
  }
  // The page limit ran out with more to come: 2 pages of 4000 give at most 8000 rows, and complete
  // stays false.
  return walk;
}

}  // namespace brevanto::search
