// Which changed files an upload slot may take next: those waiting, lowest ids first, kept apart
// from the files whose upload runs or has been handed over, and from those held back until a
// known time (not quiet yet, waiting after a failure). A freed slot then costs a look at the
// first waiting files, however many wait behind them or upload beside them. Not thread-safe:
// the engine's lock covers it.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "DriveCore/catalog/CatalogRecords.h"
#include "DriveCore/common/NodeSlabs.h"

namespace drive {

class UploadQueue {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // A changed file whose upload does not run: it waits, unless it is held back (a change
  // makes no file ready sooner).
  void add(ItemID id);
  // No longer changed, or taken by an upload: neither waiting nor held.
  void remove(ItemID id);
  // Looked at and not ready: not looked at again before `until`.
  void holdUntil(ItemID id, TimePoint until);
  // The held files whose time has come wait again.
  void release(TimePoint now);
  // Every held file waits again (a flush, or the waits after failures were lifted).
  void releaseAll();

  // Up to `count` waiting files after `after` (from the first without it), lowest ids first.
  std::vector<ItemID> waiting(std::optional<ItemID> after, std::size_t count) const;
  // Whether a file waits now or a held one is due by `now`.
  bool hasWork(TimePoint now) const;
  bool isWaiting(ItemID id) const { return waiting_.count(id) != 0; }
  bool isHeld(ItemID id) const { return heldUntil_.count(id) != 0; }
  std::size_t heldCount() const { return heldUntil_.size(); }

 private:
  // Its nodes live as long as the uploads wait, so they come from slabs of their own.
  std::set<ItemID, std::less<ItemID>, NodeSlabAllocator<ItemID>> waiting_;
  std::map<ItemID, TimePoint> heldUntil_;
  std::set<std::pair<TimePoint, ItemID>> held_;  // by the time each is due
};

}  // namespace drive
