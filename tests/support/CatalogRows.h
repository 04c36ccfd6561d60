// Catalog files written row by row, so that a test can give several machines' copies of one
// drive (local, base, remote) exact ids, times and states, and read a catalog back as text.
// Plain helpers for one test thread.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "DriveCore/catalog/CatalogRecords.h"

namespace testing_support {

// The synced content of one catalog.
struct CatalogRows {
  std::map<drive::ItemID, drive::ItemRecord> items;
  std::map<std::pair<drive::ItemID, std::string>, drive::Bytes> xattrs;
  std::map<drive::ItemID, drive::TrashEntry> trash;

  // A drive that holds its root folder and nothing else.
  static CatalogRows withRoot();
};

// Every time of a built row.
inline constexpr std::int64_t kRowTime = 1000;

// A clean file whose content id is the bytes of `content` (and its wrapped key "key:" and the
// content); size and content size are the content's length. Mode 0644.
drive::ItemRecord fileRow(drive::ItemID id, drive::ItemID parent, std::string name,
                          const std::string& content);
// A folder, mode 0755.
drive::ItemRecord folderRow(drive::ItemID id, drive::ItemID parent, std::string name);
// A symbolic link, mode 0755, its size the target's length.
drive::ItemRecord linkRow(drive::ItemID id, drive::ItemID parent, std::string name,
                          std::string target);

// Writes a catalog file holding exactly these rows; the schema, root and meta are made by
// opening it as a Catalog first. Throws on rows the schema refuses.
void writeCatalog(const std::string& path, const CatalogRows& rows);

// One line per item but the root, sorted: the path, "/" for a folder, "=" and the content text
// for a file with content, "->" and the target for a link; then " mode=<octal>" when the mode
// is not 644 (755 for folders and links), " dirty", " local-only", " {name=value,...}" for
// extended attributes and " [trash]" for a trash row. An item whose parents do not lead to the
// root within 64 steps shows as "?/" and its name.
std::vector<std::string> describeCatalog(const std::string& path);

}  // namespace testing_support
