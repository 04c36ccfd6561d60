// The drive engine: one per mounted drive, opened on the drive's state directory, its object
// store and its master key. The volume calls its operations from any thread, several at once;
// one worker thread runs the periodic passes. This is what callers see: the operations and
// their contracts. The state behind them, its locks and the engine's own steps live in
// detail::DriveImpl (DriveImpl.h), which only the engine's sources include. Threads the
// engine starts hold it weakly and end once it is stopped or gone.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/catalog/CatalogRecords.h"
#include "DriveCore/common/Bytes.h"
#include "DriveCore/engine/DriveOptions.h"
#include "DriveCore/engine/DriveStatus.h"

namespace drive {

class BlobStore;
class Clock;
class FileSystem;
class MasterKey;
class NetworkMonitor;
struct DriveSettings;

// What the engine reads of its surroundings besides its arguments; tests replace them.
struct DriveEnvironment {
  std::shared_ptr<Clock> clock;  // none: the system clocks
  bool startWorker = true;       // false: passes run only through runWorkerPass()
  // How long shutdown waits for the engine's threads before leaving them to end alone.
  std::chrono::milliseconds shutdownBound{5000};
  FileSystem* fileSystem = nullptr;  // none: the process's own
  // The network watch on a store that uses the network; none: the kernel's routing table.
  std::shared_ptr<NetworkMonitor> networkMonitor;
};

class Drive : public std::enable_shared_from_this<Drive> {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using RemoteChange =
      std::function<void(const std::vector<ItemID>& changed, const std::vector<ItemID>& removed)>;

  using Environment = DriveEnvironment;

  // The removed record and, when it went into "Recently Deleted", its copy there.
  struct Removal {
    ItemRecord removed;
    std::optional<ItemRecord> trashed;
  };
  // Attribute changes the volume asks for; an empty field leaves the attribute as it is.
  struct AttributeChanges {
    std::optional<std::uint32_t> mode;  // only the low 12 bits (07777) are kept
    std::optional<std::uint32_t> flags;
    std::optional<std::uint64_t> size;
    std::optional<std::int64_t> birthTime;  // times in nanoseconds since 1970
    std::optional<std::int64_t> modifyTime;
    std::optional<std::int64_t> accessTime;
    std::optional<std::int64_t> changeTime;  // empty: now
  };
  // A content in the store that no catalog state known to this machine names.
  struct UnreferencedContent {
    std::string id;                 // lower-case hex content id
    std::vector<std::string> keys;  // its objects, in listing order
    std::uint64_t bytes = 0;
    friend bool operator==(const UnreferencedContent&, const UnreferencedContent&) = default;
  };
  // One pinned item as "pins.json" and keptItems() list it.
  struct KeptItem {
    ItemID id = 0;
    std::string path;            // empty when the catalog cannot give it
    std::int64_t remaining = 0;  // files below it still coming down (1 or 0 for a file)
    friend bool operator==(const KeptItem&, const KeptItem&) = default;
  };
  enum class KeepState { keeping, kept };
  struct UploadProgress {
    std::uint64_t uploaded = 0;
    std::uint64_t total = 0;
    friend bool operator==(const UploadProgress&, const UploadProgress&) = default;
  };

  static constexpr const char* keepAttribute = "com.orvane.drive.keep";
  static constexpr const char* keptAttribute = "com.orvane.drive.kept";
  static constexpr const char* storedAttribute = "com.orvane.drive.stored";
  static constexpr const char* progressAttribute = "com.orvane.drive.progress";
  static constexpr const char* trashFolderName = "Recently Deleted";
  // File names (any folder) and folder names (in the root) that are never uploaded.
  static const std::set<std::string, std::less<>>& localOnlyNames();
  static const std::set<std::string, std::less<>>& localOnlyRootFolders();

  // The texts the engine shows in its status.
  static constexpr const char* unfinishedUploadMessage =
      "An unfinished upload could not be carried on and starts again.";
  // Longest `lastError` kept: texts built from a server's answer may hold a whole page.
  static constexpr std::size_t kLastErrorLimit = 300;
  static constexpr const char* signedOutMessage =
      "This computer is signed out. What is waiting stays here and uploads when you sign in again.";
  static constexpr const char* publishOffMessage =
      "Catalog backup is off: this storage lets out-of-date changes through, so it cannot be "
      "shared between computers. Files still upload; the file list stays on this computer.";
  static constexpr const char* noConnectionMessage =
      "No connection. Uploads carry on when it is back.";
  static constexpr const char* storageFullMessage =
      "Your storage is full. What is waiting stays on this computer and uploads when there is "
      "room.";
  // An upload's working copy ended before the file's size though no change of the file came
  // between (cut behind the engine's back): an ordinary failure, not a change of the file.
  static constexpr const char* workingCopyShortMessage = "working copy shorter than the file";
  // An upload stopped for a change of the file again, with the file as it was when its last
  // upload stopped so: it waits and is shown as an ordinary failure.
  static constexpr const char* stoppedUnchangedMessage =
      "upload stopped again for a change, though the file did not change";

  // ---- Opening and closing ------------------------------------------------------------------

  // Opens the engine (creating the state on first use), takes up what an earlier run left
  // unfinished and starts the worker. Throws DriveError (EBUSY when another engine has the
  // state directory open), SQLiteError or CryptoError.
  static std::shared_ptr<Drive> open(const std::string& stateDir, std::shared_ptr<BlobStore> store,
                                     const MasterKey& masterKey, DriveOptions options = {},
                                     Environment environment = {});
  // Stops the engine's threads and lets its state go; closing it is shutdown()'s.
  virtual ~Drive() = default;
  Drive(const Drive&) = delete;
  Drive& operator=(const Drive&) = delete;

  // Stops the worker and every task, syncs stream records, closes working copies, writes the
  // status and closes the catalog. Never fails; a second call does nothing.
  virtual void shutdown() = 0;

  virtual Catalog& catalog() const = 0;
  virtual const DriveOptions& options() const = 0;
  virtual const std::string& stateDir() const = 0;
  // Called after a merge of another machine's changes that changed something, with the ids
  // of the changed and the removed items, from the thread that merged and with no lock held.
  virtual void setOnRemoteChange(RemoteChange callback) = 0;

  // ---- Records ------------------------------------------------------------------------------

  // The item's record: a removed item waiting for reclaim first, then the catalog.
  // Throws DriveError::notFound.
  virtual ItemRecord record(ItemID id) = 0;
  ItemRecord item(ItemID id) { return record(id); }
  // Writes the record where it lives (the removed item's copy, or the catalog). Only for
  // records no merge may change meanwhile (local-only items): see changeContent.
  virtual void update(const ItemRecord& record) = 0;
  // Writes `next`'s state, size, content and times where the item lives, the catalog's row
  // only while it still holds `read`'s state and content: another machine's content merged in
  // since the read is never written over. False: nothing written, the caller reads again.
  virtual bool changeContent(const ItemRecord& read, const ItemRecord& next) = 0;

  // ---- Namespace ----------------------------------------------------------------------------

  virtual std::optional<ItemRecord> lookup(ItemID parent, std::string_view name) = 0;
  virtual std::vector<ItemRecord> children(ItemID folder, ItemID after, std::int64_t limit) = 0;
  virtual ItemRecord create(ItemID parent, std::string_view name, ItemType type, std::uint32_t mode,
                            const std::optional<std::string>& linkTarget) = 0;
  // Removes a file into "Recently Deleted" when it has stored content, else deletes it (a
  // folder only when empty). With keepUntilReclaim the file stays readable until reclaim().
  virtual ItemRecord remove(ItemID id, bool keepUntilReclaim) = 0;
  virtual Removal removeItem(ItemID id, bool keepUntilReclaim) = 0;
  // The system no longer refers to the item: its working copy, stream record and unfinished
  // upload go. Never fails.
  virtual void reclaim(ItemID id) noexcept = 0;
  // Moves and/or renames the item, replacing a file that had the name (kept as an earlier
  // version in "Recently Deleted" at most once per versionInterval per folder and name). The
  // replaced file stays readable until reclaim() when keepReplacedUntilReclaim, else it is
  // reclaimed here. Throws DriveError: EPERM for the trash folder, EINVAL for a folder moved
  // into itself or below (before anything changes), and the catalog's refusals.
  virtual Catalog::RenameResult rename(ItemID id, ItemID toParent, std::string_view name,
                                       bool keepReplacedUntilReclaim) = 0;
  // Bytes and count of the files that are not local-only (trash included), kept 2 s.
  virtual Catalog::Totals totals() = 0;
  // Throws DriveError(ENOSPC, "The drive is full") when growing the item to newSize would
  // pass the quota (reaching it exactly is allowed).
  virtual void refuseIfFull(ItemID id, std::uint64_t newSize) = 0;
  // The system opened or closed the file; a file open for writing waits longer to upload.
  virtual void opened(ItemID id, bool forWriting) = 0;
  virtual void closed(ItemID id, bool forWriting) = 0;
  // A file just made and open for writing: its working copy is named now, while the system's
  // answer to the create travels, instead of in the way of its first write. Left unwritten,
  // the copy goes back among the spares when the last writer closes. Never fails.
  virtual void readyWorkingCopy(ItemID id) noexcept = 0;
  // Name searches that never return anything inside "Recently Deleted".
  virtual std::vector<Catalog::Hit> search(std::string_view text, std::int64_t limit) = 0;
  virtual std::vector<Catalog::Hit> find(const Catalog::Filter& filter, std::int64_t limit) = 0;

  // ---- Recently Deleted ---------------------------------------------------------------------

  // Removes files whose time in the trash passed the retention. Never fails.
  virtual void purgeTrash() noexcept = 0;

  // ---- Attributes ---------------------------------------------------------------------------

  // Applies the changes (a removed item waiting for reclaim included) and returns the new
  // record. Throws DriveError::notFound, ENOSPC "The drive is full" for growth past the quota.
  virtual ItemRecord setAttributes(ItemID id, const AttributeChanges& changes) = 0;
  // A stored extended attribute. Throws DriveError::noAttribute when absent.
  virtual Bytes xattr(ItemID id, const std::string& name) = 0;
  // Stores, or without a value removes, an extended attribute. Ignored for a removed item
  // waiting for reclaim. Throws DriveError(EPERM, "read only") for the engine's read-only
  // names, DriveError::notFound for a missing item.
  virtual void setXattr(ItemID id, const std::string& name, const std::optional<Bytes>& value) = 0;
  // The stored names, ordered; the engine's own names are never among them.
  virtual std::vector<std::string> xattrNames(ItemID id) = 0;

  // ---- Reading and writing ------------------------------------------------------------------

  // Up to `length` bytes of the file at `offset`: from the working copy of a changed file,
  // else from the chunk caches or the store. Throws DriveError (notFound, isDirectory,
  // ENETDOWN while offline and the chunk is on no cache), BlobError or CryptoError.
  virtual Bytes read(ItemID id, std::uint64_t offset, std::int64_t length) = 0;
  // A read of stored content that lies within one chunk also names that whole plain chunk, so
  // that the volume can hand the system the rest of it: one chunk opened serves every read
  // inside it. No chunk for a read of a working copy or across chunks.
  struct ChunkRead {
    Bytes bytes;
    std::shared_ptr<const Bytes> chunk;
    std::uint64_t chunkStart = 0;  // where the chunk begins in the file
    std::uint64_t end = 0;         // the content's size: where the file's bytes end
  };
  virtual ChunkRead readWithChunk(ItemID id, std::uint64_t offset, std::int64_t length) = 0;
  // Writes the bytes into the item's working copy (downloading a stored file first) and
  // marks it changed; returns the byte count. Throws DriveError: notFound, isDirectory,
  // ENOSPC for the quota or a disk that stays too full, the working copy's I/O errors.
  virtual std::size_t write(ItemID id, std::uint64_t offset, const Bytes& data) = 0;
  // The same for bytes the caller owns (the volume's request buffer): no copy is made.
  virtual std::size_t write(ItemID id, std::uint64_t offset, const std::uint8_t* data,
                            std::size_t size) = 0;
  // Changes the size of a file (a folder or link is left alone), as write() does.
  virtual void resize(ItemID id, std::uint64_t size) = 0;
  // Makes what was written to the item durable: its working copy, its stream record and
  // the catalog's record of the change. Throws DriveError(errno, "fsync").
  virtual void fsync(ItemID id) = 0;
  // Makes every change to names, links and attributes that returned before it durable (a
  // folder's fsync): the catalog's open group committed and its log on the disk. Throws
  // DriveError(errno, "fsync").
  virtual void syncCatalog() = 0;
  // Where the item's working copy is (or would be) in "staging".
  virtual std::string workingCopyPath(ItemID id) const = 0;
  // Empties the ordinary chunk cache and the chunks held in memory (not the kept cache).
  virtual void clearCache() = 0;

  // ---- Uploads, status and settings ---------------------------------------------------------

  // One worker pass on the calling thread: what the worker does every tick.
  virtual void runWorkerPass() = 0;
  virtual DriveStatus status() = 0;
  // Applies the app's settings: the cache budget and the upload limit or gentle mode.
  virtual void apply(const DriveSettings& settings) = 0;
  // Lets uploads run until none is pending. Throws DriveError(ETIMEDOUT) with the last
  // error text, or "uploads did not finish in time", when `timeout` seconds pass first.
  virtual void flush(double timeout) = 0;
  // Publishes at once (no quiet time) what the other machines do not have yet, for at most
  // `timeout` seconds; an eject calls it after flush(). Whether nothing is left unpublished.
  // Never throws: a failure leaves the change for the next mount.
  virtual bool publishPending(double timeout) noexcept = 0;
  // Stored and total bytes of the item and everything below it, running uploads counted.
  virtual UploadProgress uploadProgress(ItemID id) = 0;
  // Whether the error means that the network cannot be reached.
  static bool isNetworkDown(const std::exception& error);

  // ---- Files kept on this computer ----------------------------------------------------------

  // Keeps the item (and everything below it) on this machine, or stops keeping it. Throws
  // DriveError::notFound, DriveError(ENOTSUP, "cannot be kept") for a link or local-only item.
  virtual void setKept(ItemID id, bool keep) = 0;
  // None when neither the item nor a folder above it is kept. Never throws.
  virtual std::optional<KeepState> keepState(ItemID id) = 0;
  // Whether the item or one of its folders is kept on this machine.
  virtual bool isPinned(ItemID id) = 0;
  // Whether the item's content (everything below a folder) is in the store and named by a
  // published catalog. Throws DriveError::notFound and the catalog's errors.
  virtual bool isStored(ItemID id) = 0;
  // The pins in ascending id order with their paths and remaining counts.
  virtual std::vector<KeptItem> keptItems() = 0;
  // Runs the keeper on the calling thread until no kept file is pending (or keeping waits
  // for disk space). Throws DriveError(ETIMEDOUT) when `timeout` seconds pass first; the
  // work goes on in the background.
  virtual void keepNow(double timeout) = 0;
  // Bytes of the item held on this machine. Never throws.
  virtual std::uint64_t localBytes(const ItemRecord& record) noexcept = 0;

  // ---- Publishing and following -------------------------------------------------------------

  // Rebuilds "catalog.sqlite" and "base.sqlite" in `stateDir` from the store's head. Throws
  // DriveError(ENOENT) when the store has no head, NewerCatalogError, CatalogMismatchError.
  static void restoreCatalog(const std::string& stateDir, BlobStore& store,
                             const MasterKey& masterKey);
  // The store's contents that neither the catalog nor its published or started catalog
  // files name, sorted by id. Reads the catalog again after listing the store, so a content
  // whose upload starts meanwhile is never listed; walks the store a page at a time.
  static std::vector<UnreferencedContent> unreferencedContents(const std::string& stateDir,
                                                               BlobStore& store);
  // A sync pass that publishes even an unchanged catalog; throws the pass's error.
  virtual void snapshotNow() = 0;
  // A sync pass that reads the head at once; throws the pass's error.
  virtual void syncNow() = 0;
  // One maintenance job on the calling thread: what the worker's job task runs.
  virtual void runMaintenance(bool idle) noexcept = 0;
  // Deletes up to 32 garbage contents from the store. Never fails.
  virtual void collectGarbage() noexcept = 0;

 protected:
  Drive() = default;
};

}  // namespace drive
