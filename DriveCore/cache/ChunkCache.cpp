#include "DriveCore/cache/ChunkCache.h"

#include <fcntl.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Hex.h"

namespace drive {
namespace {

using Resolve = FileSystem::Resolve;

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
// Each retry follows an eviction that emptied the folder in the moment between: a few are
// more than any real run meets.
constexpr int kFolderRaceRetries = 8;

}  // namespace

ChunkCache::ChunkCache(const std::filesystem::path& dir, std::uint64_t budget,
                       Durability durability, FileSystem& files)
    : dir_(dir), durability_(durability), files_(files), budget_(budget) {
  files_.makePrivateDirectories(AT_FDCWD, dir_.string(), Resolve::plain);
  try {
    scanner_ = std::thread([this] { scan(); });
  } catch (const std::system_error&) {
    scan();  // no thread to be had: the walk runs here instead
  }
}

ChunkCache::~ChunkCache() {
  stopScan_ = true;
  if (scanner_.joinable()) scanner_.join();
}

void ChunkCache::waitForScan() {
  Guard guard(lock_);
  scanProgress_.wait(guard, [this] { return counted_; });
}

void ChunkCache::scan() {
  // Ticks live only in memory: everything found starts at 0 and goes first. Any failure to
  // read the folder leaves those chunks unknown; they are cached again when read.
  try {
    UniqueFd top = files_.openDirectory(AT_FDCWD, dir_.string(), Resolve::plain);
    const std::vector<std::string> names = files_.list(top.get());
    sweep(top.get(), names);
    for (const std::string& content : names) {
      if (stopScan_) break;
      if (content.starts_with(FileSystem::kTemporaryPrefix)) continue;
      std::vector<std::pair<std::string, std::uint64_t>> found;
      try {
        UniqueFd folder = files_.open(top.get(), content, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        for (const std::string& name : files_.list(folder.get())) {
          std::uint64_t size = 0;
          try {
            const FileSystem::Status status = files_.status(folder.get(), name);
            if (status.kind != FileSystem::Kind::file) continue;
            size = status.size;
          } catch (const DriveError&) {
            // Counted with size 0; the first read finds out.
          }
          found.emplace_back(name, size);
        }
      } catch (const DriveError&) {
        // A plain file, no access, or gone meanwhile: contributes nothing.
      }
      Guard guard(lock_);
      if (!merge(guard, content, found)) break;
    }
  } catch (...) {
    // The folder cannot be listed (or memory ran out): what was not found stays unknown.
  }
  sweep(-1, {});  // stores must not wait for ever
  if (!stopScan_) finishScan();
}

void ChunkCache::sweep(int top, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (!name.starts_with(FileSystem::kTemporaryPrefix) || stopScan_) continue;
    try {
      // A store cut short by a crash; no other process writes into this folder.
      files_.remove(top, name);
    } catch (const DriveError&) {
      // Left for the next start.
    }
  }
  {
    Guard guard(lock_);
    if (swept_) return;
    swept_ = true;
  }
  // Stores waited: a temporary file made from now on is a store in progress.
  scanProgress_.notify_all();
}

bool ChunkCache::merge(const Guard& guard, const std::string& folder,
                       const std::vector<std::pair<std::string, std::uint64_t>>& found) {
  checkGuard(guard);
  if (!scanning_) return false;  // clear() ended the walk: what it read is gone
  if (removedFolders_.count(folder)) return true;
  for (const auto& [file, size] : found) {
    std::string name = folder + "/" + file;
    // What the cache stored, read or dropped since is newer than what the walk read.
    if (entries_.contains(name) || settled_.count(name)) continue;
    entries_.set(name, Entry{size, 0, ++generation_});
    used_ += size;
  }
  return true;
}

void ChunkCache::finishScan() {
  std::vector<std::string> evicted;
  {
    Guard guard(lock_);
    if (!scanning_) return;
    scanning_ = false;
    settled_.clear();
    removedFolders_.clear();
    if (evictionOwed_) evicted = evict(guard, lastStored_);
    evictionOwed_ = false;
    lastStored_.reset();
  }
  deleteFiles(evicted);
  {
    Guard guard(lock_);
    counted_ = true;  // after the deletions: a waiter sees disk and count agree
  }
  scanProgress_.notify_all();
}

bool ChunkCache::probe(const Guard& guard, const std::string& name, std::uint64_t tick) {
  checkGuard(guard);
  if (!scanning_ || settled_.count(name)) return false;
  const std::size_t slash = name.find('/');
  if (slash == std::string::npos || removedFolders_.count(name.substr(0, slash))) return false;
  std::uint64_t size = 0;
  try {
    // Under the lock, against the rule that file work never holds it: only until the walk
    // ends, and one stat. Releasing the lock here would let a drop of this name slip
    // between the stat and the record.
    const FileSystem::Status status = files_.status(AT_FDCWD, dir_.string() + "/" + name);
    if (status.kind != FileSystem::Kind::file) return false;
    size = status.size;
  } catch (...) {
    return false;
  }
  entries_.set(name, Entry{size, tick, ++generation_});
  used_ += size;
  return true;
}

void ChunkCache::settle(const Guard& guard, const std::string& name) {
  checkGuard(guard);
  if (scanning_) settled_.insert(name);
}

std::vector<std::string> ChunkCache::evictOrDefer(const Guard& guard,
                                                  const std::optional<std::string>& keeping) {
  checkGuard(guard);
  if (!scanning_) return evict(guard, keeping);
  // Part of what is on disk is not counted yet: the oldest chunks may be among it.
  evictionOwed_ = true;
  if (keeping) lastStored_ = keeping;
  return {};
}

std::string ChunkCache::entryName(const Bytes& contentID, std::int64_t index) {
  return hexString(contentID) + "/" + std::to_string(index);
}

void ChunkCache::put(const Bytes& contentID, std::int64_t index, const Bytes& data) {
  std::vector<std::string> evicted;
  try {
    {
      Guard guard(lock_);
      if (data.size() > budget_) return;
      scanProgress_.wait(guard, [this] { return swept_; });
    }
    const std::string folderName = hexString(contentID);
    const std::string fileName = std::to_string(index);
    const std::string name = folderName + "/" + fileName;
    // The file is complete before the entry exists, so a concurrent get() misses rather than
    // reading a partial chunk. Temporary files sit at the top, where the start-up scan
    // sweeps them.
    UniqueFd top = files_.openDirectory(AT_FDCWD, dir_.string(), Resolve::plain);
    // An eviction removes a content's folder once it is empty, and may do so between this
    // put's opening of the folder and its rename into it: the file then lands in no folder
    // (ENOENT), and the put makes the folder again and writes once more.
    for (int attempt = 0;; ++attempt) {
      try {
        if (durability_ == Durability::full) {
          UniqueFd folder =
              files_.makeDirectories(top.get(), folderName, kFolderMode, Resolve::plain);
          files_.writeAtomically(top.get(), folder.get(), fileName, data, kFileMode);
        } else {
          writeUnsynced(top.get(), folderName, fileName, data);
        }
        break;
      } catch (const DriveError& error) {
        if (error.code() != ENOENT || attempt >= kFolderRaceRetries) throw;
      }
    }
    Guard guard(lock_);
    ++tick_;
    if (auto old = entries_.get(name)) subtract(old->size);
    entries_.set(name, Entry{data.size(), tick_, ++generation_});
    used_ += data.size();
    evicted = evictOrDefer(guard, name);
  } catch (...) {
    // A chunk that cannot be cached is read from the store next time.
  }
  deleteFiles(evicted);
}

void ChunkCache::writeUnsynced(int top, const std::string& folderName, const std::string& fileName,
                               const Bytes& data) {
  UniqueFd folder;
  try {
    folder = files_.openDirectory(top, folderName, Resolve::plain);
  } catch (const DriveError& error) {
    if (error.code() != ENOENT) throw;
    try {
      files_.makeDirectory(top, folderName, kFolderMode);
    } catch (const DriveError& made) {
      if (made.code() != EEXIST) throw;  // another store made it meanwhile
    }
    folder = files_.openDirectory(top, folderName, Resolve::plain);
  }
  // Complete under its temporary name before the rename: a reader sees the whole file or
  // none. What a crash leaves unsynced fails its reader's check and is discarded.
  files_.writeAndRename(top, folder.get(), fileName, data, kFileMode, FileSystem::Replace::yes,
                        false);
}

std::optional<Bytes> ChunkCache::readEntry(const std::string& name) {
  try {
    return files_.readFile(AT_FDCWD, dir_.string() + "/" + name, Resolve::plain);
  } catch (...) {
    return std::nullopt;  // unreadable: a miss like a missing file
  }
}

void ChunkCache::discard(const std::string& name, std::uint64_t generation) {
  bool dropped;
  {
    Guard guard(lock_);
    // A put of the chunk may have replaced file and entry since the read: its entry stays.
    dropped = forget(guard, name, generation);
  }
  // A damaged file must not be found again after a restart either.
  if (dropped) deleteFiles({name});
}

std::optional<Bytes> ChunkCache::get(const Bytes& contentID, std::int64_t index,
                                     std::uint64_t expectedLength) {
  const std::string name = entryName(contentID, index);
  std::optional<std::uint64_t> generation;
  {
    Guard guard(lock_);
    generation = touch(guard, name);
    if (!generation) return std::nullopt;
  }
  std::optional<Bytes> data = readEntry(name);
  if (!data) {
    Guard guard(lock_);
    forget(guard, name, generation);
    return std::nullopt;
  }
  if (data->size() == expectedLength) return data;
  discard(name, *generation);  // damaged or cut short
  return std::nullopt;
}

bool ChunkCache::contains(const Bytes& contentID, std::int64_t index) {
  const std::string name = entryName(contentID, index);
  Guard guard(lock_);
  return entries_.contains(name) || probe(guard, name, 0);  // not a use: tick 0
}

void ChunkCache::remove(const Bytes& contentID) {
  const std::string folder = hexString(contentID);
  {
    Guard guard(lock_);
    if (scanning_) removedFolders_.insert(folder);
    subtract(entries_.eraseFolder(folder));
  }
  // An empty id names no folder; removing "<dir>/" would take the whole cache.
  if (folder.empty()) return;
  try {
    files_.removeAll(AT_FDCWD, (dir_ / folder).string());
  } catch (const DriveError&) {
    // What cannot be deleted now is no entry; a later clear() or remove() tries again.
  }
}

void ChunkCache::clear() {
  {
    Guard guard(lock_);
    entries_.clear();
    used_ = 0;
    // Everything the walk has still to find is deleted below: the count is complete.
    scanning_ = false;
    counted_ = true;
    settled_.clear();
    removedFolders_.clear();
    evictionOwed_ = false;
    lastStored_.reset();
  }
  scanProgress_.notify_all();
  try {
    UniqueFd top = files_.openDirectory(AT_FDCWD, dir_.string(), Resolve::plain);
    for (const std::string& name : files_.list(top.get())) {
      try {
        files_.removeAll(top.get(), name);
      } catch (const DriveError&) {
        // Left as it is; the rest still goes.
      }
    }
  } catch (const DriveError&) {
    // A folder that cannot be listed is left as it is.
  }
}

void ChunkCache::setBudget(std::uint64_t budget) {
  std::vector<std::string> evicted;
  {
    Guard guard(lock_);
    budget_ = budget;
    evicted = evictOrDefer(guard, std::nullopt);
  }
  deleteFiles(evicted);
}

std::vector<Bytes> ChunkCache::contentIDs() {
  std::vector<Bytes> ids;
  {
    Guard guard(lock_);
    entries_.forEach([&](const std::string& name, const Entry&) {
      const std::size_t slash = name.find('/');
      if (slash == std::string::npos) return;
      if (std::optional<Bytes> id = dataFromHex(std::string_view(name).substr(0, slash))) {
        ids.push_back(std::move(*id));
      }
    });
  }
  // std::lexicographical_compare rather than operator<: g++ 12 warns falsely on the latter.
  std::sort(ids.begin(), ids.end(), [](const Bytes& a, const Bytes& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  });
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

std::uint64_t ChunkCache::used() {
  Guard guard(lock_);
  return used_;
}

std::uint64_t ChunkCache::budget() {
  Guard guard(lock_);
  return budget_;
}

std::optional<std::uint64_t> ChunkCache::touch(const Guard& guard, const std::string& name) {
  checkGuard(guard);
  if (!entries_.contains(name) && !probe(guard, name, 0)) return std::nullopt;
  return entries_.touch(name, ++tick_);
}

bool ChunkCache::forget(const Guard& guard, const std::string& name,
                        std::optional<std::uint64_t> generation) {
  checkGuard(guard);
  const std::optional<Entry> found = entries_.get(name);
  if (!found) return false;
  if (generation && found->generation != *generation) return false;
  subtract(found->size);
  entries_.erase(name);
  settle(guard, name);
  return true;
}

std::vector<std::string> ChunkCache::evict(const Guard& guard,
                                           const std::optional<std::string>& keeping) {
  checkGuard(guard);
  std::vector<std::string> dropped;
  if (used_ <= budget_) return dropped;
  const std::uint64_t target = budget_ - budget_ / 10;

  for (std::string& name : entries_.oldest(used_ - target, keeping)) {
    if (auto entry = entries_.erase(name)) subtract(entry->size);
    settle(guard, name);
    dropped.push_back(std::move(name));
  }
  return dropped;
}

void ChunkCache::checkGuard(const Guard& guard) const {
  // Calling a lock-held step without the lock would corrupt the table: stop at once.
  if (!guard.owns_lock() || guard.mutex() != &lock_) std::abort();
}

void ChunkCache::subtract(std::uint64_t size) { used_ = used_ >= size ? used_ - size : 0; }

void ChunkCache::deleteFiles(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    try {
      files_.remove(AT_FDCWD, dir_.string() + "/" + name);
    } catch (const DriveError&) {
      // Already gone, or left for clear(): the entry is dropped either way.
    }
    // The content's folder goes with its last chunk, or every evicted content would leave an
    // empty folder for the next scan to list. A folder that still holds a chunk stays
    // (ENOTEMPTY); a put racing this removal writes again (see put()).
    const auto slash = name.rfind('/');
    if (slash == std::string::npos || slash == 0) continue;
    try {
      files_.removeDirectory(AT_FDCWD, dir_.string() + "/" + name.substr(0, slash));
    } catch (const DriveError&) {
      // Not empty, or gone already.
    }
  }
}

}  // namespace drive
