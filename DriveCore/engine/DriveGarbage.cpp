// Garbage collection: deletes the store objects of contents that nothing references any more,
// a few at a time, the catalog row last so that a cut-off run is simply done again.
#include <fcntl.h>

#include <algorithm>

#include "DriveCore/cache/ChunkCache.h"
#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/engine/DriveImpl.h"
#include "DriveCore/keys/ChunkCipher.h"
#include "DriveCore/platform/Clock.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/platform/UniqueFd.h"
#include "DriveCore/stores/BlobStore.h"

namespace drive {

using detail::DriveImpl;

namespace {

constexpr std::int64_t kRowsPerRun = 32;
constexpr std::size_t kKeysPerDelete = 1000;
// Garbage that another machine has not been seen to follow is kept this long (as long as
// "Recently Deleted" keeps files): long enough for a machine that is switched off for a while.
constexpr std::int64_t kUnconfirmedRetention = 30LL * 86400 * 1000000000;

void deleteInBatches(BlobStore& store, const std::vector<std::string>& keys) {
  for (std::size_t start = 0; start < keys.size(); start += kKeysPerDelete) {
    auto end = std::min(keys.size(), start + kKeysPerDelete);
    store.deleteMany(std::vector<std::string>(keys.begin() + static_cast<std::ptrdiff_t>(start),
                                              keys.begin() + static_cast<std::ptrdiff_t>(end)));
  }
}

}  // namespace

void DriveImpl::noteContentCollected(const Held& held, const Bytes& contentID) {
  reads_.refCache.erase(contentID);
  if (health_.storageFullAt) clearRetryWaits(held);
}

void DriveImpl::collectGarbage() noexcept {
  try {
    std::int64_t now = clock_->wallNanoseconds();
    std::int64_t cutoff = now - static_cast<std::int64_t>(options_.garbageRetention * 1e9) + 1;
    {
      Held held = hold();
      cutoff = std::min(cutoff, publishing_.snapshotTakenAt);
      const std::uint64_t self = catalog_->deviceID();
      std::optional<std::int64_t> confirmed;
      for (const auto& device : publishing_.devices) {
        if (device.id == self) continue;
        auto found = publishing_.confirmedBy.find(device.id);
        std::int64_t value = found == publishing_.confirmedBy.end() ? 0 : found->second;
        confirmed = confirmed ? std::min(*confirmed, value) : value;
      }
      if (confirmed) cutoff = std::min(cutoff, std::max(*confirmed, now - kUnconfirmedRetention));
    }
    if (cutoff <= 0) return;
    auto rows = catalog_->garbage(cutoff, kRowsPerRun);
    if (rows.empty()) return;
    // The catalog commits with synchronous=NORMAL: its newest commits sit in the log unsynced
    // and could roll back on a power cut, bringing back references to what is deleted here.
    syncCatalog();
    for (const auto& row : rows) {
      if (catalog_->contentIsReferenced(row.contentID)) {
        catalog_->removeGarbage(row.contentID);
        continue;
      }
      auto extent = catalog_->streamExtent(row.contentID);
      std::uint64_t pieces = ChunkCipher::chunkCount(row.size);
      if (extent) pieces = std::max<std::uint64_t>(pieces, static_cast<std::uint64_t>(*extent));
      std::vector<std::string> keys;
      keys.reserve(pieces);
      for (std::uint64_t i = 0; i < pieces; ++i) keys.push_back(chunkKey(row.contentID, i));
      deleteInBatches(*store_, keys);
      if (extent) {
        auto patches = catalog_->patches(row.contentID);
        std::vector<std::string> patchKeys;
        for (const auto& patch : patches) patchKeys.push_back(chunkKey(patch.patchID, 0));
        deleteInBatches(*store_, patchKeys);
        for (const auto& patch : patches) {
          cache_->remove(patch.patchID);
          kept_->remove(patch.patchID);
        }
        catalog_->removeStream(row.contentID);
      }
      cache_->remove(row.contentID);
      kept_->remove(row.contentID);
      {
        Held held = hold();
        noteContentCollected(held, row.contentID);
      }
      catalog_->removeGarbage(row.contentID);
    }
  } catch (const std::exception&) {
    // Rows stay in the list; the next full job deletes the same keys again.
  }
}

}  // namespace drive
