// Sealed chunks (as the store holds them) kept as files in one folder under a byte budget, evicting
// the least recently used when the budget is exceeded. Owned by whoever reads chunks (the engine
// keeps two, the share reader one); every operation may be called from any thread. Only the
// creation of the folder can fail: afterwards a store that cannot be written is skipped and
// a read that fails is a miss.
//
// Layout: <dir>/<content id in hex>/<index in decimal>, holding the chunk's bytes exactly.
// Folders are made 0700 and files 0600. Writes in progress are temporary files at the top of
// <dir>; the folder belongs to one cache, so any found at start were left by a crash and
// are removed.
//
// Durability: a cache whose chunks exist nowhere else (the kept cache) syncs every store
// before and after its rename. A cache of copies (chunks the store holds) may skip the
// syncs: a crash can then leave an entry empty, cut short or gone, never another chunk's
// bytes under its name (names are never reused for other bytes), and its readers check the
// length or the seal and discard() what fails.
//
// Opening: a full drive's cache holds a folder per content, and walking them all would keep
// the drive from mounting for seconds. The constructor returns at once and one thread of the
// cache walks the folder. Until it is done, a look-up of a chunk the table does not know yet
// asks the disk, so every chunk on disk is found from the start; what was stored, read or
// dropped meanwhile is never undone by what the walk finds; used() and contentIDs() cover
// what is known so far; and eviction waits for the walk's count (the budget holds again
// once it ends). Stores wait only for the sweep of temporary files, the walk's first step.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "DriveCore/cache/ChunkTable.h"
#include "DriveCore/common/Bytes.h"
#include "DriveCore/platform/FileSystem.h"

namespace drive {

class ChunkCache {
 public:
  // size; tick: the use counter at the last use or store, 0 when found at start; generation:
  // which store of the chunk this entry records, so that a reader that fails on one store's
  // file does not drop the entry of a store that came after it.
  using Entry = ChunkTable::Entry;

  // Proof that the caller holds the table lock; taken with lockTable().
  using Guard = std::unique_lock<std::mutex>;

  // full: a store lasts once put() returns. none: no fsync at all, still written under a
  // temporary name and renamed, so a reader never sees a partial file under the final name.
  enum class Durability { full, none };

  // Creates the folder (and missing parents) and starts the walk that records every chunk
  // file found in it. Nothing found is evicted unless stores or a lower budget during the
  // walk ask for it. Throws DriveError when the folder cannot be created. `files` must
  // outlive the cache.
  ChunkCache(const std::filesystem::path& dir, std::uint64_t budget,
             Durability durability = Durability::full, FileSystem& files = FileSystem::standard());
  // Stops the walk where it is and waits for it.
  ~ChunkCache();
  ChunkCache(const ChunkCache&) = delete;
  ChunkCache& operator=(const ChunkCache&) = delete;

  // Waits until the walk has counted everything on disk (at once when it has).
  void waitForScan();

  const std::filesystem::path& dir() const { return dir_; }

  // Stores a plain chunk; a chunk longer than the whole budget is not stored. Never throws.
  void put(const Bytes& contentID, std::int64_t index, const Bytes& data);

  // The chunk's bytes, or none on a miss. A chunk whose file is gone, unreadable, or not
  // `expectedLength` bytes long (the length it must have at its place in the content, see
  // ContentRef::chunkLength) is a miss and is dropped. Never throws.
  std::optional<Bytes> get(const Bytes& contentID, std::int64_t index,
                           std::uint64_t expectedLength);

  // The file of the entry `name` (as read by touch()'s caller), or none when it cannot be
  // read. Does not touch the table.
  std::optional<Bytes> readEntry(const std::string& name);
  // Drops the entry (only if it is still the store `generation` that touch() answered) and
  // deletes its file: for a file that failed its reader's check. Never throws.
  void discard(const std::string& name, std::uint64_t generation);

  // Whether the chunk has an entry; not a use. During the walk, as touch() finds it.
  bool contains(const Bytes& contentID, std::int64_t index);

  // Drops every chunk of the content and deletes its folder, entries or not.
  void remove(const Bytes& contentID);
  // Drops every entry and deletes everything in the folder.
  void clear();
  // Evicts at once if the cache is now over the new budget.
  void setBudget(std::uint64_t budget);
  // Ids of the contents with at least one entry, each once, in byte order. During the walk
  // only those known so far.
  std::vector<Bytes> contentIDs();

  std::uint64_t used();
  std::uint64_t budget();

  // "<hex id>/<index>", the entry's name and its file's path under dir().
  static std::string entryName(const Bytes& contentID, std::int64_t index);

  // The steps of get() on the entry table, for callers that hold the lock themselves. The
  // lock is not re-entrant: no other operation may be called while holding it.
  Guard lockTable() { return Guard(lock_); }
  // Marks the entry as just used and returns its generation; none when it has no entry.
  // During the walk, a chunk file not yet known is looked up on disk (one stat, lock held).
  std::optional<std::uint64_t> touch(const Guard& guard, const std::string& name);
  // Drops the entry and its size from used(), leaving any file. With a generation, only if
  // the entry is still that one (a store since then made a new one). True when dropped.
  bool forget(const Guard& guard, const std::string& name,
              std::optional<std::uint64_t> generation = std::nullopt);
  // When used() exceeds the budget, drops the least recently used entries (never `keeping`)
  // until used() is at most 90 % of it. Returns the dropped names; the caller deletes their
  // files after releasing the lock.
  std::vector<std::string> evict(const Guard& guard, const std::optional<std::string>& keeping);

 private:
  void checkGuard(const Guard& guard) const;
  void subtract(std::uint64_t size);
  void deleteFiles(const std::vector<std::string>& names);
  // The walk's thread: sweeps temporary files, then records every chunk file not yet known.
  void scan();
  // Removes the temporary files among `names` (the top folder's), then lets stores go on.
  void sweep(int top, const std::vector<std::string>& names);
  // Adds what the walk found in one content folder; false once the walk was ended.
  bool merge(const Guard& guard, const std::string& folder,
             const std::vector<std::pair<std::string, std::uint64_t>>& found);
  void finishScan();
  // During the walk, records a chunk file the table does not know yet, with `tick`.
  bool probe(const Guard& guard, const std::string& name, std::uint64_t tick);
  // Notes a name dropped from the table, so that the walk does not bring it back.
  void settle(const Guard& guard, const std::string& name);
  // evict(), or during the walk a note that the finished walk must evict.
  std::vector<std::string> evictOrDefer(const Guard& guard,
                                        const std::optional<std::string>& keeping);
  // Writes the chunk's file without any sync (Durability::none).
  void writeUnsynced(int top, const std::string& folderName, const std::string& fileName,
                     const Bytes& data);

  const std::filesystem::path dir_;
  const Durability durability_;
  FileSystem& files_;
  std::mutex lock_;
  // Guarded by lock_.
  ChunkTable entries_;
  std::uint64_t used_ = 0;
  std::uint64_t tick_ = 0;
  std::uint64_t budget_ = 0;
  std::uint64_t generation_ = 0;
  // Until the walk has counted everything: names dropped and contents removed meanwhile,
  // which it must not bring back, and whether stores or a lower budget owe an eviction.
  bool scanning_ = true;
  bool swept_ = false;
  bool counted_ = false;  // the walk's evictions are done too
  std::unordered_set<std::string> settled_;
  std::unordered_set<std::string> removedFolders_;
  bool evictionOwed_ = false;
  std::optional<std::string> lastStored_;
  std::condition_variable scanProgress_;  // swept_ or counted_ became true

  std::atomic<bool> stopScan_{false};
  std::thread scanner_;
};

}  // namespace drive
