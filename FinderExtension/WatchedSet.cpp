/*
 * Keeps a schedule of re-checks for items still "keeping". noteBadge enters an item, takeDue hands
 * it out and clears its time, and rechecked either sets the next time or drops it, so a caller
 * must follow up each item taken with rechecked. The lock covers the map only; no attribute is
 * read under it.
 */
#include "FinderExtension/WatchedSet.h"

namespace glimmark {

bool WatchedSet::noteBadge(const std::string& path, const std::string& badge) {
  if (badge != "keeping") return false;
  std::lock_guard<std::mutex> held(lock_);
  // A second note must not reset the count, or the limit on re-checks might never be reached.
  if (watching_.count(path) || watching_.size() >= kLimit) return false;
  watching_.emplace(path, Entry{0, clock_.now() + kInterval});
  return true;
}

std::vector<std::string> WatchedSet::takeDue() {
  const Clock::TimePoint now = clock_.now();
  std::lock_guard<std::mutex> held(lock_);
  std::vector<std::string> due;
  for (auto& [path, entry] : watching_) {
    if (entry.due && *entry.due <= now) {
      entry.due.reset();
      due.push_back(path);
    }
  }
  return due;
}

void WatchedSet::rechecked(const std::string& path, const std::string& badge) {
  const Clock::TimePoint now = clock_.now();
  std::lock_guard<std::mutex> held(lock_);
  auto found = watching_.find(path);
  if (found == watching_.end()) return;
  Entry& entry = found->second;
  entry.count += 1;
  // The 1200th re-check drops the item even if it is still "keeping": 1200 times 3 s is 3600 s,
  // and longer when reads are slow, since each interval starts at the result.
  if (badge == "keeping" && entry.count < kMaxRechecks) {
    entry.due = now + kInterval;
  } else {
    watching_.erase(found);
  }
}

std::optional<Clock::TimePoint> WatchedSet::nextDue() const {
  std::lock_guard<std::mutex> held(lock_);
  std::optional<Clock::TimePoint> earliest;
  // Items whose read is under way have no time and are passed over.
  for (const auto& [path, entry] : watching_)
    if (entry.due && (!earliest || *entry.due < *earliest)) earliest = entry.due;
  return earliest;
}

bool WatchedSet::contains(const std::string& path) const {
  std::lock_guard<std::mutex> held(lock_);
  return watching_.count(path) != 0;
}

std::optional<int> WatchedSet::rechecks(const std::string& path) const {
  std::lock_guard<std::mutex> held(lock_);
  auto found = watching_.find(path);
  if (found == watching_.end()) return std::nullopt;
  return found->second.count;
}

std::size_t WatchedSet::size() const {
  std::lock_guard<std::mutex> held(lock_);
  return watching_.size();
}

}  // namespace glimmark
