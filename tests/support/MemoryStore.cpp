/*
 * Runs a store on a sorted map, with each interface call passing through enter() before it touches
 * the objects, so counting, waiting at gates and planned errors share one path. The lock is taken
 * anew after enter() returns, so other calls can slip in between a call's checks and its effect.
 * Calls that fall back on the base class come back into this store and pass enter() again for
 * their inner steps. Gates are shared between the store and the test, which opens them from
 * another thread.
 */
#include "support/MemoryStore.h"

#include <gtest/gtest.h>

#include "DriveCore/common/Errors.h"

namespace testing_support {

void Gate::open() {
  // Nothing sets open_ back to false, so calls that arrive later pass straight through.
  std::lock_guard<std::mutex> guard(lock_);
  open_ = true;
  changed_.notify_all();
}

void Gate::pass() {
  std::unique_lock<std::mutex> lock(lock_);
  ++waiting_;
  // Wakes awaitWaiting(), which sleeps on the same condition variable as the blocked calls; hence
  // notify_all, since a single wake-up could reach the wrong sleeper.
  changed_.notify_all();
  changed_.wait(lock, [&] { return open_; });
  --waiting_;
}

std::size_t Gate::waiting() const {
  std::lock_guard<std::mutex> guard(lock_);
  return waiting_;
}

bool Gate::awaitWaiting(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(lock_);
  return changed_.wait_for(lock, limit, [&] { return waiting_ >= count; });
}

MemoryStore::MemoryStore() : guarded_{"c/"} {}

void MemoryStore::enter(Op op, const std::string& key) {
  // Matching gates are copied out under the lock and waited at after it is released; waiting with
  // it held would block every other call, including the test's own counts.
  std::vector<std::shared_ptr<Gate>> gates;
  {
    std::lock_guard<std::mutex> guard(lock_);
    ++counts_[op];
    ++keyCounts_[{op, key}];
    for (const KeyRule& hold : holds_) {
      if (hold.op == op && key.starts_with(hold.prefix)) gates.push_back(hold.gate);
    }
  }
  for (const auto& gate : gates) gate->pass();
  std::lock_guard<std::mutex> guard(lock_);
  std::exception_ptr failure;
  // Counts down only once the gates are passed, so held calls use up their turn in the order they
  // get through. With n = 3 the counter goes 2, 1, 0 and the third call fails. When two entries
  // fall due together, both are dropped and the earlier one's error is thrown.
  for (auto it = nthFailures_.begin(); it != nthFailures_.end();) {
    if (it->op == op && --it->remaining == 0) {
      if (!failure) failure = it->error;
      it = nthFailures_.erase(it);
    } else {
      ++it;
    }
  }
  if (failure) std::rethrow_exception(failure);
  for (const KeyRule& rule : keyFailures_) {
    if (rule.op == op && key.starts_with(rule.prefix)) std::rethrow_exception(rule.error);
  }
}

void MemoryStore::checkRewrite(const std::string& key, const drive::Bytes& data) {
  bool guarded = false;
  for (const std::string& prefix : guarded_) guarded = guarded || key.starts_with(prefix);
  if (!guarded) return;
  const std::string tag = drive::sha256Tag(data);
  // emplace keeps the tag already there, so later writes are compared with the first bytes even
  // after a remove. Equal bytes pass; different ones fail the test, but the write still goes
  // ahead.
  auto [first, inserted] = firstWritten_.emplace(key, tag);
  if (!inserted && first->second != tag) {
    ADD_FAILURE() << "store key " << key << " written again with different bytes";
  }
}

void MemoryStore::put(const std::string& key, const drive::Bytes& data) {
  enter(Op::put, key);
  std::lock_guard<std::mutex> guard(lock_);
  checkRewrite(key, data);
  objects_[key] = data;
}

void MemoryStore::tamper(const std::string& key, const drive::Bytes& data) {
  std::lock_guard<std::mutex> guard(lock_);
  objects_[key] = data;
}

drive::Bytes MemoryStore::get(const std::string& key) {
  enter(Op::get, key);
  std::lock_guard<std::mutex> guard(lock_);
  auto found = objects_.find(key);
  if (found == objects_.end()) throw drive::BlobError::notFound(key);
  return found->second;
}

void MemoryStore::remove(const std::string& key) {
  enter(Op::remove, key);
  std::lock_guard<std::mutex> guard(lock_);
  objects_.erase(key);
}

void MemoryStore::deleteMany(const std::vector<std::string>& keys) {
  enter(Op::deleteMany, keys.empty() ? std::string() : keys.front());
  // Called without lock_, which is not recursive: the default's inner removes take it themselves.
  drive::BlobStore::deleteMany(keys);
}

std::vector<drive::BlobInfo> MemoryStore::list(const std::string& prefix) {
  enter(Op::list, prefix);
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<drive::BlobInfo> found;
  // Keys are sorted, so matches are adjacent: for "c/" among "b", "c/1", "c/2", "d" the walk
  // starts at "c/1" and stops at "d".
  for (auto it = objects_.lower_bound(prefix); it != objects_.end(); ++it) {
    if (!it->first.starts_with(prefix)) break;
    found.push_back({it->first, it->second.size()});
  }
  return found;
}

drive::TaggedBlob MemoryStore::getTagged(const std::string& key) {
  enter(Op::getTagged, key);
  return drive::BlobStore::getTagged(key);
}

std::optional<std::string> MemoryStore::putIfUnchanged(const std::string& key,
                                                       const drive::Bytes& data,
                                                       const std::optional<std::string>& tag) {
  enter(Op::putIfUnchanged, key);
  return drive::BlobStore::putIfUnchanged(key, data, tag);
}

std::map<std::string, drive::Bytes> MemoryStore::snapshot() const {
  std::lock_guard<std::mutex> guard(lock_);
  return objects_;
}

bool MemoryStore::contains(const std::string& key) const {
  std::lock_guard<std::mutex> guard(lock_);
  return objects_.count(key) > 0;
}

std::size_t MemoryStore::count(Op op) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = counts_.find(op);
  return found == counts_.end() ? 0 : found->second;
}

std::size_t MemoryStore::count(Op op, const std::string& prefix) const {
  std::lock_guard<std::mutex> guard(lock_);
  std::size_t total = 0;
  // Pairs sort by kind, then key, so the counts wanted form one run that ends at another kind or a
  // key outside the prefix.
  for (auto it = keyCounts_.lower_bound({op, prefix});
       it != keyCounts_.end() && it->first.first == op && it->first.second.starts_with(prefix);
       ++it) {
    total += it->second;
  }
  return total;
}

void MemoryStore::resetCounts() {
  std::lock_guard<std::mutex> guard(lock_);
  // Countdowns set by failNth() are separate and keep their place.
  counts_.clear();
  keyCounts_.clear();
}

void MemoryStore::failNth(Op op, std::size_t n, std::exception_ptr error) {
  std::lock_guard<std::mutex> guard(lock_);
  nthFailures_.push_back({op, n, std::move(error)});
}

void MemoryStore::failKeys(Op op, const std::string& prefix, std::exception_ptr error) {
  std::lock_guard<std::mutex> guard(lock_);
  keyFailures_.push_back({op, prefix, std::move(error), nullptr});
}

void MemoryStore::clearFailures() {
  std::lock_guard<std::mutex> guard(lock_);
  // Holds stay: a blocked call still needs its gate opened.
  nthFailures_.clear();
  keyFailures_.clear();
}

std::shared_ptr<Gate> MemoryStore::holdKeys(Op op, const std::string& prefix) {
  auto gate = std::make_shared<Gate>();
  std::lock_guard<std::mutex> guard(lock_);
  holds_.push_back({op, prefix, nullptr, gate});
  return gate;
}

void MemoryStore::guardPrefix(const std::string& prefix) {
  std::lock_guard<std::mutex> guard(lock_);
  guarded_.push_back(prefix);
}

}  // namespace testing_support
