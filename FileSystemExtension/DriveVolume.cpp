/*
 * Turns file system requests into calls on the engine, and joins a read-only shared tree to the
 * root as one extra folder. Each request first asks SharedTree::owns whether the id belongs to
 * that tree; if so it is answered from there or refused, otherwise it goes to the engine. Entries
 * handed out raise a reference count that forget lowers again, and the last drop lets the engine
 * reclaim the item. lock_ guards the references, the unlinked items and the stale cache marks,
 * writersLock_ guards the counts of writing opens; the two are never held together, and no engine
 * call is made under lock_.
 */
#include "FileSystemExtension/DriveVolume.h"

#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <utility>

#include "DriveCore/common/Errors.h"

namespace mountelle {

using drive::Bytes;
using drive::DriveError;

namespace {

// Strict check: each sequence must be whole, in its shortest form and a real code point. Empty
// text passes.
bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  while (i < text.size()) {
    const unsigned char lead = bytes[i];
    std::size_t length;
    std::uint32_t point;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      point = lead & 0x07;
    } else {
      return false;
    }
    // Must come before the continuation bytes are read, or a sequence cut off at the end would be
    // read past the text.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
      point = (point << 6) | (bytes[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and points beyond Unicode are not text.
    static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    // The table is indexed by sequence length. C3 A9 gives point 0xE9, at least 0x80, and passes;
    // C0 AF gives 0x2F, which fits in one byte, and fails as overlong.
    if (point < kLeast[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}

// One error for every attempt to change the shared tree, so that the user reads the same
// explanation each time.
DriveError refusal() { return DriveError(EPERM, DriveVolume::sharedRefusal); }

// Divides first and then adds a block for a remainder, so 0 stays 0 and a single byte takes a
// whole block.
std::uint64_t roundUpToBlock(std::uint64_t bytes) {
  const std::uint64_t blocks =
      bytes / DriveVolume::kBlockSize + (bytes % DriveVolume::kBlockSize != 0 ? 1 : 0);
  return blocks * DriveVolume::kBlockSize;
}

}  // namespace

// Without a log given, lines go to syslog. They are passed as an argument to "%s", since a percent
// sign in a file name would otherwise be read as a format.
DriveVolume::DriveVolume(std::shared_ptr<VolumeEngine> engine, std::shared_ptr<SharedTree> shared,
                         uid_t owner, gid_t group, Log log)
    : engine_(std::move(engine)),
      shared_(std::move(shared)),
      owner_(owner),
      group_(group),
      log_(log ? std::move(log) : Log([](int priority, const std::string& line) {
        syslog(priority, "%s", line.c_str());
      })) {}

// Runs the body and reports what goes wrong in it under the operation's name. Callers get only
// DriveError for standard exceptions: other kinds are logged and become an I/O error.
template <typename Body>
auto DriveVolume::logFailure(const char* operation, Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const DriveError& error) {
    // A missing item or attribute is an everyday answer to a probe, so it is passed on without
    // filling the log.
    if (error.code() != ENOENT && error.code() != ENODATA)
      log_(LOG_ERR, std::string(operation) + ": " + error.description());
    throw;
  } catch (const std::exception& error) {
    log_(LOG_ERR, std::string(operation) + ": " + error.what());
    log_(LOG_ERR, std::string("unexpected error: ") + error.what());
    throw DriveError::ioError();
  }
}

// Used for link targets and attribute names as well, which is why the length limit for item names
// is in checkedItemName and not here.
std::string DriveVolume::checkedName(std::string_view name) {
  if (!isValidUtf8(name)) throw DriveError(EILSEQ, notTextMessage);
  return std::string(name);
}

std::string DriveVolume::checkedItemName(std::string_view name) {
  // The kernel passes FUSE names far longer than the 255 bytes statfs promises; such a name
  // would be stored and then be unusable on every other file system it is copied to.
  if (name.size() > kMaxNameLength) throw DriveError(ENAMETOOLONG);
  return checkedName(name);
}

// ---- Items and attributes -------------------------------------------------------------------

ItemAttributes DriveVolume::attributesOf(const ItemRecord& record) {
  ItemAttributes a;
  a.type = record.type;
  a.mode = record.mode & 07777;
  a.uid = owner_;
  a.gid = group_;
  // Programs tell a removed file still open by its link count of 0.
  a.linkCount = record.isDirectory() ? 2 : isUnlinked(record.id) ? 0 : 1;
  a.flags = record.flags;
  a.size = record.size;
  a.allocSize = roundUpToBlock(engine_->localBytes(record));
  a.id = record.id;
  a.parent = record.parent;
  a.modifyTime = timespecOf(record.modifyTime);
  a.changeTime = timespecOf(record.changeTime);
  a.accessTime = timespecOf(record.accessTime);
  a.birthTime = timespecOf(record.birthTime);
  return a;
}

// No write bits at all: 0555 for folders and 0444 for files tell programs beforehand what the
// refusals would tell them later. The tree has one time per node, which serves as all four.
ItemAttributes DriveVolume::attributesOfShared(const SharedTree::Node& node) const {
  ItemAttributes a;
  a.type = node.isFolder ? ItemType::directory : ItemType::file;
  a.mode = node.isFolder ? 0555 : 0444;
  a.uid = owner_;
  a.gid = group_;
  a.linkCount = node.isFolder ? 2 : 1;
  a.size = node.size;
  a.id = node.id;
  a.parent = node.parent;
  a.modifyTime = a.changeTime = a.accessTime = a.birthTime = timespecOf(node.modified);
  return a;
}

// Every entry given to the system with a reference must pass through here exactly once, because
// forget later gives back the same number. One reference too few lets an item be reclaimed while
// still in use; one too many keeps it forever.
DriveVolume::Entry DriveVolume::handOut(ItemID id, std::string name, ItemAttributes attributes) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    held_.add(id);
    // Found under a name again (taken back out of Recently Deleted): linked once more.
    if (unlinked_.erase(id) != 0) attributes.linkCount = 1;
  }
  return Entry{id, std::move(name), attributes};
}

bool DriveVolume::isUnlinked(ItemID id) const {
  std::lock_guard<std::mutex> guard(lock_);
  return unlinked_.count(id) != 0;
}

bool DriveVolume::isHeld(ItemID id) const {
  std::lock_guard<std::mutex> guard(lock_);
  return held_.contains(id);
}

std::uint64_t DriveVolume::references(ItemID id) const {
  std::lock_guard<std::mutex> guard(lock_);
  return held_.count(id);
}

int DriveVolume::writers(ItemID id) const {
  std::lock_guard<std::mutex> guard(writersLock_);
  auto found = writers_.find(id);
  return found == writers_.end() ? 0 : found->second;
}

// An engine item of the same name at the root hides the shared folder, in keeping with
// lookupIfPresent, which asks the engine first.
bool DriveVolume::showsSharedFolder() {
  if (shared_->isEmpty()) return false;
  try {
    return !engine_->lookup(rootID, SharedTree::folderName).has_value();
  } catch (const std::exception&) {
    return true;  // a failing lookup counts as finding nothing
  }
}

// Finds an item without taking a reference, for the callers that only act on it. A target without
// a record is part of the shared tree, and remove and rename refuse it on that sign.
std::optional<DriveVolume::Target> DriveVolume::find(ItemID parent, std::string_view name) {
  if (SharedTree::owns(parent)) {
    auto node = shared_->lookup(parent, name);
    if (!node) return std::nullopt;
    return Target{node->id, std::nullopt};
  }
  // Braced values are evaluated from left to right, so the id is read before the record is moved
  // away.
  if (auto record = engine_->lookup(parent, name)) return Target{record->id, std::move(record)};
  if (parent == rootID && strcasecmp(std::string(name).c_str(), SharedTree::folderName) == 0 &&
      !shared_->isEmpty())
    return Target{SharedTree::rootID, std::nullopt};
  return std::nullopt;
}

// ---- Namespace --------------------------------------------------------------------------------

DriveVolume::Entry DriveVolume::lookup(ItemID parent, std::string_view name) {
  auto entry = lookupIfPresent(parent, name);
  if (!entry) throw DriveError::notFound();
  return *std::move(entry);
}

// Takes a reference only when something is found, so an empty answer leaves nothing to forget. The
// shared folder comes last and is matched without regard to case.
std::optional<DriveVolume::Entry> DriveVolume::lookupIfPresent(ItemID parent,
                                                               std::string_view name) {
  return logFailure("lookup", [&]() -> std::optional<Entry> {
    const std::string asked = checkedItemName(name);
    if (SharedTree::owns(parent)) {
      auto node = shared_->lookup(parent, asked);
      if (!node) return std::nullopt;
      return handOut(node->id, node->name, attributesOfShared(*node));
    }
    if (auto record = engine_->lookup(parent, asked))
      return handOut(record->id, record->name, attributesOf(*record));
    if (parent != rootID || strcasecmp(asked.c_str(), SharedTree::folderName) != 0 ||
        shared_->isEmpty())
      return std::nullopt;
    SharedTree::Node node = shared_->node(SharedTree::rootID);
    // The entry carries the folder's own spelling, not the one that was asked for.
    return handOut(SharedTree::rootID, SharedTree::folderName, attributesOfShared(node));
  });
}

// The mode must carry the file type bits, as from mknod or mkdir; only plain files and folders
// pass. The type bits are cut off before the engine gets the permissions.
DriveVolume::Entry DriveVolume::create(ItemID parent, std::string_view name, std::uint32_t mode) {
  return logFailure("create", [&] {
    if (SharedTree::owns(parent)) throw refusal();
    ItemType type;
    if (S_ISREG(mode))
      type = ItemType::file;
    else if (S_ISDIR(mode))
      type = ItemType::directory;
    else
      throw DriveError(ENOTSUP, notCreatableMessage);
    const std::string checked = checkedItemName(name);
    ItemRecord record = engine_->create(parent, checked, type, mode & 07777, std::nullopt);
    return handOut(record.id, record.name, attributesOf(record));
  });
}

DriveVolume::Entry DriveVolume::symlink(ItemID parent, std::string_view name,
                                        std::string_view target) {
  return logFailure("symlink", [&] {
    if (SharedTree::owns(parent)) throw refusal();
    // The name is held to the length limit for items. The target only has to be valid UTF-8, since
    // it is a path and may be longer than one name.
    const std::string checked = checkedItemName(name);
    const std::string text = checkedName(target);
    ItemRecord record = engine_->create(parent, checked, ItemType::symlink, 0755, text);
    return handOut(record.id, record.name, attributesOf(record));
  });
}

void DriveVolume::link() { throw DriveError(ENOTSUP); }

// The kind is checked in both directions, since unlink must not take a folder and rmdir must not
// take a file.
void DriveVolume::remove(ItemID parent, std::string_view name, bool directory) {
  logFailure("remove", [&] {
    const std::string checked = checkedItemName(name);
    if (SharedTree::owns(parent)) throw refusal();
    auto target = find(parent, checked);
    if (!target) throw DriveError::notFound();
    if (!target->record) throw refusal();
    if (directory && !target->record->isDirectory()) throw DriveError::notDirectory();
    if (!directory && target->record->isDirectory()) throw DriveError::isDirectory();
    // An item the system still holds stays readable by id until its last reference goes.
    const bool held = isHeld(target->id);
    engine_->remove(target->id, held);
    // Only files get the mark, which attributesOf turns into a link count of 0. The last forget
    // clears it.
    if (held && target->record->type == ItemType::file) {
      std::lock_guard<std::mutex> guard(lock_);
      unlinked_.insert(target->id);
    }
  });
}

// The kind checks apply only when another item already has the new name. Swapping two items is not
// supported and is refused as invalid.
void DriveVolume::rename(ItemID parent, std::string_view name, ItemID newParent,
                         std::string_view newName, bool noReplace, bool exchange) {
  logFailure("rename", [&] {
    const std::string from = checkedItemName(name);
    const std::string to = checkedItemName(newName);
    if (SharedTree::owns(parent) || SharedTree::owns(newParent)) throw refusal();
    if (exchange) throw DriveError::invalid();
    auto source = find(parent, from);
    if (!source) throw DriveError::notFound();
    if (!source->record) throw refusal();
    std::optional<ItemRecord> existing = engine_->lookup(newParent, to);
    // Going from "Report" to "report" can find the source itself under the new name. Without this
    // it would count as its own replacement and noReplace would refuse it.
    if (existing && existing->id == source->id) existing.reset();  // a change of case only
    if (existing) {
      if (noReplace) throw DriveError::exists();
      if (source->record->isDirectory() && !existing->isDirectory())
        throw DriveError::notDirectory();
      if (!source->record->isDirectory() && existing->isDirectory())
        throw DriveError::isDirectory();
    }
    // A replaced item the system still holds is treated like a removed one: it stays readable by
    // id until forget drops the last reference.
    const bool keepReplaced = existing && isHeld(existing->id);
    VolumeEngine::Renamed result = engine_->rename(source->id, newParent, to, keepReplaced);
    // Nothing the system holds will ever be forgotten for a replaced item it never saw.
    if (result.replaced && !keepReplaced) engine_->reclaim(result.replaced->id);
    std::lock_guard<std::mutex> guard(lock_);
    if (result.replaced && keepReplaced && result.replaced->type == ItemType::file)
      unlinked_.insert(result.replaced->id);
  });
}

// Gives back count references at once. Only the call that drops the last one goes further, and the
// engine is called after lock_ is released. The root and the shared tree are never reclaimed.
void DriveVolume::forget(ItemID id, std::uint64_t count) noexcept {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!held_.drop(id, count)) return;
    unlinked_.erase(id);
  }
  if (!SharedTree::owns(id) && id != rootID) engine_->reclaim(id);
}

std::string DriveVolume::readlink(ItemID id) {
  if (SharedTree::owns(id)) throw DriveError::invalid();  // not logged
  return logFailure("readlink", [&] {
    ItemRecord record = engine_->item(id);
    if (record.type != ItemType::symlink || !record.linkTarget) throw DriveError::invalid();
    return *record.linkTarget;
  });
}

// ---- Attributes -------------------------------------------------------------------------------

ItemAttributes DriveVolume::getattr(ItemID id) {
  return logFailure("getattr", [&] {
    if (SharedTree::owns(id)) return attributesOfShared(shared_->node(id));
    return attributesOf(engine_->item(id));
  });
}

// Shared by setattr and by the truncation in open, which passes false for applyMode so that it
// cannot touch the permissions. A request with nothing to store returns the current record without
// a write.
ItemRecord DriveVolume::applyRequest(ItemID id, const SetRequest& request, bool applyMode) {
  AttributeChanges changes;
  changes.size = request.size;
  if (applyMode && request.mode) changes.mode = *request.mode;
  auto convert = [](const std::optional<timespec>& time) -> std::optional<std::int64_t> {
    if (!time) return std::nullopt;
    auto nanoseconds = nanosecondsOf(*time);
    // Outside 1677-2262 the catalog cannot hold the time: refused, never wrapped.
    if (!nanoseconds) throw DriveError::invalid();
    return nanoseconds;
  };
  changes.modifyTime = convert(request.modifyTime);
  changes.accessTime = convert(request.accessTime);
  changes.changeTime = convert(request.changeTime);
  if (changes.empty()) return engine_->item(id);
  return engine_->setAttributes(id, changes);
}

ItemAttributes DriveVolume::setattr(ItemID id, const SetRequest& request) {
  return logFailure("setattr", [&] {
    // Other changes to a shared item, such as mode or times, are accepted without effect and
    // answered with the attributes as they are. Only a size change, which would alter the
    // contents, is refused.
    if (SharedTree::owns(id)) {
      if (request.size) throw refusal();
      return attributesOfShared(shared_->node(id));
    }
    // The system's cached pages must not take a fill of the bytes from before the change.
    if (request.size) fills_.changing(id);
    return attributesOf(applyRequest(id, request, true));
  });
}

// Attribute names are shown to the system with a prefix that the engine does not store; listxattr
// puts it back. The bare prefix has no name after it and counts as foreign.
std::optional<std::string> DriveVolume::engineXattrName(std::string_view name) {
  const std::string_view prefix = xattrPrefix;
  if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return std::nullopt;
  return std::string(name.substr(prefix.size()));
}

Bytes DriveVolume::getxattr(ItemID id, std::string_view name) {
  auto value = getxattrIfHeld(id, name);
  if (!value) throw DriveError::noAttribute();
  return *std::move(value);
}

// An empty result stands for a shared item or a name outside the prefix. Errors from the engine, a
// missing attribute included, go on to the caller as exceptions.
std::optional<Bytes> DriveVolume::getxattrIfHeld(ItemID id, std::string_view name) {
  return logFailure("getxattr", [&]() -> std::optional<Bytes> {
    if (SharedTree::owns(id)) return std::nullopt;
    auto engineName = engineXattrName(name);
    if (!engineName) return std::nullopt;
    return engine_->xattr(id, checkedName(*engineName));
  });
}

// The policy decides what an existing value means. Removal is asked for by policy alone: a missing
// value with any other policy stores an empty attribute.
void DriveVolume::setxattr(ItemID id, std::string_view name, const std::optional<Bytes>& value,
                           XattrPolicy policy) {
  logFailure("setxattr", [&] {
    if (SharedTree::owns(id)) throw refusal();
    auto engineName = engineXattrName(name);
    if (!engineName) throw DriveError(EOPNOTSUPP);
    const std::string checked = checkedName(*engineName);
    if (value && value->size() > kMaxXattrValue) throw DriveError(E2BIG);
    bool present = false;
    // Setting regardless of what is there needs no look first, which saves reading the value.
    if (policy != XattrPolicy::alwaysSet) {
      // Only "no such attribute" means no value: a failing read must not let a create-only
      // write replace a value that may well exist.
      try {
        engine_->xattr(id, checked);
        present = true;
      } catch (const DriveError& error) {
        if (error.code() != ENODATA) throw;
      }
    }
    switch (policy) {
      case XattrPolicy::remove:
        if (!present) throw DriveError::noAttribute();
        engine_->setXattr(id, checked, std::nullopt);
        return;
      case XattrPolicy::mustReplace:
        if (!present) throw DriveError::noAttribute();
        break;
      case XattrPolicy::mustCreate:
        if (present) throw DriveError::exists();
        break;
      case XattrPolicy::alwaysSet:
        break;
    }
    engine_->setXattr(id, checked, value ? *value : Bytes{});
  });
}

std::vector<std::string> DriveVolume::listxattr(ItemID id) {
  return logFailure("listxattr", [&] {
    std::vector<std::string> names;
    if (SharedTree::owns(id)) return names;
    for (const std::string& name : engine_->xattrNames(id)) names.push_back(xattrPrefix + name);
    return names;
  });
}

// ---- Contents ---------------------------------------------------------------------------------

bool DriveVolume::open(ItemID id, bool forWriting, bool truncate) {
  if (SharedTree::owns(id)) {
    if (forWriting || truncate) throw DriveError(EPERM);  // not logged
    return true;
  }
  bool keepCache;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // A mark left by remoteChanged is used up here: this open drops the old pages, and the next
    // one may keep the fresh ones.
    keepCache = staleCache_.erase(id) == 0;
  }
  if (!forWriting) {
    engine_->opened(id, false);
  } else {
    // Before the first write can come: no fill of older bytes reaches the pages after it.
    fills_.openedForWriting(id);
    // Held across the engine call, so that the closing of a last writer in another thread cannot
    // reach the engine between the count and this open.
    std::lock_guard<std::mutex> guard(writersLock_);
    writers_[id] += 1;
    engine_->opened(id, true);
  }
  if (!truncate) return keepCache;
  try {
    // After the mark, so that the emptied file never looks finished to the uploader.
    logFailure("truncate", [&] {
      SetRequest request;
      request.size = 0;
      applyRequest(id, request, false);
    });
  } catch (...) {
    // The system sends no release for an open that failed, so the writer counted above is taken
    // back here.
    release(id, forWriting);
    throw;
  }
  // The pages cached from before the truncation are no longer the file's contents.
  return false;
}

// Only writing opens are counted, so a reading one has nothing to undo. The engine hears of the
// close when the last writer goes: with two writers, the first release only lowers the count to 1.
void DriveVolume::release(ItemID id, bool forWriting) noexcept {
  if (SharedTree::owns(id) || !forWriting) return;
  fills_.closedForWriting(id);
  std::lock_guard<std::mutex> guard(writersLock_);
  auto found = writers_.find(id);
  if (found == writers_.end()) return;
  if (--found->second > 0) return;  // another writer still has it open
  writers_.erase(found);
  engine_->closed(id, true);
}

void DriveVolume::readyForWrites(ItemID id) noexcept {
  if (!SharedTree::owns(id)) engine_->readyForWrites(id);
}

Bytes DriveVolume::read(ItemID id, std::int64_t offset, std::size_t length) {
  return logFailure("read", [&] {
    if (offset < 0) throw DriveError::invalid();
    // The engine takes a signed length, so one beyond INT64_MAX is cut down first; a plain cast
    // would make it negative.
    const auto asked = static_cast<std::int64_t>(std::min<std::size_t>(length, INT64_MAX));
    Bytes bytes =
        SharedTree::owns(id) ? shared_->read(id, offset, asked) : engine_->read(id, offset, asked);
    // The caller's buffer has room for length bytes, so a longer answer is cut to fit.
    if (bytes.size() > length) bytes.resize(length);
    return bytes;
  });
}

// Besides the bytes asked for, offers the chunk around them so that later reads can be met from
// the system's page cache. Shared items are read without an offer.
DriveVolume::Read DriveVolume::readAndFill(ItemID id, std::int64_t offset, std::size_t length) {
  if (SharedTree::owns(id)) return {read(id, offset, length), std::nullopt};
  return logFailure("read", [&] {
    if (offset < 0) throw DriveError::invalid();
    // Taken before the engine reads: a change that comes after it drops the fill.
    const std::uint64_t stamp = fills_.stamp(id);
    const auto asked = static_cast<std::int64_t>(std::min<std::size_t>(length, INT64_MAX));
    VolumeEngine::ChunkRead got = engine_->readWithChunk(id, offset, asked);
    Read read{std::move(got.bytes), std::nullopt};
    if (read.bytes.size() > length) read.bytes.resize(length);
    if (got.chunk && got.end > got.chunkStart) {
      // Only bytes both inside the buffer and before the end are offered: a 50-byte chunk starting
      // at 100 with end 120 gives 20. Worked out before the chunk is moved into the offer.
      const std::size_t size = static_cast<std::size_t>(
          std::min<std::uint64_t>(got.chunk->size(), got.end - got.chunkStart));
      read.fill = PageFill::Offer{id, stamp, got.chunkStart, std::move(got.chunk), size};
    }
    return read;
  });
}

std::uint64_t DriveVolume::write(ItemID id, std::int64_t offset, const std::uint8_t* data,
                                 std::size_t size) {
  return logFailure("write", [&] {
    if (offset < 0) throw DriveError::invalid();
    if (SharedTree::owns(id)) throw refusal();
    return engine_->write(id, offset, data, size);
  });
}

void DriveVolume::fsync(ItemID id) {
  if (SharedTree::owns(id)) return;
  logFailure("fsync", [&] { engine_->fsync(id); });
}

// The catalog is synced as a whole, whichever folder was named.
void DriveVolume::fsyncFolder(ItemID id) {
  if (SharedTree::owns(id)) return;
  logFailure("fsyncdir", [&] { engine_->syncCatalog(); });
}

// ---- Listing ----------------------------------------------------------------------------------

void DriveVolume::enumerate(ItemID folder, std::uint64_t cookie, bool withAttributes,
                            const Packer& pack) {
  logFailure("readdir", [&] {
    // A false answer from pack means the buffer is full, and the listing stops. The entry that did
    // not fit takes no reference. A reference is taken only for entries with attributes, and never
    // for "." and "..".
    auto take = [&](DirEntry entry, bool counted) {
      if (!pack(entry)) return false;
      if (counted && withAttributes) handOut(entry.id, entry.name, *entry.attributes);
      return true;
    };
    if (SharedTree::owns(folder)) {
      SharedTree::Node node = shared_->node(folder);
      std::vector<SharedTree::Node> children = shared_->children(folder);
      const ItemAttributes own = attributesOfShared(node);
      std::optional<ItemAttributes> attributes;
      if (withAttributes) attributes = own;
      if (cookie == 0 && !take({".", ItemType::directory, node.id, 1, attributes}, false)) return;
      if (cookie <= 1 && !take({"..", ItemType::directory, node.parent, 2, attributes}, false))
        return;
      for (const SharedTree::Node& child : children) {
        // Resuming relies on the children coming in rising order of id, since everything up to the
        // cookie is skipped.
        if (child.id <= cookie) continue;
        std::optional<ItemAttributes> childAttributes;
        if (withAttributes) childAttributes = attributesOfShared(child);
        const ItemType type = child.isFolder ? ItemType::directory : ItemType::file;
        if (!take({child.name, type, child.id, child.id, childAttributes}, true)) return;
      }
      return;
    }
    ItemRecord record = engine_->item(folder);
    std::optional<ItemAttributes> own;
    if (withAttributes) own = attributesOf(record);
    if (cookie == 0 && !take({".", ItemType::directory, record.id, 1, own}, false)) return;
    if (cookie <= 1) {
      // Nothing lies above the root within the volume, so it is given as its own parent.
      const ItemID up = record.id == rootID ? rootID : record.parent;
      if (!take({"..", ItemType::directory, up, 2, own}, false)) return;
    }
    ItemID cursor = cookie >= 3 ? cookie : 2;
    // Each page starts after the last child delivered, until an empty page ends it. A cookie in
    // the shared range means the engine's children and the shared folder were already listed, so
    // both are skipped.
    while (!SharedTree::owns(cursor)) {
      std::vector<ItemRecord> page = engine_->children(folder, cursor, kPageSize);
      if (page.empty()) break;
      for (const ItemRecord& child : page) {
        std::optional<ItemAttributes> attributes;
        if (withAttributes) attributes = attributesOf(child);
        if (!take({child.name, child.type, child.id, child.id, attributes}, true)) return;
        cursor = child.id;
      }
    }
    if (folder == rootID && !SharedTree::owns(cursor) && showsSharedFolder()) {
      std::optional<SharedTree::Node> node;
      try {
        node = shared_->node(SharedTree::rootID);
      } catch (const std::exception&) {
        return;  // the tree could not answer: the folder is left out of this listing
      }
      std::optional<ItemAttributes> attributes;
      if (withAttributes) attributes = attributesOfShared(*node);
      take({SharedTree::folderName, ItemType::directory, SharedTree::rootID, SharedTree::rootID,
            attributes},
           true);
    }
  });
}

// ---- Volume -----------------------------------------------------------------------------------

DriveVolume::Statistics DriveVolume::statistics() {
  Statistics s;
  s.typeName = "orvanefs";
  const VolumeEngine::Totals totals = engine_->totals();
  const std::uint64_t quota = engine_->quotaBytes();
  s.totalBlocks = std::max(quota, totals.bytes) / kBlockSize;
  s.usedBlocks = totals.bytes / kBlockSize + (totals.bytes % kBlockSize != 0 ? 1 : 0);
  // Used bytes above the quota and not a whole block: the partial block still counts as
  // space, so the total grows with it rather than free space going below zero.
  s.totalBlocks = std::max(s.totalBlocks, s.usedBlocks);
  s.freeBlocks = s.totalBlocks - s.usedBlocks;
  s.availableBlocks = s.freeBlocks;
  s.totalFiles = kMaxFiles;
  // The counts are unsigned, so more items than the limit would wrap around to a huge number of
  // free files.
  s.freeFiles = totals.items >= kMaxFiles ? 0 : kMaxFiles - totals.items;
  return s;
}

// Contents are flushed before the pending changes are published, each with its own time limit.
// Neither outcome stops the unmount; an unfinished publication is only logged.
void DriveVolume::unmount() noexcept {
  log_(LOG_INFO, "unmount");
  try {
    engine_->flush(kUnmountFlushSeconds);
  } catch (...) {
    // What did not finish in time goes on until the engine shuts down, and resumes at the
    // next mount; unmounting never fails for it.
  }
  if (!engine_->publishPending(kUnmountPublishSeconds))
    log_(LOG_NOTICE, "unmount: the latest changes were not published");
}

// Only writes the log line; the work on the changes is done in remoteChanged.
void DriveVolume::noteRemoteChange(std::size_t changed, std::size_t removed, std::size_t failures) {
  log_(LOG_INFO, "other computer's changes: " + std::to_string(changed) + " changed, " +
                     std::to_string(removed) + " removed, " + std::to_string(failures) +
                     " the system would not forget");
}

// Returns what the system should forget after another computer's changes. Items it holds no
// reference to are left out, but fills are stopped for all of them.
std::vector<DriveVolume::Invalidation> DriveVolume::remoteChanged(
    const std::vector<ItemID>& changed, const std::vector<ItemID>& removed) {
  // Before the system is told to forget them: no fill of the old bytes comes after.
  for (ItemID id : changed) fills_.changing(id);
  for (ItemID id : removed) fills_.changing(id);
  std::vector<Invalidation> out;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto note = [&](ItemID id, bool gone) {
      if (!held_.contains(id)) return;  // the system keeps no pages of an item it does not hold
      // Makes the next open drop the cached pages, even if the system does not act on the
      // invalidation.
      staleCache_.insert(id);
      out.push_back({id, 0, {}, gone});
    };
    for (ItemID id : changed) note(id, false);
    for (ItemID id : removed) note(id, true);
  }
  // Runs without lock_, since it asks the engine. The parent and name let the system drop the
  // directory entry too; removed, shared and root items keep parent 0 and an empty name.
  for (Invalidation& change : out) {
    if (change.removed || SharedTree::owns(change.id) || change.id == rootID) continue;
    try {
      ItemRecord record = engine_->item(change.id);
      change.parent = record.parent;
      change.name = std::move(record.name);
    } catch (const std::exception&) {
      // Gone meanwhile: only the item itself is forgotten.
    }
  }
  return out;
}

}  // namespace mountelle
