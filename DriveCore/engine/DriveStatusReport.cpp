// The engine's report to the app, built from its current state. Only reads; never throws.
#include <sstream>

#include "DriveCore/cache/ChunkCache.h"
#include "DriveCore/engine/DriveImpl.h"

namespace drive {

using detail::DriveImpl;

namespace {

// Uploads under way that the report names: the panel shows a few, and no more than a few
// files upload at once. A handed-over finish is not under way: its bytes are stored.
constexpr std::size_t kUploadsShown = 8;

StatusDate dateOf(std::int64_t nanoseconds) {
  return StatusDate(
      std::chrono::duration_cast<StatusDate::duration>(std::chrono::nanoseconds(nanoseconds)));
}

}  // namespace

bool DriveImpl::isPinned(ItemID id) {
  std::set<ItemID> pins;
  {
    Held held = hold();
    if (keeping_.pins.empty()) return false;
    pins = keeping_.pins;
  }
  return anyAncestor(id, [&](ItemID current) { return pins.count(current) != 0; });
}

DriveStatus DriveImpl::status() {
  DriveStatus report;
  auto sums = totals();
  report.usedBytes = sums.bytes;
  report.itemCount = sums.items;
  report.quotaBytes = options_.quotaBytes;
  report.cacheBytes = cache_->used();
  report.cacheLimit = cache_->budget();

  std::size_t pending;
  std::vector<std::pair<ItemID, std::pair<std::uint64_t, std::uint64_t>>> progress;
  std::optional<std::string> lastError;
  std::optional<std::int64_t> lastSnapshot;
  std::optional<std::uint64_t> changes;
  try {
    changes = catalog_->changeState().count;
  } catch (const std::exception&) {
  }
  {
    Held held = hold();
    // What an eject could not publish is what the person must hear of: the other machines
    // lack it until the next mount. Only the stopped engine's last report says it; while the
    // drive runs, changes go out in their own time.
    if (stopped_ && changes && *changes != publishing_.snapshotCount) report.unpublished = true;
    pending = uploading_.dirty.size();
    for (auto at = uploading_.progress.begin();
         at != uploading_.progress.end() && progress.size() < kUploadsShown; ++at) {
      progress.push_back(*at);
    }
    // Publishing that is off stays shown after a later upload cleared its sentence.
    lastError = health_.lastError ? health_.lastError
                : publishing_.off ? std::optional<std::string>(publishOffMessage)
                                  : std::nullopt;
    lastSnapshot = publishing_.lastSnapshot;
  }

  if (options_.trashRetention > 0) {
    try {
      auto trash = catalog_->trashTotals();
      if (trash.items != 0) {
        report.trashBytes = trash.bytes;
        report.trashItems = trash.items;
      }
    } catch (const std::exception&) {
    }
  }

  std::size_t pinCount, keepPending;
  bool keepWaiting;
  std::uint64_t rate;
  {
    Held held = hold();
    if (health_.networkDownAt) report.offline = true;
    if (health_.lowSpace) report.lowDiskSpace = true;
    if (health_.storageFullAt) report.storageFull = true;
    if (health_.signedOutAt) report.signedOut = true;
    pinCount = keeping_.pins.size();
    keepPending = keeping_.pending.size();
    keepWaiting = keeping_.waiting;
    rate = pacedRate(held);
  }
  std::uint64_t keptBytes = kept_->used();
  if (pinCount != 0 || keptBytes != 0) {
    report.keptBytes = keptBytes;
    if (keepPending != 0) report.keepingFiles = static_cast<std::int64_t>(keepPending);
    if (keepWaiting) report.keepWaitingForSpace = true;
  }
  if (rate != 0) report.uploadLimit = rate;

  std::vector<ItemRecord> candidates;
  try {
    candidates = catalog_->recentFiles(16);
  } catch (const std::exception&) {
  }
  std::vector<RecentItem> recent;
  for (const auto& record : candidates) {
    std::string path;
    try {
      path = catalog_->path(record.id);
    } catch (const std::exception&) {
      continue;
    }
    if (path.empty()) continue;
    bool hidden = false;
    std::string first;
    std::stringstream pieces(path);
    for (std::string piece; std::getline(pieces, piece, '/');) {
      if (piece.empty()) continue;
      if (first.empty()) first = piece;
      if (piece[0] == '.') hidden = true;
    }
    if (hidden || first == trashFolderName) continue;
    recent.push_back(
        {record.id, path, record.size, isPinned(record.id), record.state != ItemState::dirty});
    if (recent.size() == 4) break;
  }
  if (!recent.empty()) report.recent = std::move(recent);

  {
    Held held = hold();
    if (!publishing_.devices.empty()) report.devices = publishing_.devices;
    if (publishing_.lastHeadCheck) report.lastSync = dateOf(*publishing_.lastHeadCheck);
    if (!publishing_.conflictCopies.empty()) report.conflictCopies = publishing_.conflictCopies;
    if (!publishing_.folderChanges.empty()) report.folderChanges = publishing_.folderChanges;
  }
  report.deviceID = catalog_->deviceID();

  report.pending = static_cast<std::int64_t>(pending);
  report.lastError = lastError;
  if (lastSnapshot) report.lastSnapshot = dateOf(*lastSnapshot);
  for (const auto& [id, sizes] : progress) {
    std::string path;
    try {
      path = catalog_->path(id);
    } catch (const std::exception&) {
    }
    report.uploading.push_back({id, path, sizes.first, sizes.second});
  }
  return report;
}

}  // namespace drive
