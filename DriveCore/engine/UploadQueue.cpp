/*
 * Keeps an id either waiting or held, not both; a held id is stored twice, by id in heldUntil_ and
 * by due time in held_, and the two must change together.
 */
#include "DriveCore/engine/UploadQueue.h"

namespace drive {

void UploadQueue::add(ItemID id) {
  if (heldUntil_.count(id) == 0) waiting_.insert(id);
}

void UploadQueue::remove(ItemID id) {
  waiting_.erase(id);
  auto held = heldUntil_.find(id);
  if (held == heldUntil_.end()) return;
  held_.erase({held->second, id});
  heldUntil_.erase(held);
}

void UploadQueue::holdUntil(ItemID id, TimePoint until) {
  waiting_.erase(id);
  auto [held, fresh] = heldUntil_.try_emplace(id, until);
  if (!fresh) {
    // The old pair can only be found by its old time, so it goes before that time is overwritten;
    // left behind, it would make release act on an outdated time.
    held_.erase({held->second, id});
    held->second = until;
  }
  held_.insert({until, id});
}

void UploadQueue::release(TimePoint now) {
  while (!held_.empty() && held_.begin()->first <= now) {
    // Copied, because the erase below destroys the element it comes from.
    const ItemID id = held_.begin()->second;
    held_.erase(held_.begin());
    heldUntil_.erase(id);
    waiting_.insert(id);
  }
}

void UploadQueue::releaseAll() {
  for (const auto& [id, until] : heldUntil_) waiting_.insert(id);
  heldUntil_.clear();
  held_.clear();
}

std::vector<ItemID> UploadQueue::waiting(std::optional<ItemID> after, std::size_t count) const {
  std::vector<ItemID> found;
  // Starts past the given id even when that id has left the set meanwhile.
  auto at = after ? waiting_.upper_bound(*after) : waiting_.begin();
  for (; at != waiting_.end() && found.size() < count; ++at) found.push_back(*at);
  return found;
}

bool UploadQueue::hasWork(TimePoint now) const {
  return !waiting_.empty() || (!held_.empty() && held_.begin()->first <= now);
}

}  // namespace drive
