/*
 * Moves attribute reads off the owner's thread and brings their results back. readThen serves
 * requests, re-checks and delayed updates alike: the worker reads, toOwner_ posts the badge, and
 * the continuation updates watching_ or tells the callbacks. watching_ holds repeated checks and
 * later_ one-time updates; both are worked off only when the owner calls tick(), and nextDue()
 * says when that is worthwhile.
 */
#include "FinderExtension/FinderSync.h"

#include "FinderExtension/Attributes.h"
#include "FinderExtension/Worker.h"

namespace glimmark {

std::shared_ptr<FinderSync> FinderSync::create(const Clock& clock, Post toOwner, BadgeSeen seen) {
  // The constructor is private, so make_shared cannot reach it. readThen needs the shared
  // ownership, for without it weak_from_this() is empty.
  return std::shared_ptr<FinderSync>(new FinderSync(clock, std::move(toOwner), std::move(seen)));
}

FinderSync::FinderSync(const Clock& clock, Post toOwner, BadgeSeen seen)
    : clock_(clock),
      toOwner_(std::move(toOwner)),
      seen_(std::move(seen)),
      watching_(clock),
      worker_(std::make_unique<Worker>()) {}

// Defined here because the header only declares Worker, and unique_ptr needs the full type to
// delete it.
FinderSync::~FinderSync() = default;

std::string FinderSync::badgeOf(const std::string& path) {
  return readAttribute(kKeptAttribute, path).value_or("");
}

void FinderSync::readThen(const std::string& path,
                          std::function<void(FinderSync&, const std::string&)> then) {
  std::weak_ptr<FinderSync> weak = weak_from_this();
  worker_->submit([weak, path, then = std::move(then), post = toOwner_] {
    std::string badge = badgeOf(path);
    post([weak, path, badge = std::move(badge), then] {
      // Once the object is gone the result is dropped, so a caller's answer may never come.
      if (auto self = weak.lock()) then(*self, badge);
    });
  });
}

void FinderSync::requestBadge(const std::string& path,
                              std::function<void(const std::string&)> answer) {
  readThen(path, [path, answer = std::move(answer)](FinderSync& self, const std::string& badge) {
    answer(badge);
    self.watching_.noteBadge(path, badge);
  });
}

std::string FinderSync::updateBadge(const std::string& path) {
  std::string badge = badgeOf(path);
  watching_.noteBadge(path, badge);
  return badge;
}

void FinderSync::scheduleBadgeUpdates(const std::string& path) {
  const Clock::TimePoint now = clock_.now();
  for (int seconds : kLaterUpdates) later_.emplace(now + std::chrono::seconds(seconds), path);
}

void FinderSync::tick() {
  // takeDue() has unscheduled these, so each read must end in rechecked() or the item is not
  // looked at again.
  for (const std::string& path : watching_.takeDue()) {
    readThen(path, [path](FinderSync& self, const std::string& badge) {
      self.watching_.rechecked(path, badge);
      if (self.seen_) self.seen_(path, badge);
    });
  }
  const Clock::TimePoint now = clock_.now();
  while (!later_.empty() && later_.begin()->first <= now) {
    // Copied because the erase destroys the entry's string.
    const std::string path = later_.begin()->second;
    later_.erase(later_.begin());
    readThen(path, [path](FinderSync& self, const std::string& badge) {
      if (self.seen_) self.seen_(path, badge);
      // An item that has turned "keeping" joins the regular re-checks here.
      self.watching_.noteBadge(path, badge);
    });
  }
}

std::size_t FinderSync::laterUpdates(const std::string& path) const {
  std::size_t count = 0;
  for (const auto& [due, waiting] : later_)
    if (waiting == path) ++count;
  return count;
}

std::optional<Clock::TimePoint> FinderSync::nextDue() const {
  std::optional<Clock::TimePoint> due = watching_.nextDue();
  if (!later_.empty() && (!due || later_.begin()->first < *due)) due = later_.begin()->first;
  return due;
}

}  // namespace glimmark
