// The items whose badge was "keeping" when last looked at, each with the re-checks done so far
// and when the next one is due. Bounded: at most kLimit items, each re-checked every
// kInterval, at most kMaxRechecks times. Owned by FinderSync; its own lock guards it, so the
// owner's thread and the reading worker may both call it.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "FinderExtension/Clock.h"

namespace glimmark {

class WatchedSet {
 public:
  static constexpr std::size_t kLimit = 500;
  static constexpr int kMaxRechecks = 1200;  // about an hour
  static constexpr std::chrono::seconds kInterval{3};

  explicit WatchedSet(const Clock& clock) : clock_(clock) {}

  // After a badge was read: a "keeping" item enters with no re-checks done and its first one
  // due a kInterval from now, unless it is already in (its chain runs already) or the set is
  // full (it keeps its badge without re-checks). Whether it entered.
  bool noteBadge(const std::string& path, const std::string& badge);

  // The items whose re-check is due now, in path order; each is taken out of the schedule until
  // rechecked() says how its read went, so that a slow read never starts a second one.
  std::vector<std::string> takeDue();
  // A re-check's read of `path` gave `badge`: still "keeping" and fewer than kMaxRechecks done,
  // the next is due a kInterval from now; otherwise the item leaves. An item that left in the
  // meantime stays out.
  void rechecked(const std::string& path, const std::string& badge);

  // When the earliest scheduled re-check is due; none when nothing waits.
  std::optional<Clock::TimePoint> nextDue() const;
  bool contains(const std::string& path) const;
  // Re-checks done for `path`; none when it is not watched.
  std::optional<int> rechecks(const std::string& path) const;
  std::size_t size() const;

 private:
  struct Entry {
    int count = 0;
    std::optional<Clock::TimePoint> due;  // none while its read is under way
  };

  const Clock& clock_;
  mutable std::mutex lock_;
  std::map<std::string, Entry> watching_;  // guarded by lock_
};

}  // namespace glimmark
