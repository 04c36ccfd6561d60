// The value records that rows of catalog.sqlite map to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DriveCore/common/Bytes.h"

namespace drive {

using ItemID = std::uint64_t;

enum class ItemType : std::uint8_t { file = 1, directory = 2, symlink = 3 };
// Any other raw value gives none.
std::optional<ItemType> itemTypeFromRaw(std::int64_t raw);

// clean: the stored content is current; dirty: changed here since the last upload;
// localOnly: exists only on this machine (never uploaded, never synced).
enum class ItemState : std::uint8_t { clean = 0, dirty = 1, localOnly = 2 };
std::optional<ItemState> itemStateFromRaw(std::int64_t raw);

// One `items` row. Times are nanoseconds since 1970 (UTC).
struct ItemRecord {
  ItemID id = 0;
  ItemID parent = 0;
  std::string name;
  ItemType type = ItemType::file;
  std::uint32_t mode = 0;
  std::uint32_t flags = 0;
  std::uint64_t size = 0;
  std::int64_t birthTime = 0;
  std::int64_t modifyTime = 0;
  std::int64_t changeTime = 0;
  std::int64_t accessTime = 0;
  std::optional<std::string> linkTarget;
  std::optional<Bytes> contentID;
  std::optional<Bytes> wrappedKey;
  std::uint64_t contentSize = 0;
  ItemState state = ItemState::clean;

  bool isDirectory() const { return type == ItemType::directory; }
  friend bool operator==(const ItemRecord&, const ItemRecord&) = default;
};

// One `uploads` row: an upload in progress for an item.
struct UploadSession {
  ItemID item = 0;
  Bytes contentID;
  Bytes wrappedKey;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  std::int64_t done = 0;  // pieces of the new content already stored
  friend bool operator==(const UploadSession&, const UploadSession&) = default;
};

// One `patches` row: the replacement object of one chunk of a content.
struct PatchRecord {
  Bytes contentID;
  std::int64_t chunk = 0;
  Bytes patchID;
  Bytes wrappedKey;
  std::uint64_t size = 0;
  friend bool operator==(const PatchRecord&, const PatchRecord&) = default;
};

// One `trash` row: when an item was removed and the folder path it came from.
struct TrashEntry {
  ItemID item = 0;
  std::int64_t deletedAt = 0;
  std::string origin;
  friend bool operator==(const TrashEntry&, const TrashEntry&) = default;
};

// One `garbage` row: a content to delete from the store later.
struct GarbageEntry {
  Bytes contentID;
  std::uint64_t size = 0;
  std::int64_t deletedAt = 0;
  friend bool operator==(const GarbageEntry&, const GarbageEntry&) = default;
};

// What a merge of another machine's catalog did.
struct MergeResult {
  std::int64_t added = 0;
  std::int64_t changed = 0;
  std::int64_t removed = 0;
  std::vector<std::string> conflictCopies;
  bool keptLocal = false;
  std::vector<ItemID> removedIDs;
  std::vector<ItemID> staleIDs;

  // True when nothing was added, changed or removed and no conflict copy was made.
  bool isEmpty() const {
    return added == 0 && changed == 0 && removed == 0 && conflictCopies.empty();
  }
  friend bool operator==(const MergeResult&, const MergeResult&) = default;
};

}  // namespace drive
