// An in-memory engine for the volume's tests: a tree of records with a case-insensitive
// lookup, extended attributes, contents, the open-for-writing flag, and a log of calls that
// tests assert on. Failures can be injected per operation. One test thread, plus whatever
// threads a test starts itself (every member takes the lock).
#pragma once

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "DriveCore/common/Errors.h"
#include "FileSystemExtension/VolumeEngine.h"

namespace volume_test {

using drive::Bytes;
using drive::DriveError;
using mountelle::AttributeChanges;
using mountelle::ItemID;
using mountelle::ItemRecord;
using mountelle::ItemType;

// Items live in one flat map keyed by id, and the tree exists just through each record's parent.
// Overrides take the lock and then, where they support it, consult the injected failures before
// touching state. Removal has two stages: an unlinked item vanishes from lookups and listings but
// can still be reached by id, until reclaim drops it. Contents, extended attributes and local byte
// counts sit in separate maps, so changing them leaves the item's record as it was.
class FakeEngine final : public mountelle::VolumeEngine {
 public:
  // The root is its own parent, which is why the listing and the name search must skip the folder
  // itself.
  FakeEngine() {
    ItemRecord root;
    root.id = 2;
    root.parent = 2;
    root.type = ItemType::directory;
    root.mode = 0755;
    root.modifyTime = 1'700'000'000'123'456'788;
    items_[2] = root;
  }

  // ---- Test controls ----
  std::map<std::string, DriveError> failures;  // operation name -> error thrown
  // Not a full trace: lookups, creates, attribute changes and writes, for example, add nothing
  // here.
  std::vector<std::string> calls;              // "reclaim 7", "closed 7", ...
  std::set<ItemID> writingFlag;                // the engine's flag, as Drive keeps it
  Totals sums;
  std::uint64_t quota = 1ull << 40;
  std::set<ItemID> unlinked;           // removed but kept until reclaim
  // The hook is emptied before it runs, and since the lock is not held it may call back into the
  // engine.
  std::function<void()> beforeClosed;  // runs once, outside the lock, at the next close

  ItemRecord add(ItemID parent, const std::string& name, ItemType type = ItemType::file) {
    std::lock_guard<std::mutex> guard(lock_);
    return addLocked(parent, name, type, type == ItemType::directory ? 0755 : 0644, {});
  }
  // The reference points into the map and stays valid until that item is erased. The caller holds
  // no lock while using it, and an unknown id throws std::out_of_range.
  ItemRecord& record(ItemID id) { return items_.at(id); }
  bool isWriting(ItemID id) {
    std::lock_guard<std::mutex> guard(lock_);
    return writingFlag.count(id) != 0;
  }
  // Hands over the log and empties it, so the next assertion sees just the calls made since.
  std::vector<std::string> takeCalls() {
    std::lock_guard<std::mutex> guard(lock_);
    return std::exchange(calls, {});
  }

  // ---- VolumeEngine ----
  ItemRecord item(ItemID id) override {
    std::lock_guard<std::mutex> guard(lock_);
    fail("item");
    auto found = items_.find(id);
    if (found == items_.end()) throw DriveError::notFound();
    return found->second;
  }
  std::optional<ItemRecord> lookup(ItemID parent, std::string_view name) override {
    std::lock_guard<std::mutex> guard(lock_);
    fail("lookup");
    return findLocked(parent, name);
  }
  // Pages by id rather than by name: `after` is the last id already returned. With children 100,
  // 101 and 102 and a limit of 2, after 0 gives 100 and 101, then after 101 gives 102.
  std::vector<ItemRecord> children(ItemID folder, ItemID after, std::int64_t limit) override {
    std::lock_guard<std::mutex> guard(lock_);
    calls.push_back("children " + std::to_string(after) + " " + std::to_string(limit));
    std::vector<ItemRecord> out;
    for (auto it = items_.upper_bound(after);
         it != items_.end() && static_cast<std::int64_t>(out.size()) < limit; ++it)
      if (it->second.parent == folder && it->first != folder && !unlinked.count(it->first))
        out.push_back(it->second);
    return out;
  }
  ItemRecord create(ItemID parent, std::string_view name, ItemType type, std::uint32_t mode,
                    const std::optional<std::string>& target) override {
    std::lock_guard<std::mutex> guard(lock_);
    fail("create");
    if (!items_.count(parent)) throw DriveError::notFound();
    // The match ignores case, so creating "note" beside "Note" is refused.
    if (findLocked(parent, name)) throw DriveError::exists();
    return addLocked(parent, std::string(name), type, mode, target);
  }
  ItemRecord remove(ItemID id, bool keep) override {
    std::lock_guard<std::mutex> guard(lock_);
    calls.push_back("remove " + std::to_string(id) + (keep ? " keep" : ""));
    // Copied before the erase below, because the removed record is the return value.
    ItemRecord r = items_.at(id);
    if (keep)
      unlinked.insert(id);
    else
      items_.erase(id);
    return r;
  }
  Renamed rename(ItemID id, ItemID toParent, std::string_view name, bool keep) override {
    std::lock_guard<std::mutex> guard(lock_);
    // Checked before the call is logged, so an injected rename failure leaves no entry.
    fail("rename");
    calls.push_back("rename " + std::to_string(id) + (keep ? " keep" : ""));
    Renamed result;
    // A rename that changes just the case of a name finds the item itself, which must not count as
    // replaced.
    if (auto existing = findLocked(toParent, name); existing && existing->id != id) {
      result.replaced = *existing;
      unlinked.insert(existing->id);
    }
    ItemRecord& moved = items_.at(id);
    moved.parent = toParent;
    moved.name = std::string(name);
    result.moved = moved;
    return result;
  }
  void reclaim(ItemID id) noexcept override {
    std::lock_guard<std::mutex> guard(lock_);
    calls.push_back("reclaim " + std::to_string(id));
    // An item that was never unlinked is logged but kept, and a second reclaim of the same id
    // changes nothing.
    if (unlinked.erase(id)) items_.erase(id);
  }
  ItemRecord setAttributes(ItemID id, const AttributeChanges& changes) override {
    std::lock_guard<std::mutex> guard(lock_);
    fail("setAttributes");
    // Kept whole so that a test can see which fields the caller set, not just the resulting
    // record.
    lastChanges = changes;
    ItemRecord& r = items_.at(id);
    if (changes.mode) r.mode = *changes.mode;
    // Changes the recorded size alone; the bytes in `contents` are neither cut nor extended.
    if (changes.size) r.size = *changes.size;
    if (changes.modifyTime) r.modifyTime = *changes.modifyTime;
    if (changes.accessTime) r.accessTime = *changes.accessTime;
    if (changes.changeTime) r.changeTime = *changes.changeTime;
    return r;
  }
  Bytes xattr(ItemID id, const std::string& name) override {
    std::lock_guard<std::mutex> guard(lock_);
    fail("xattr");
    auto found = xattrs_.find({id, name});
    if (found == xattrs_.end()) throw DriveError::noAttribute();
    return found->second;
  }
  // An absent value removes the attribute, without an error if there was none; an empty value is
  // stored as a real attribute.
  void setXattr(ItemID id, const std::string& name, const std::optional<Bytes>& value) override {
    std::lock_guard<std::mutex> guard(lock_);
    fail("setXattr");
    if (value)
      xattrs_[{id, name}] = *value;
    else
      xattrs_.erase({id, name});
  }
  std::vector<std::string> xattrNames(ItemID id) override {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> names;
    for (const auto& [key, value] : xattrs_)
      if (key.first == id) names.push_back(key.second);
    return names;
  }
  Bytes read(ItemID id, std::int64_t offset, std::int64_t length) override {
    std::lock_guard<std::mutex> guard(lock_);
    calls.push_back("read " + std::to_string(offset) + " " + std::to_string(length));
    const Bytes& content = contents[id];
    if (offset >= static_cast<std::int64_t>(content.size())) return {};
    // Cuts the read at the end of the contents: 10 bytes read at offset 8 for length 5 give end
    // 10, so 2 bytes come back.
    const auto end = std::min<std::int64_t>(content.size(), offset + length);
    return Bytes(content.begin() + offset, content.begin() + end);
  }
  std::uint64_t write(ItemID id, std::int64_t offset, const std::uint8_t* data,
                      std::size_t size) override {
    std::lock_guard<std::mutex> guard(lock_);
    Bytes& content = contents[id];
    // Writing past the end fills the gap with zeros: 2 bytes at offset 5 of a 3-byte file make it
    // 7 long, with bytes 3 and 4 zero.
    if (content.size() < offset + size) content.resize(offset + size);
    std::copy(data, data + size, content.begin() + offset);
    return size;
  }
  void fsync(ItemID id) override {
    std::lock_guard<std::mutex> guard(lock_);
    calls.push_back("fsync " + std::to_string(id));
  }
  void syncCatalog() override {
    std::lock_guard<std::mutex> guard(lock_);
    // Logged before the injected failure, so a failed attempt still shows in the log.
    calls.push_back("syncCatalog");
    fail("syncCatalog");
  }
  void opened(ItemID id, bool forWriting) noexcept override {
    std::lock_guard<std::mutex> guard(lock_);
    // A flag, not a count: after two opens for writing, a single close for writing clears it.
    if (forWriting) writingFlag.insert(id);
  }
  void closed(ItemID id, bool forWriting) noexcept override {
    if (beforeClosed) std::exchange(beforeClosed, nullptr)();
    std::lock_guard<std::mutex> guard(lock_);
    calls.push_back("closed " + std::to_string(id));
    if (forWriting) writingFlag.erase(id);
  }
  std::uint64_t localBytes(const ItemRecord& r) noexcept override {
    return r.type == ItemType::file ? local[r.id] : 0;
  }
  Totals totals() noexcept override { return sums; }
  std::uint64_t quotaBytes() const noexcept override { return quota; }
  void flush(double seconds) override {
    std::lock_guard<std::mutex> guard(lock_);
    // The cast drops the fraction, so 2.9 seconds is logged as 2.
    calls.push_back("flush " + std::to_string(static_cast<int>(seconds)));
    fail("flush");
  }
  bool publishPending(double seconds) noexcept override {
    std::lock_guard<std::mutex> guard(lock_);
    calls.push_back("publish " + std::to_string(static_cast<int>(seconds)));
    return published;
  }
  // The callback is dropped, so this engine never reports a remote change.
  void setOnRemoteChange(RemoteChange) override {}

  std::map<ItemID, Bytes> contents;
  bool published = true;  // what publishPending answers
  std::map<ItemID, std::uint64_t> local;
  std::optional<AttributeChanges> lastChanges;

 private:
  // The caller must hold the lock. The entry stays in place, so the operation keeps failing until
  // the test removes it. The noexcept members don't call this, as a throw there would end the
  // process.
  void fail(const std::string& operation) {
    auto found = failures.find(operation);
    if (found != failures.end()) throw found->second;
  }
  static std::string folded(std::string_view name) {
    std::string out(name);
    // The inner cast is needed because std::tolower is undefined for negative values, which a
    // plain char above 127 can have.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  }
  // Needs the lock already held: std::mutex is not recursive, so create and rename could not call
  // the public lookup instead.
  std::optional<ItemRecord> findLocked(ItemID parent, std::string_view name) {
    for (const auto& [id, r] : items_)
      if (id != parent && r.parent == parent && !unlinked.count(id) &&
          folded(r.name) == folded(name))
        return r;
    return std::nullopt;
  }
  // Needs the lock held and does not look for an existing name; create does that first, while add
  // leaves it to the test.
  ItemRecord addLocked(ItemID parent, const std::string& name, ItemType type, std::uint32_t mode,
                       const std::optional<std::string>& target) {
    ItemRecord r;
    r.id = nextID_++;
    r.parent = parent;
    r.name = name;
    r.type = type;
    r.mode = mode;
    r.linkTarget = target;
    items_[r.id] = r;
    return r;
  }

  std::mutex lock_;
  std::map<ItemID, ItemRecord> items_;
  std::map<std::pair<ItemID, std::string>, Bytes> xattrs_;
  // Ids start above the root's and are not reused, so a new item sorts after the existing ones and
  // a listing in progress can still reach it.
  ItemID nextID_ = 100;
};

}  // namespace volume_test
