// The badges of a file manager's view of the drives: reads an item's "kept" attribute on a
// worker thread, answers its badge on the owner's thread, and keeps re-checking items that are
// coming down until they are kept, stop being kept or an hour has passed. Made once by the
// file manager's module (or the command line) and shared with the jobs it posts, which hold it
// weakly and do nothing once it is gone. tick(), requestBadge() and scheduleBadgeUpdates() are
// called on the owner's thread; the owner runs what `toOwner` is given on that thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FinderExtension/Clock.h"
#include "FinderExtension/WatchedSet.h"

namespace glimmark {

class Worker;

class FinderSync : public std::enable_shared_from_this<FinderSync> {
 public:
  // Runs a job on the owner's thread (the file manager's main loop).
  using Post = std::function<void(std::function<void()>)>;
  // The badge an item has now ("" for none), found by a re-check or a delayed update.
  using BadgeSeen = std::function<void(const std::string& path, const std::string& badge)>;

  // Badge updates after a keep that was left to the app, in seconds from then.
  static constexpr int kLaterUpdates[] = {2, 6, 20, 60};

  static std::shared_ptr<FinderSync> create(const Clock& clock, Post toOwner, BadgeSeen seen);
  ~FinderSync();

  // The badge of an item: "kept", "keeping" or "" for none (an attribute that cannot be read).
  static std::string badgeOf(const std::string& path);

  // Reads the badge on the worker, then on the owner's thread gives it to `answer` and starts
  // watching a "keeping" item.
  void requestBadge(const std::string& path, std::function<void(const std::string&)> answer);
  // The same on the caller's thread, for callers that may wait (the command line).
  std::string updateBadge(const std::string& path);
  // Updates the badge of `path` kLaterUpdates seconds from now, each through `seen`.
  void scheduleBadgeUpdates(const std::string& path);
  // Starts the reads of every re-check and delayed update that is due.
  void tick();
  // How many later updates of `path` are still to come.
  std::size_t laterUpdates(const std::string& path) const;
  // When tick() next has work; none when nothing is scheduled.
  std::optional<Clock::TimePoint> nextDue() const;

  const WatchedSet& watching() const { return watching_; }

 private:
  FinderSync(const Clock& clock, Post toOwner, BadgeSeen seen);
  // Reads on the worker and hands the badge to `then` on the owner's thread.
  void readThen(const std::string& path, std::function<void(FinderSync&, const std::string&)> then);

  const Clock& clock_;
  const Post toOwner_;
  const BadgeSeen seen_;
  WatchedSet watching_;
  // Owner's thread only.
  std::multimap<Clock::TimePoint, std::string> later_;
  std::unique_ptr<Worker> worker_;  // last: joined first, before what its jobs use goes
};

}  // namespace glimmark
