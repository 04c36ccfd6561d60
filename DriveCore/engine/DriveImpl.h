// The engine behind Drive: its state, the locks that guard it and the steps of its
// operations. Only the engine's own sources include this header (and the tests' DriveProbe);
// callers see Drive.h. The engine's state is grouped by concern, each group beside the lock that
// guards it; `lock_` guards most of them (each says so), is held only for short sections and
// never together with the catalog's lock, which each catalog call takes itself.
// Lock order: trashSetup_, then a FileState's lock, then lock_ (or the catalog's), each
// released before a store call or a wait.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/catalog/CatalogRecords.h"
#include "DriveCore/common/Bytes.h"
#include "DriveCore/common/NodeSlabs.h"
#include "DriveCore/engine/Drive.h"
#include "DriveCore/engine/DriveOptions.h"
#include "DriveCore/engine/DriveSettings.h"
#include "DriveCore/engine/DriveStatus.h"
#include "DriveCore/engine/FileState.h"
#include "DriveCore/engine/UploadQueue.h"
#include "DriveCore/keys/ContentRef.h"
#include "DriveCore/keys/SymmetricKey.h"

namespace drive {

class BlobStore;
class BoundedPool;
class ChunkCache;
class StreamMap;
class StreamSession;
class Clock;
class FileSystem;
class NetworkMonitor;
class StopSignal;
class ThreadTracker;
class WorkQueue;
class FileState;
class KeyHierarchy;
class MasterKey;
struct SnapshotHead;

namespace detail {

struct DriveProbe;  // the tests' view of the engine's state

class DriveImpl final : public Drive {
 public:
  DriveImpl(std::string stateDir, std::shared_ptr<BlobStore> store, const MasterKey& masterKey,
            DriveOptions options, Environment environment);
  ~DriveImpl() override;

  // Drive's operations; their contracts are in Drive.h.
  void shutdown() override;
  Catalog& catalog() const override { return *catalog_; }
  const DriveOptions& options() const override { return options_; }
  const std::string& stateDir() const override { return stateDir_; }
  void setOnRemoteChange(RemoteChange callback) override;
  ItemRecord record(ItemID id) override;
  void update(const ItemRecord& record) override;
  bool changeContent(const ItemRecord& read, const ItemRecord& next) override;
  std::optional<ItemRecord> lookup(ItemID parent, std::string_view name) override;
  std::vector<ItemRecord> children(ItemID folder, ItemID after, std::int64_t limit) override;
  ItemRecord create(ItemID parent, std::string_view name, ItemType type, std::uint32_t mode,
                    const std::optional<std::string>& linkTarget) override;
  ItemRecord remove(ItemID id, bool keepUntilReclaim) override;
  Removal removeItem(ItemID id, bool keepUntilReclaim) override;
  void reclaim(ItemID id) noexcept override;
  Catalog::RenameResult rename(ItemID id, ItemID toParent, std::string_view name,
                               bool keepReplacedUntilReclaim) override;
  Catalog::Totals totals() override;
  void refuseIfFull(ItemID id, std::uint64_t newSize) override;
  void opened(ItemID id, bool forWriting) override;
  void closed(ItemID id, bool forWriting) override;
  void readyWorkingCopy(ItemID id) noexcept override;
  std::vector<Catalog::Hit> search(std::string_view text, std::int64_t limit) override;
  std::vector<Catalog::Hit> find(const Catalog::Filter& filter, std::int64_t limit) override;
  void purgeTrash() noexcept override;
  ItemRecord setAttributes(ItemID id, const AttributeChanges& changes) override;
  Bytes xattr(ItemID id, const std::string& name) override;
  void setXattr(ItemID id, const std::string& name, const std::optional<Bytes>& value) override;
  std::vector<std::string> xattrNames(ItemID id) override;
  Bytes read(ItemID id, std::uint64_t offset, std::int64_t length) override;
  ChunkRead readWithChunk(ItemID id, std::uint64_t offset, std::int64_t length) override;
  std::size_t write(ItemID id, std::uint64_t offset, const Bytes& data) override;
  std::size_t write(ItemID id, std::uint64_t offset, const std::uint8_t* data,
                    std::size_t size) override;
  void resize(ItemID id, std::uint64_t size) override;
  void fsync(ItemID id) override;
  void syncCatalog() override;
  std::string workingCopyPath(ItemID id) const override;
  void clearCache() override;
  void runWorkerPass() override;
  DriveStatus status() override;
  void apply(const DriveSettings& settings) override;
  void flush(double timeout) override;
  bool publishPending(double timeout) noexcept override;
  UploadProgress uploadProgress(ItemID id) override;
  void setKept(ItemID id, bool keep) override;
  std::optional<KeepState> keepState(ItemID id) override;
  bool isPinned(ItemID id) override;
  bool isStored(ItemID id) override;
  std::vector<KeptItem> keptItems() override;
  void keepNow(double timeout) override;
  std::uint64_t localBytes(const ItemRecord& record) noexcept override;
  void snapshotNow() override;
  void syncNow() override;
  void runMaintenance(bool idle) noexcept override;
  void collectGarbage() noexcept override;

  // Writes the decrypted catalog content into a new file at `to` (0600). Throws
  // CryptoError::malformed for an id that is not hex, the unwrap's and the chunks' errors,
  // BlobError::notFound for a missing chunk, DriveError "cannot write catalog".
  static void downloadCatalogFile(const std::string& contentID, const Bytes& wrappedKey,
                                  std::uint64_t size, const std::string& to, BlobStore& store,
                                  const KeyHierarchy& keys);
  // Leaves the head's catalog at `to`, built from `base` plus the newer change files when the
  // base matches a published state, else from the snapshot. Throws CatalogMismatchError when
  // the result does not have the head's latest digest, and every download or apply error.
  // Answers, when built from the base, the keys in which the result may differ from it. With
  // `trail`, the trail of the base's state (empty when not known): the result's digest is
  // hashed on from it where the change files leave the rows as they were, and `trail` then
  // holds the result's.
  static std::optional<Catalog::ChangedKeys> fetchCatalog(
      const SnapshotHead& head, const std::string& to, const std::optional<std::string>& base,
      const std::string& stateDir, BlobStore& store, const KeyHierarchy& keys,
      Catalog::FingerprintTrail* trail = nullptr);

  // Drive::open's steps: the state, the network watch, the worker, and the task that fills
  // the refills found at open (their files wait meanwhile).
  void openState();
  void startNetworkWatch(std::shared_ptr<NetworkMonitor> monitor);
  void startWorker();
  void startRefills();

 private:
  friend struct DriveProbe;

  // Proof that the caller holds lock_; only hold() makes one.
  class Held {
   public:
    Held(Held&&) = default;

   private:
    friend class DriveImpl;
    explicit Held(std::mutex& mutex) : guard_(mutex) {}
    std::unique_lock<std::mutex> guard_;
  };
  Held hold() const { return Held(lock_); }

  // Growth that quota checks let through before the catalog's totals hold it: a write's new
  // size reaches its record later than the check.
  struct QuotaGrowth {
    TimePoint at;
    std::uint64_t bytes = 0;
  };
  struct Batch {
    ItemID id = 0;
    TimePoint started;
  };
  struct KeepEntry;  // a file the keeper still has to bring down
  // What identifies one version of the settings file: two saves within one time tick
  // still differ in inode (atomic replace) or size.
  struct FileStamp {
    std::uint64_t inode = 0;
    std::int64_t mtime = 0;
    std::int64_t size = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
  };

  // The engine through the link its threads hold: none once it is being released.
  std::weak_ptr<DriveImpl> weakSelf();

  // Working copies.
  // The item's state, made on first need.
  std::shared_ptr<FileState> fileState(ItemID id);
  // The descriptor of the item's working copy (0600), valid while the caller holds the state's
  // lock. At most kOpenCopies copies stay open, the least recently used closed first, so that
  // thousands of files waiting to upload hold no descriptor each. Throws
  // DriveError(errno, "cannot open working copy").
  int openWorkingCopy(FileState& state, const std::unique_lock<std::mutex>& held);
  // Closes the state's working copy, when open. The caller holds the state's lock.
  void closeWorkingCopy(FileState& state, const std::unique_lock<std::mutex>& held);
  static constexpr std::size_t kOpenCopies = 64;
  // Removes a working copy or stream record. Never fails (see the definition).
  void removeStagingFile(const std::string& path) noexcept;
  // After its upload's commit: the item's working copy, emptied, joins the spare copies that
  // later working copies are made from, or is removed when enough are spare. Never fails.
  void retireWorkingCopy(FileState& state, const std::unique_lock<std::mutex>& held) noexcept;
  // An empty working copy joins the spares, or is removed when enough are spare. Never fails.
  void spareWorkingCopy(FileState& state, const std::unique_lock<std::mutex>& held) noexcept;
  // Names an empty spare copy as the item's working copy, unless it has one; answers whether
  // it did.
  bool takeSpareCopy(ItemID id) noexcept;
  // Takes up the spare copies a previous run left, at open.
  void loadSpareCopies();
  // Makes empty spares on a thread of its own until kSpareReady are there, started when a
  // working copy leaves fewer than kSpareLow: a create then renames a spare, whatever an
  // allocation costs on the disk at the time (see kSpareFolder), and the allocation runs
  // beside the writer instead of in its way. Only with the worker running.
  void fillSpareCopies();
  static constexpr std::size_t kSpareLow = 256;
  static constexpr std::size_t kSpareReady = 1024;
  // The folder of spare copies, inside "staging", and how many it keeps. A removed file frees
  // its inode, which the file system then passes over in every allocation for a while: a
  // burst of creates beside the uploads that remove their working copies pays for each
  // removal again on every create. An emptied file renamed into place costs no allocation.
  static constexpr const char* kSpareFolder = "spare";
  static constexpr std::size_t kSpareCopies = 65536;
  // Cuts a text to kLastErrorLimit bytes on a character boundary.
  static std::string limitErrorText(std::string text);

  void readMeta();
  void recoverUnfinishedWork();
  // The size of the staging entry `name`; none when it is missing, the largest value when it
  // cannot be looked at.
  std::optional<std::uint64_t> workingCopySize(const std::string& name) const;
  // Gives the record of a changed file the size of its working copy.
  void followWorkingCopy(ItemRecord record, std::uint64_t copySize);
  // Takes up the working copies of files the catalog holds as clean and empty: written after
  // a recorded cut to nothing, the writes' records lost. `keep` gains their names.
  void adoptUnrecordedCopies(std::set<std::string>& keep);
  void readPinsAndRate();
  void ensureMarker();
  void releaseStateLock();
  void stopNetworkWatch();

  // Lock-held helpers.
  bool isUnlinked(const Held&, ItemID id) const { return states_.unlinked.count(id) != 0; }
  // The item's content must be uploaded, or no longer.
  void markDirty(const Held&, ItemID id);
  void unmarkDirty(const Held&, ItemID id);
  // Lifts every item's wait after a failed upload.
  void clearRetryWaits(const Held&);
  void setLastError(const Held&, std::optional<std::string> text);
  void noteStoreReachable(const Held&);
  void notePath(const Held&, bool satisfied);
  std::uint64_t pacedRate(const Held&) const;
  void applyUploadSettings(const Held&, std::uint64_t limit, bool gentle);

  // Namespace and trash internals.
  std::optional<ItemID> trashRootForRemoval(const ItemRecord& record);
  bool isInsideTrash(ItemID parent, ItemID trashRoot);
  std::optional<ItemID> setUpTrash(const std::unique_lock<std::mutex>& trashHeld, bool create);
  ItemID trashBatchFolder(const std::unique_lock<std::mutex>& trashHeld, ItemID trashRoot);
  void closeOpenBatch(ItemID lookingInto);
  void dropContentIfUnreferenced(const Bytes& contentID, std::uint64_t size) noexcept;
  void discardUploadSession(ItemID id);
  std::string batchName(std::int64_t wallNanoseconds) const;

  // Worker internals.
  void stopThreads();
  void markCatalogDirty();
  // Notes when the catalog was first seen to differ from what was last published (its write
  // count `count` against publishing_.snapshotCount), and forgets it once they agree again.
  void noteUnpublished(const Held&, std::uint64_t count);
  // A change has waited snapshotMaxDelay for its publication.
  bool publishOverdue(const Held&, TimePoint now) const;
  void reloadSettings();
  void applySettings(const DriveSettings& settings);
  void kickKeeper();
  // The upload step. An upload task that is ending hands its slot over from inside
  // uploading_.handingOver (it stays active until it has, so that waiting for no uploads never sees
  // a gap); every task handing over counts as gone.
  void schedule(bool force);
  void writeStatus();
  std::string encodedStatus();

  // Fixed after open.
  const DriveOptions options_;
  const std::string stateDir_;
  const std::string stagingDir_;
  const std::shared_ptr<BlobStore> store_;
  const std::shared_ptr<Clock> clock_;
  const bool runsWorker_;
  FileSystem& fs_;
  // Every thread of the engine runs on threads_ and sleeps on stop_; shutdown sets stop_ and
  // waits for them at most shutdownBound_.
  const std::shared_ptr<StopSignal> stop_;
  const std::unique_ptr<ThreadTracker> threads_;
  // Upload tasks run on a few long-lived workers of threads_, never a new thread each.
  const std::unique_ptr<WorkQueue> uploads_;
  const std::chrono::milliseconds shutdownBound_;
  std::unique_ptr<KeyHierarchy> keys_;
  std::unique_ptr<Catalog> catalog_;
  std::unique_ptr<ChunkCache> cache_;
  std::unique_ptr<ChunkCache> kept_;
  // The store keeps its objects on the ordinary cache's device (a local folder on this disk):
  // the cache would only copy them, so it takes no chunks.
  bool storeOnCacheDevice_ = false;
  // Where a chunk just stored or fetched goes: the kept cache for a kept item, else the
  // ordinary cache unless the store already holds it on this disk (none then).
  ChunkCache* cacheFor(bool kept) const;
  int stateDirFd_ = -1;   // the state directory, open for the atomic writes into it
  int stateLockFd_ = -1;  // flock on "engine.lock": one engine per state directory
  // The staging folder and its spares, open for the life of the engine: a create's working
  // copy is made without walking the state directory's path again. -1 when they could not be
  // opened, and then the paths are walked.
  int stagingFd_ = -1;
  int sparesFd_ = -1;
  // A working copy's or a spare's name for the calls of fs_: beside the open folder when there
  // is one, else the whole path.
  struct StagingName {
    int dir;
    std::string path;
  };
  StagingName stagingName(ItemID id) const;
  StagingName spareName(std::uint64_t name) const;

  // The working copies held open, least recently used first. `lock` guards `open` and every
  // state's place in it. Taken after a state's lock; a state's lock is only ever tried (never
  // waited for) while it is held.
  struct OpenCopies {
    std::mutex lock;
    std::list<std::weak_ptr<FileState>> open;
  };
  OpenCopies copies_;
  // The spare copies' names (numbers in kSpareFolder), the next name and whether the filler
  // runs, all guarded by `lock`. Taken alone.
  struct SpareCopies {
    std::mutex lock;
    std::vector<std::uint64_t> names;
    std::uint64_t next = 0;
    bool filling = false;
  };
  SpareCopies spares_;
  // When the last item was created, on clock_ (its steady time, in its own ticks).
  std::atomic<std::chrono::steady_clock::rep> lastCreate_{
      std::numeric_limits<std::chrono::steady_clock::rep>::min()};
  // Whether the state folder was synced since this run's catalog log was made.
  std::atomic<bool> catalogLogNamed_{false};

  // Serialises the trash folder's set-up, the choice of batch folders and moves into them.
  // Taken before lock_ and the catalog's lock, never while either is held.
  std::mutex trashSetup_;

  // The network watch's handler reaches the engine only through this link, never owning it,
  // so the engine is never released on the monitor's thread (which could not cancel
  // itself). The link's mutex is taken before lock_.
  struct NetworkLink {
    std::mutex mutex;
    DriveImpl* drive = nullptr;  // guarded by mutex; cleared before the monitor is cancelled
  };
  std::shared_ptr<NetworkLink> networkLink_;
  std::shared_ptr<NetworkMonitor> pathMonitor_;

  // Guards the groups of state that say so: those below, and further down the reads', the
  // pacing's, the refills and the failpoint hook.
  mutable std::mutex lock_;

  // The items' states and the records of removed items still open. Guarded by lock_.
  struct FileStates {
    std::map<ItemID, std::shared_ptr<FileState>> byItem;
    // Files closed after writing, oldest first, with when. A copy of a folder makes files far
    // faster than they upload: once quiet, an idle one's state leaves byItem, and its upload
    // makes a fresh one, as after a restart; uploading_.dirty still names it.
    std::deque<std::pair<ItemID, TimePoint>> settling;
    std::map<ItemID, ItemRecord> unlinked;
  };
  FileStates states_;

  // The files to upload, the uploads running and what they left. Guarded by lock_.
  struct Uploading {
    // Whether the last worker pass saw files waiting for or in upload, and when the allocator
    // last gave freed memory back.
    bool hadBacklog = false;
    std::optional<TimePoint> lastTrim;
    // Its nodes live as long as the uploads wait, so they come from slabs of their own.
    std::set<ItemID, std::less<ItemID>, NodeSlabAllocator<ItemID>> dirty;
    // Of dirty, those no upload runs for: the ones to look at when a slot frees.
    UploadQueue queue;
    std::set<ItemID> active;
    // Of active, the tasks that are handing their slots over. Counting only its own slot as
    // free, each of several tasks ending together would see the others' and hand over none,
    // and the uploads would stop with files left waiting.
    std::size_t handingOver = 0;
    // Of active, those whose finish was handed to the finisher: their slots are free.
    std::size_t finishesHanded = 0;
    std::map<ItemID, std::pair<std::uint64_t, std::uint64_t>> progress;  // (size, done)
    std::map<ItemID, TimePoint> retryAfter;
    std::map<ItemID, int> failures;
    // The generation at which an item's upload last stopped for a change of the file.
    std::map<ItemID, std::uint64_t> stoppedUnchanged;
    TimePoint lastUpload;
    std::map<ItemID, UploadSession> sessions;
  };
  Uploading uploading_;

  // Publishing the catalog and following the other machines' heads. Guarded by lock_.
  struct PublishState {
    std::optional<std::int64_t> lastSnapshot;  // ns since 1970
    std::uint64_t snapshotCount = 0;
    // When the catalog was first seen to hold changes not yet published; none while it holds
    // none (as far as snapshotCount tells).
    std::optional<TimePoint> unpublishedSince;
    std::int64_t snapshotTakenAt = 0;
    std::map<ItemID, std::int64_t> uncovered;
    bool uncoveredSinceStart = true;
    bool cleanMarked = false;
    bool maintenanceRunning = false;
    std::optional<std::string> syncTag;
    bool syncBusy = false;
    RemoteChange onRemoteChange;
    TimePoint nextHeadCheck;
    std::optional<std::int64_t> lastHeadCheck;  // ns since 1970
    std::vector<DriveDevice> devices;
    std::vector<std::string> conflictCopies;
    std::vector<FolderChange> folderChanges;
    TimePoint nextFullClean{};
    TimePoint nextOverdueJob{};  // earliest start of the next job for an overdue publication
    int failures = 0;
    TimePoint retryAt{};
    bool off = false;
    std::optional<TimePoint> lastFullJob;
    // Per other machine: takenAt of this machine's newest head that it is known to have merged
    // (a head it wrote lists that head as this machine's last one). Garbage newer than this may
    // still be named by its catalog.
    std::map<std::uint64_t, std::int64_t> confirmedBy;
  };
  PublishState publishing_;

  // What the status tells of the drive as a whole: the last error, the marks of a drive that
  // cannot upload (offline, full, signed out) and the status last written. Guarded by lock_.
  struct Health {
    std::uint64_t spaceFreed = 0;
    std::optional<std::string> lastError;
    QuotaGrowth quotaGrowth;
    std::string lastStatusData;
    std::optional<TimePoint> networkDownAt;
    bool lowSpace = false;
    std::optional<TimePoint> storageFullAt;
    std::optional<TimePoint> signedOutAt;
  };
  Health health_;

  // The trash folder and its batch folders. Guarded by lock_.
  struct TrashState {
    std::optional<ItemID> rootID;
    std::optional<Batch> openBatch;
    std::set<ItemID> batchFolders;
    std::int64_t lastBatchTime = INT64_MIN;  // ns since 1970 that named the newest batch
    std::optional<TimePoint> lastPurge;
  };
  TrashState trash_;

  // The pins and the keeper's work. Guarded by lock_.
  struct KeepingState {
    std::set<ItemID> pins;
    bool scanNeeded = true;
    std::optional<TimePoint> scannedAt;       // none: never scanned
    std::uint64_t scannedCount = UINT64_MAX;  // catalog write count at the last scan
    std::vector<KeepEntry> pending;           // kept files still to bring down, in order
    // For each pending file and each folder of its walk: how many pending entries count it.
    std::map<ItemID, int> busy;
    bool keeperRunning = false;
    bool waiting = false;
    bool scanning = false;
  };
  KeepingState keeping_;

  // Guarded by lock_.
  bool stopped_ = false;
  std::map<std::string, TimePoint> versionKept_;
  std::optional<FileStamp> settingsStamp_;  // none before the first pass; missing file: {}

  // Rename and replace
  bool shouldKeepReplacedVersion(const ItemRecord& replaced, ItemID toParent,
                                 std::string_view name);
  bool mayKeepVersion(const Held&, const std::string& pathKey, TimePoint now);
  // Makes the local-only folders from `folder` up ordinary; `changed` gets their old records.
  void makeFoldersOrdinary(ItemID folder, std::vector<ItemRecord>& changed);
  ItemRecord makeUploadable(ItemID id);

  // Attributes
  static bool isEngineAttribute(std::string_view name);

  // Publishing and following
  enum class MaintenanceJob { none, full, headCheck };
  MaintenanceJob planMaintenance(const Held&);
  // The worker's maintenance step: plans a job and starts its task.
  void startMaintenance();
  // True when published or found unchanged, false when another machine wrote the head first.
  bool publishSnapshot(const std::optional<std::string>& tag, bool force);
  std::vector<std::string> startedSnapshots();
  // What a sync pass publishes besides following the head: nothing; what waited its quiet
  // time; whatever other machines lack, at once (an eject); a new state even when nothing
  // changed.
  enum class Publishing { no, whenDue, pending, always };
  void syncPass(Publishing publishing);
  bool snapshotDue(Publishing publishing);
  // Whether every change other machines could see went out with the last publication.
  bool allPublished();
  void markHeadChecked(const Held&);
  void noteProbeFailed(const Held&);
  void noteSyncSucceeded(const Held&);
  void noteSyncFailed(const Held&, const std::exception& error);
  // A failed publish waits before the next as a failed upload does; a store that ignores
  // conditional writes ends publishing for the engine's life, saying why in the status.
  void notePublishFailed(const Held&, const std::exception& error);
  void appendFolderChanges(const Held&, const std::vector<std::string>& paths);
  // Opens and checks a changed head: its JSON bytes and the decoded head.
  std::pair<Bytes, SnapshotHead> readRemoteHead(const Bytes& sealed);
  void mergeRemote(const SnapshotHead& head, const Bytes& json, const std::string& tag);
  void noteFolderChanges(const std::vector<ItemID>& ids);
  void probeStore() noexcept;
  void noteContentCollected(const Held&, const Bytes& contentID);
  std::string statePath(const char* name) const { return stateDir_ + "/" + name; }
  // Whether the catalog's noted changes name every row in which it differs from the base, so
  // that a publication can look at those rows alone. Only the sync pass uses it.
  bool notesCoverBase_ = false;
  // The hash states along the base's fingerprint, so that a publication hashes from the rows
  // it changed on. Belongs to the base whose digest it holds. Only the sync pass uses it.
  Catalog::FingerprintTrail baseTrail_;

  // Reading
  // The stored content of the record with its key in the clear and its patches; none for a
  // file without content. Throws CryptoError when a key does not open.
  std::optional<ContentRef> contentRef(const ItemRecord& record);
  struct CachedRef {
    SymmetricKey key;
    std::optional<std::map<std::int64_t, ContentRef::Patch>> patches;
  };
  // Asks ahead for the chunks from `hintFrom` (those below it are known to be asked for) up
  // to `readAhead` after the last one read. Read-ahead for `reader` is skipped when, by the
  // time a fetch thread takes it, that reader went elsewhere.
  // With `whole`, a read within one chunk also hands out that chunk.
  Bytes readChunks(const ContentRef& ref, std::uint64_t offset, std::int64_t length, int readAhead,
                   std::int64_t hintFrom, const std::shared_ptr<FileState>& reader = nullptr,
                   ChunkRead* whole = nullptr);
  // Whose turn a download is: a chunk someone waits for (a read's, a whole-file download's)
  // goes to the store at once; one read ahead only while no chunk that someone waits for is on
  // its way, so that the link carries the awaited one alone. Once someone waits for a chunk
  // read ahead, it goes at once.
  enum class Turn { now, behind };
  struct LoadTurn {
    bool behind = false;   // guarded by lock_, as is `counted`
    bool counted = false;  // counts in reads_.awaitedLoads
    // Whether the reader it was read ahead for still reads near it; none: always.
    std::function<bool()> wanted;
  };
  // A chunk read ahead that its reader left behind while it waited for its turn.
  struct NoLongerWanted : std::exception {};
  // One plain chunk; concurrent callers for one chunk share a single download.
  Bytes fetchChunk(const ContentRef& ref, std::int64_t index);
  // The same without a copy: the bytes held in memory.
  std::shared_ptr<const Bytes> fetchShared(const ContentRef& ref, std::int64_t index,
                                           Turn turn = Turn::now,
                                           std::function<bool()> wanted = nullptr);
  Bytes loadChunk(const ContentRef& ref, std::int64_t index, LoadTurn& turn);
  Bytes downloadChunk(const Bytes& contentID, const SymmetricKey& key, std::int64_t index,
                      bool isLast, LoadTurn& turn);
  // Waits, before a download asked for ahead asks the store, until no awaited one is on its way.
  void awaitTurn(LoadTurn& turn);
  void noteAwaited(const Held&, LoadTurn& turn);
  std::optional<Bytes> cachedChunk(ChunkCache& cache, const std::string& name,
                                   const Bytes& contentID, const SymmetricKey& key,
                                   std::int64_t index, bool isLast);
  // Asks the fetch pool for the chunk in the background; dropped when the pool is full. With
  // a reader, it is dropped also when that reader's latest read began outside the chunks
  // [index - window, index] by the time a thread takes it.
  void prefetch(const ContentRef& ref, std::int64_t index, Turn turn,
                const std::shared_ptr<FileState>& reader = nullptr, std::int64_t window = 0);
  // Drops the queued background fetches and waits, within the shutdown bound, for those
  // running; no fetch starts afterwards.
  void closeFetchPool();
  // Takes the state's running whole-file download or starts one, and waits for it.
  void awaitMaterialize(const std::shared_ptr<FileState>& state);
  void materialize(FileState& state);

  struct Inflight {
    std::shared_future<std::shared_ptr<const Bytes>> result;
    int waiting = 0;  // callers that joined the first one's download
    std::shared_ptr<LoadTurn> turn;
  };
  // The keys, chunks and downloads the reads share. Guarded by lock_.
  struct ReadState {
    std::map<Bytes, CachedRef> refCache;
    // Plain chunks, least recent first; shared so that no chunk is copied under the lock.
    std::deque<std::pair<std::string, std::shared_ptr<const Bytes>>> memory;
    std::map<std::string, Inflight> inflight;  // chunk downloads running, by chunk name
    // Downloads someone waits for, not yet done; those asked for ahead wait on `turns` for 0.
    int awaitedLoads = 0;
    int loadsWaitingTurn = 0;
    std::condition_variable turns;
    std::set<Bytes> keptObjects;  // contents of files kept on this machine
    // Background fetches (read-ahead, the parts of a large read); made on first use.
    std::shared_ptr<BoundedPool> fetchPool;
  };
  ReadState reads_;

  // Writing
  // What one attempt to change a working copy needs first.
  struct ChangeStep {
    // again: a merge changed the record after it was read; the step starts over.
    enum class Kind { done, fetchPiece, materialize, again };
    Kind kind = Kind::done;
    std::shared_ptr<StreamSession> stream;  // fetchPiece: the stream and its piece
    std::int64_t piece = 0;
  };
  // Free bytes for the staging folder; the largest value when the system cannot tell.
  std::uint64_t freeSpace();
  ChangeStep writeStep(FileState& state, const FileState::Guard& guard, ItemID id,
                       std::uint64_t offset, const std::uint8_t* data, std::size_t size);
  ChangeStep truncate(ItemID id, std::uint64_t size, FileState& state,
                      const FileState::Guard& guard);
  void refetchStoredPiece(FileState& state, const std::shared_ptr<StreamSession>& stream,
                          std::int64_t piece);
  void dropStream(FileState& state, const FileState::Guard& guard);
  // Waits until the disk can take `bytes` and keep its reserve, while uploads give space
  // back. Throws DriveError(ENOSPC, ...) when it stays too full.
  void waitForSpace(std::uint64_t bytes, ItemID id, FileState* state);
  std::optional<std::uint64_t> queryFreeSpace();
  // A burst of small writes looks at the disk once in options_.freeSpaceLookAge: the last
  // look's free bytes, less what writes took since, show room enough or the disk is asked again.
  bool roomSeenLately(std::uint64_t target, std::uint64_t bytes);
  void noteRoomSeen(std::uint64_t free, std::uint64_t bytes);
  // The last look at the disk's free bytes and what writes took since, guarded by `lock`.
  struct RoomSeen {
    std::mutex lock;
    std::uint64_t seen = 0;
    std::uint64_t used = 0;
    std::chrono::steady_clock::time_point seenAt{};
  };
  RoomSeen room_;
  void markDirtyIfChanged(ItemID id, const ItemRecord& record);

  // Uploading
  // Names the points an upload passes (after planning, after stored progress is saved, after
  // the commit, and a stream's write-ahead points) to `hook`; tests stop a process there.
  // "stream.stored" is named with the item's lock held. Empty: none.
  void setFailpointForTesting(std::function<void(std::string_view point)> hook);
  // What a planned whole-file upload starts from: none of session and key for an empty file.
  struct UploadStart {
    std::uint64_t generation = 0;
    std::uint64_t size = 0;
    std::optional<UploadSession> session;
    std::optional<SymmetricKey> key;
  };
  // An upload task's plan: the start of a whole-file upload, or a round of the item's stream.
  using UploadPlan = std::variant<UploadStart, std::shared_ptr<StreamSession>>;
  struct PieceBatch;
  using PieceReader = std::function<Bytes(std::uint64_t offset, std::uint64_t length)>;
  using PieceProgress = std::function<void(std::int64_t pieces, std::uint64_t bytes)>;

  // Whether a dirty item may be uploaded whole now, and when it is to be looked at again
  // when not (the moment it can be ready, or the next upload step).
  struct Readiness {
    bool ready = false;
    TimePoint recheck;
  };
  Readiness uploadReadiness(ItemID id, bool force, TimePoint now);
  // Readiness tests made, for the tests' count.
  std::atomic<std::uint64_t> readinessTests_{0};
  // The item's record when it is a changed file that is not removed; none otherwise.
  std::optional<ItemRecord> uploadableRecord(ItemID id);
  void runUploadTask(ItemID id, bool ready, bool force);
  // Holds an upload back while files are being created (see the definition).
  void yieldToCreates();
  // Creates of the volume: an upload waits until they pause this long, and at most
  // kCreateYieldMost.
  static constexpr std::chrono::milliseconds kCreatePause{50};
  static constexpr std::chrono::milliseconds kCreateYieldMost{250};
  // Whether the upload's finish was handed to the finisher, which then ends the upload.
  bool uploadItem(ItemID id, bool ready);
  std::optional<UploadPlan> planUpload(FileState& state, const FileState::Guard& guard, ItemID id,
                                       bool ready);
  std::optional<UploadStart> startWholeUpload(FileState& state, const FileState::Guard& guard,
                                              ItemID id);
  bool uploadWhole(ItemID id, const std::shared_ptr<FileState>& state, const UploadStart& start);
  // Seals and stores pieces first.. of a content of `size` bytes, at most uploadParallelism
  // at once; reading stays sequential. Throws the first failure once every piece ended.
  // `unsynced` pieces last only once the store's syncPuts() has returned.
  void putPieces(std::int64_t first, std::uint64_t size, const PieceProgress& progress,
                 const PieceReader& reader, ChunkCache* cache, const SymmetricKey& key,
                 const Bytes& contentID, bool unsynced = false);
  // Seals the piece in its own buffer and stores it; records (index, plain length) in the
  // batch as soon as it is stored, before copying it into the cache, and returns it.
  std::pair<std::int64_t, std::uint64_t> putPiece(Bytes piece, std::int64_t index,
                                                  std::int64_t count, const SymmetricKey& key,
                                                  const Bytes& contentID, ChunkCache* cache,
                                                  bool cacheIt, PieceBatch& batch);
  Bytes readUploadPiece(FileState& state, std::uint64_t generation, std::uint64_t offset,
                        std::uint64_t length);
  bool cacheHasRoom();
  void raiseSessionDone(const Held&, ItemID id, const Bytes& contentID, std::int64_t pieces);
  bool finishUpload(FileState& state, const FileState::Guard& guard, ItemID id,
                    const UploadStart& start);
  // The catalog's finish of the upload, when the file is still as the upload read it.
  std::optional<Catalog::FinishedUpload> prepareFinish(FileState& state,
                                                       const FileState::Guard& guard, ItemID id,
                                                       const UploadStart& start);
  // A finished upload of at most one piece, stored unsynced, waits here for a finisher, which
  // syncs the store, commits the finishes together, syncs the catalog's log once and only
  // then lets the working copies go. The first upload to hand one over while none runs is
  // the finisher until none is left.
  struct HandedFinish {
    ItemID id;
    std::shared_ptr<FileState> state;
    UploadStart start;
  };
  void handFinish(ItemID id, const std::shared_ptr<FileState>& state, const UploadStart& start);
  void finishHanded(std::vector<HandedFinish>& batch) noexcept;
  // The end of an upload: the slot it held (one of the counts of free slots below; none when
  // it was ended already), and its state when nothing needs it any more.
  void endUpload(ItemID id, std::size_t Uploading::*slot);
  // The finishes handed over and whether a finisher runs, guarded by `lock`.
  struct HandedFinishes {
    std::mutex lock;
    std::vector<HandedFinish> handed;
    bool finishing = false;
  };
  HandedFinishes finishes_;
  void noteUploaded(const Held&, const UploadStart& start, ItemID id);
  static constexpr std::size_t kUploadedRefsKept = 4096;
  // Whether the state holds nothing beyond what a fresh one would: no open copy, writer,
  // upload, stream, download or wait. The caller holds the state's lock.
  bool isIdleState(FileState& state, const FileState::Guard& guard);
  // Whether the state holds work beyond an open copy: a writer, upload, stream, download or
  // wait. The caller holds the state's lock.
  bool isBusyState(const FileState& state, const FileState::Guard& guard) const;
  // Takes the state out of states_.byItem when the caller's reference is the only other one and its
  // item is not kept unlinked.
  void forgetUnusedState(const Held&, const std::shared_ptr<FileState>& state);
  // Lets go of the states of closed files that have been quiet for the quiet interval and
  // hold nothing a fresh state would not (an open working copy is closed).
  void releaseSettledStates();
  // Once the uploads have drained, hands the memory they freed back to the system.
  void giveBackFreedMemory();
  // The marks a committed upload of the item clears: dirty, progress, failures, the texts.
  void noteCommitted(const Held&, ItemID id);
  // Stores a local file as a new content under `contentID` with a fresh key; returns the id
  // and the wrapped key. After a failure the id is on the garbage list. Throws
  // DriveError(errno, "cannot read <name>"), the store's and the file's errors.
  std::pair<Bytes, Bytes> uploadFile(const std::string& path, std::uint64_t size,
                                     const Bytes& contentID);
  void failpoint(std::string_view point);

  // Guarded by lock_.
  std::function<void(std::string_view)> failpoint_;

  // Failures
  // Records a failed upload: its wait before the next attempt, the drive-wide marks and the
  // text shown. A change of the file under the upload (EAGAIN) records nothing.
  void uploadFailed(const Held&, ItemID id, const std::exception& error, bool offline);
  void uploadFailed(ItemID id, std::exception_ptr error);
  // An upload stopped because the file changed (EAGAIN): nothing is recorded, unless the file
  // is as it was when its last upload stopped so. The caller holds no lock.
  void noteStoppedByChange(ItemID id);

  // Pacing
  // Seconds the put of a sealed piece of `bytes` waits for its turn on the shared clock.
  double paceDelay(const Held&, std::int64_t bytes);
  void notePutStarted(const Held&);
  // After a put, successful or not: measures the rate and saves a new measurement.
  void saveUploadRate(std::int64_t bytes);
  std::optional<double> notePutEnded(const Held&, std::int64_t bytes);

  struct RateWindow {
    TimePoint start;
    std::uint64_t bytes = 0;
    bool idle = true;  // a pause with nothing in flight: the window gives no sample
  };
  // The upload limit, the shared clock the puts wait on and the rate measured. Guarded by
  // lock_.
  struct PacingState {
    std::uint64_t limit = 0;
    bool gentle = false;
    std::optional<TimePoint> next;
    double measuredRate = 0;
    TimePoint measureUntil;
    TimePoint lastMeasure;
    RateWindow window;
    int inFlight = 0;
    std::optional<TimePoint> pausedAt;
  };
  PacingState pacing_;

  // Streaming
  // What one round of a stream hands back: its first failure, and the file's generation and
  // size as the round first saw them.
  struct StreamRound {
    std::exception_ptr failure;
    std::uint64_t generation = 0;
    std::uint64_t size = 0;
  };

  // Whether a dirty item that is not ready to upload whole has stream work now.
  bool isStreamRoundDue(ItemID id);
  // Pieces of the item's stream are on their way or may be chosen now, or a stream may start.
  bool hasStreamWork(FileState& state, const FileState::Guard& guard);
  // A file still being written has enough whole pieces beyond the holds to start streaming.
  bool shouldStartStream(const FileState& state, const FileState::Guard& guard,
                         const ItemRecord& record) const;
  // Drops a whole-file session of the item and starts a stream: new content, record, catalog
  // row. Throws DriveError (the record) or the catalog's and the key's errors.
  std::shared_ptr<StreamSession> beginStream(FileState& state, const FileState::Guard& guard);
  void runStreamRound(ItemID id, const std::shared_ptr<FileState>& state,
                      const std::shared_ptr<StreamSession>& stream, bool ready);
  // The next pieces to send (ascending, at most streamBatch); moves the map's scan cursor.
  // The last piece of a ready file is never chosen: the finish sends it.
  static std::vector<std::int64_t> choosePiecesToStream(std::uint64_t writtenThrough,
                                                        std::uint64_t size, bool ready,
                                                        int tailHold, const DriveOptions& options,
                                                        StreamMap& map);
  // Sends the work list and whatever the holds let go, committing stored pieces in batches.
  // Never throws: the first failure is handed back.
  StreamRound sendStreamPieces(ItemID id, const std::shared_ptr<FileState>& state,
                               const std::shared_ptr<StreamSession>& stream, bool ready,
                               std::vector<std::int64_t> work, ChunkCache* cache);
  // Puts one piece still marked sending under the content's chunk key; false when the piece
  // was given up (changed, cut, or the stream is gone). Throws the read's and store's errors.
  bool sendStreamPiece(std::int64_t piece, const std::shared_ptr<FileState>& state,
                       const std::shared_ptr<StreamSession>& stream, bool cacheIt,
                       ChunkCache* cache);
  // Marks the pieces stored on stable storage, then gives their bytes back to the disk.
  void commitStoredPieces(const std::vector<std::int64_t>& pieces, FileState& state,
                          const std::shared_ptr<StreamSession>& stream, ItemID id);
  // Sends the changed pieces and the last one as patches and commits the content. Throws
  // DriveError(EAGAIN) when the file changed, the store's and the catalog's errors.
  void finishStream(ItemID id, const std::shared_ptr<FileState>& state,
                    const std::shared_ptr<StreamSession>& stream, std::uint64_t generation,
                    std::uint64_t size);
  void sendPatch(std::int64_t piece, std::uint64_t size, FileState& state,
                 const std::shared_ptr<StreamSession>& stream, std::uint64_t generation,
                 ChunkCache* cache);
  // Commits the finished stream; false when the file changed meanwhile (it stays dirty).
  bool commitStream(ItemID id, FileState& state, const FileState::Guard& guard,
                    const std::shared_ptr<StreamSession>& stream, std::uint64_t generation,
                    std::uint64_t size);
  void noteStreamUploaded(const Held&, ItemID id);
  // Seals and puts one object under (contentID, index), paced like every upload.
  void putStreamObject(Bytes plain, std::int64_t index, bool isLast, const SymmetricKey& key,
                       const Bytes& contentID, ChunkCache* cache, bool cacheIt);

  // A streamed session that could not be carried on, whose working copy still has pieces
  // given back to the store: they are filled back before the file uploads from the start.
  struct Refill {
    ItemID item = 0;
    Bytes contentID;
    std::optional<SymmetricKey> key;  // none when it did not unwrap
    std::vector<std::int64_t> pieces;
    std::shared_ptr<std::promise<void>> done;  // fulfils the state's `materialize`
  };
  // Pieces below `extent` whose whole range of the working copy (up to its size and `size`)
  // is a hole. Only those can have been given back: no chunk key lies beyond the extent.
  std::vector<std::int64_t> punchedPieces(ItemID id, std::uint64_t size, std::int64_t extent);
  // Fills one file's punched pieces from the store, syncs it and lets it upload from the
  // start; when a piece cannot be brought back the session stays and the file does not
  // upload in this run. Never throws.
  void refill(const Refill& refill);
  static constexpr const char* refillFailedMessage =
      "An unfinished upload could not be carried on, and parts of the file already uploaded "
      "could not be brought back. The file waits and is tried again when the drive opens next.";

  // Guarded by lock_.
  bool punchRefusalLogged_ = false;
  std::vector<Refill> refills_;

  // Keeping
  // Visits the item and then its folders up to the root, at most 4,096 of them, until `visit`
  // answers true; answers whether it did. A missing record or a failed read ends the walk.
  bool anyAncestor(ItemID from, const std::function<bool(ItemID)>& visit);
  // A file below the pins whose content is not yet complete in the kept cache. `folders`
  // are the folders from its parent up to its nearest pin (or the root).
  struct KeepEntry {
    ItemID item = 0;
    ContentRef ref;
    std::vector<ItemID> folders;
  };
  // One sealed chunk the keeper copies into the kept cache; exactly the upload's binding.
  struct Piece {
    Bytes id;
    SymmetricKey key;
    std::int64_t index = 0;
    bool isLast = false;
  };
  static std::vector<Piece> keptPieces(const ContentRef& ref);
  // Whether a keeper run must start now; when true, keeping_.keeperRunning is already set.
  bool startKeeper(const Held&);
  void runKeeper();
  bool keepScanDue();
  void scanKept();
  // True when complete, false when the disk lacks room; throws on failure.
  bool keepFile(const KeepEntry& entry);
  void fetchKeptPiece(const Piece& piece);
  void finishKeepEntry(const KeepEntry& entry);
  void savePins();
  std::vector<KeptItem> keptItemList();
};

}  // namespace detail
}  // namespace drive
