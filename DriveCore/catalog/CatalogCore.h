// The catalog behind its interface: the connection, the lock and the lock-held bodies the
// operations share. Only the catalog's own sources, its tests and its benchmarks include this.
// Every operation takes `lock` for its whole run and calls nothing outside the catalog
// meanwhile, so `lock` is always innermost. Lock-held bodies take a `Held`, which only hold()
// makes, so none can be called without the lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/catalog/WalCheckpointer.h"
#include "DriveCore/sqlite/SQLiteDB.h"

struct sqlite3_stmt;

namespace drive::detail {

class CatalogCore {
 public:
  using Mode = Catalog::Mode;
  using ChangeState = Catalog::ChangeState;
  using Totals = Catalog::Totals;
  using RenameResult = Catalog::RenameResult;
  using ReplacedContent = Catalog::ReplacedContent;
  using TrashMove = Catalog::TrashMove;
  using Filter = Catalog::Filter;
  using Hit = Catalog::Hit;
  using TreeBytes = Catalog::TreeBytes;
  static constexpr ItemID rootID = Catalog::rootID;
  static constexpr ItemID rootParentID = Catalog::rootParentID;

  // Proof that the caller holds `lock`.
  class Held {
   public:
    Held(Held&&) = default;

   private:
    friend class CatalogCore;
    explicit Held(std::mutex& mutex) : guard_(mutex) {}
    std::unique_lock<std::mutex> guard_;
  };

  CatalogCore(const std::string& path, Mode mode);
  ~CatalogCore();
  CatalogCore(const CatalogCore&) = delete;
  CatalogCore& operator=(const CatalogCore&) = delete;

  // ---- The operations (see Catalog.h) ------------------------------------------------------
  void close();
  void setGroupCommit(std::chrono::microseconds window);
  void commit();
  Mode mode() const { return mode_; }
  std::uint64_t deviceID() const { return deviceID_.load(std::memory_order_relaxed); }
  ChangeState changeState();
  std::optional<Bytes> meta(const std::string& key);
  void setMeta(const std::string& key, const Bytes& value);
  void setMeta(const Catalog::MetaValues& values);
  bool markCleanIf(std::uint64_t count, bool notesCoverBase);

  std::optional<ItemRecord> item(ItemID id);
  std::optional<ItemRecord> lookup(ItemID parent, std::string_view name);
  std::vector<ItemRecord> children(ItemID parent, ItemID after, std::int64_t limit);
  std::int64_t childCount(ItemID parent);
  std::vector<ItemRecord> items(ItemState state);
  Totals totals();
  std::vector<ItemRecord> recentFiles(std::int64_t limit);
  std::string path(ItemID id);
  bool isInside(ItemID id, ItemID ancestor);
  std::optional<Bytes> xattr(ItemID item, const std::string& name);
  std::vector<std::string> xattrNames(ItemID item);
  ItemRecord insert(ItemID parent, std::string_view name, ItemType type, std::uint32_t mode,
                    const std::optional<std::string>& linkTarget, const Catalog::StateIn& stateIn);
  void update(const ItemRecord& record);
  std::optional<ItemRecord> changeAttributes(ItemID id, const Catalog::AttributeChange& change);
  bool changeContent(const ItemRecord& read, const ItemRecord& next);
  ItemRecord remove(ItemID id);
  RenameResult rename(ItemID id, ItemID toParent, std::string_view name);
  void setXattr(ItemID item, const std::string& name, const std::optional<Bytes>& value);

  std::vector<UploadSession> uploadSessions();
  void saveUploadSession(const UploadSession& session);
  void setUploadProgress(ItemID item, const Bytes& contentID, std::int64_t done);
  void discardUploadSession(ItemID item);
  void finishUploads(const std::vector<Catalog::FinishedUpload>& finished);
  std::set<Bytes> fileContentIDs();
  std::set<Bytes> referencedContentIDs();

  TrashMove moveToTrash(ItemID item, ItemID trashRoot, std::int64_t deletedAt);
  void setTrashed(ItemID tree, std::optional<std::int64_t> deletedAt);
  void pruneEmptyFolders(ItemID under);
  void removeTrash(ItemID item);
  std::optional<TrashEntry> trashEntry(ItemID item);
  std::vector<TrashEntry> trashEntries(std::int64_t before, std::int64_t limit);
  Totals trashTotals();

  void beginStream(const UploadSession& session);
  std::optional<std::int64_t> streamExtent(const Bytes& contentID);
  void setStreamExtent(const Bytes& contentID, std::int64_t chunks);
  std::vector<PatchRecord> patches(const Bytes& contentID);
  void addPatch(const PatchRecord& patch);
  void clearPatches(const Bytes& contentID);
  void removeStream(const Bytes& contentID);
  bool contentIsReferenced(const Bytes& contentID);
  void addGarbage(const Bytes& contentID, std::uint64_t size,
                  std::optional<std::int64_t> deletedAt);
  std::vector<GarbageEntry> garbage(std::int64_t before, std::int64_t limit);
  void removeGarbage(const Bytes& contentID);

  std::vector<Hit> search(std::string_view text, std::int64_t limit,
                          const std::optional<std::string>& skippingTop);
  std::vector<Hit> find(const Filter& filter, std::int64_t limit,
                        const std::optional<std::string>& skippingTop);
  Catalog::Page findPage(const Filter& filter, std::int64_t limit,
                         const std::optional<Catalog::PageCursor>& after,
                         const std::optional<std::string>& skippingTop);
  std::vector<ItemRecord> filesUnder(ItemID item, std::optional<ItemID> skipping);
  std::vector<Hit> tree(ItemID under, std::int64_t limit);
  TreeBytes treeBytes(ItemID under);
  std::int64_t unsavedCount(ItemID under);

  std::uint64_t snapshot(const std::string& path);
  void repairAfterRestore();
  static void prepareForComparing(const std::string& copyPath);
  static bool sameForOtherMacs(const std::string& a, const std::string& b);
  static std::string fingerprint(const std::string& path);
  static std::string fingerprint(const std::string& path, Catalog::FingerprintTrail& trail);
  static std::string fingerprintAfterChanges(SQLiteDB& db, const Catalog::FingerprintTrail& before,
                                             Catalog::FingerprintTrail& after);
  static std::string fingerprintAfter(const std::string& path,
                                      const Catalog::FingerprintTrail& before,
                                      const Catalog::ChangedKeys& named,
                                      Catalog::FingerprintTrail& after);
  static std::int64_t writeChanges(const std::string& from, const std::string& to,
                                   const std::string& into);
  static void applyChanges(const std::string& changes, const std::string& to);

  MergeResult merge(const std::string& remote, const std::optional<std::string>& base,
                    const std::optional<std::string>& remoteDevice,
                    const Catalog::MetaValues& meta = {},
                    const Catalog::ChangedKeys* named = nullptr);
  Catalog::NotedChanges writeNotedChanges(const std::string& base, const std::string& into);
  void forgetNotedChanges(std::uint64_t mark);
  void noteChanged(const Catalog::ChangedKeys& keys);
  static Catalog::ChangedKeys changedKeys(const std::string& changeFile);
  static bool sameContent(const ItemRecord& a, const ItemRecord& b);
  static std::string conflictCopyName(std::string_view name,
                                      const std::optional<std::string>& device);

  // ---- Copies and change files ---------------------------------------------------------------
  // For a connection with a change file attached as `changes` and a transaction running.
  static void applyAttachedChanges(SQLiteDB& db);
  static void removeOrphans(SQLiteDB& db, const std::string& schema);

  // ---- Lock-held bodies, shared by the operations ------------------------------------------
  // Takes `lock`, committing the open group first: what runs under it sees the connection
  // outside any transaction, as every operation did before groups.
  Held hold();
  // Takes `lock` and leaves an open group open: for reads, and for writes that join the group
  // through grouped().
  Held holdInGroup();
  SQLiteDB& db(const Held&) { return *db_; }
  WalCheckpointer& checkpointer() { return checkpointer_; }
  void snapshotBody(const Held& held, const std::string& path);
  std::optional<ItemRecord> itemLocked(const Held&, ItemID id);
  std::optional<ItemRecord> lookupLocked(const Held&, ItemID parent, std::string_view name);
  std::int64_t childCountLocked(const Held&, ItemID parent);
  ItemRecord deleteLocked(const Held&, ItemID id);
  RenameResult renameLocked(const Held&, ItemID id, ItemID toParent, std::string_view name);
  void updateLocked(const Held&, const ItemRecord& record);
  std::string pathLocked(const Held&, ItemID id);
  bool isInsideLocked(const Held&, ItemID id, ItemID ancestor);
  // The next id of this machine's range, recorded as "next_id". Run inside a transaction.
  ItemID allocateID(const Held&);
  std::optional<std::uint64_t> metaNumber(const Held&, const std::string& key);
  // This machine's device number and next id as the file holds them. Draws and stores a new
  // device number when none valid is stored. Changes nothing in memory: inside a transaction
  // the caller assigns the result after the commit.
  struct DeviceRange {
    std::uint64_t device = 0;
    ItemID next = 0;
  };
  DeviceRange setUpDeviceRange(const Held&);
  void setUpTotals(const Held&);
  Totals summedTotals(const Held&);
  void watchTrash(const Held&);
  // A name not used in the folder: the name itself, else "<base> N<suffix>" for N = 2...
  std::string freeName(const Held&, ItemID parent, std::string_view name);
  // Adds one counted change; the rows changed since the last count are part of it.
  void countChange(const Held&);
  // Counts the rows of tables that travel that changed since the last count, when no
  // counting operation accounted for them (streams, patches, a writer that forgot).
  void countUncountedRows(const Held&);
  // For the triggers' function only: a row of a table that travels changed. Runs inside a
  // statement, so under the lock.
  void noteRowChanged();
  // For the connection's hooks only: the transaction of the noted rows ended.
  void rowsCommitted() {
    rowsUncounted_ = rowsUncounted_ || rowsPending_;
    rowsPending_ = false;
  }
  void rowsRolledBack() { rowsPending_ = false; }
  // The rows noted so far in this transaction need no count of their own (a merge's, which
  // come from the other machines and which the merge counts as it must).
  void forgetPendingRows(const Held&);
  // Writes the values into meta; the caller runs the transaction.
  void writeMetaLocked(const Held&, const Catalog::MetaValues& values);
  // Sets up the notes of changed rows on this connection (read-write catalogs).
  void startNoting(const Held&);
  // The mark of the notes taken so far; later notes come after it.
  std::uint64_t takeMark(const Held&);
  // SQLiteDB::transaction on the catalog's connection, for a caller holding the lock.
  template <class Body>
  auto transaction(const Held&, Body&& body) -> decltype(body()) {
    return db_->transaction(std::forward<Body>(body));
  }
  // As transaction, but with group commit on the body joins the open group (opening one if
  // none is open) as a savepoint: a failure undoes the body alone and the group goes on.
  template <class Body>
  auto grouped(const Held& held, Body&& body) -> decltype(body());
  // As grouped, without the savepoint, for a body whose last statement is its only write that
  // must not stay when it fails: SQLite undoes a failed statement by itself, and what earlier
  // statements of the body wrote may stay (an id drawn and not used). Its writes then cost no
  // copy of every page they touch.
  template <class Body>
  auto groupedStatement(const Held& held, Body&& body) -> decltype(body());
  // A create's new times for its folder: with a group open they wait in memory, laid over the
  // folder's row wherever it is read, and are written once when the group commits, instead of
  // once by every create of a burst in one folder.
  void touchFolder(const Held&, ItemID folder, std::int64_t now);
  // Writes the folder's waiting times, or all of them, before another write of the row.
  void writeTouchedFolder(const Held&, ItemID folder);
  void writeTouchedFolders(const Held&);
  void layTouchesOver(const Held&, ItemRecord& record) const;

  // The item column list and its row reader.
  static const char* const itemColumns;
  static ItemRecord readItem(sqlite3_stmt* statement);

 private:
  // A read-only catalog refuses writes before anything in memory moves.
  void requireWritable() const;
  void openGroup(const Held&);
  void noteGroupWrite(const Held&);
  // After a failed grouped body: back to its savepoint, or, when SQLite ended the whole
  // transaction, the group counts as lost.
  void undoGroupedBody(const Held&);
  // grouped and groupedStatement: the body with or without its savepoint.
  template <class Body>
  auto joinGroup(const Held& held, bool savepoint, Body&& body) -> decltype(body());
  // After a failed groupedStatement body: SQLite has undone the statement, or ended the whole
  // transaction, and then the group counts as lost.
  void undoFailedStatement(const Held&);
  void loseGroup(const Held&);
  // Commits the open group. Never throws: a failed commit rolls the group back and keeps the
  // error for the next commit(), as a file system reports a lost write-back at fsync.
  bool commitGroup(const Held&);
  // Commits the open group for a caller that needs its write durable now; throws the commit's
  // error, which then stays recorded for commit() too, since the group's other writes are lost.
  void commitGroupOrThrow(const Held&);
  // Puts what is committed on the disk, past a power cut.
  void syncLog(const Held&);
  void runCommitter();
  void stopCommitter();

  Mode mode_;
  // Declared before db_, so it outlives the connection whose commits call it.
  WalCheckpointer checkpointer_;
  // `lock`: guards db_, changes_, the rows noted, lastChange_ and nextID_. deviceID_ is written under it and
  // read without it.
  std::mutex lock_;
  // Changes of the trash made through db_ (merges included), counted by its triggers and never
  // undone by a rollback, and the trash's totals as summed at a count, under `lock`: a status
  // round asks for them twice a second, and the sum walks the whole trash.
  std::atomic<std::uint64_t> trashChanges_{0};
  struct TrashSum {
    std::uint64_t changes = 0;
    std::int64_t version = 0;  // the file's data version
    Totals sum;
  };
  std::optional<TrashSum> trashSum_;
  std::unique_ptr<SQLiteDB> db_;
  std::uint64_t changes_ = 0;
  // Rows of tables that travel changed since the last count: in the open transaction, and
  // committed.
  bool rowsPending_ = false;
  bool rowsUncounted_ = false;
  std::chrono::system_clock::time_point lastChange_ = std::chrono::system_clock::time_point::min();
  std::atomic<std::uint64_t> deviceID_{0};
  ItemID nextID_ = 0;
  // Group commit, all under `lock`: the longest a group stays open (zero: off), whether one is
  // open, when it opened and last took a write, its writes, and a failed commit not yet
  // reported. The committer thread, started by a group and ended 50 ms after the last one,
  // waits on groupChanged_ with `lock`; committerIdle_ says it has ended (or none was started).
  std::chrono::microseconds groupWindow_{0};
  bool groupOpen_ = false;
  std::chrono::steady_clock::time_point groupOpenedAt_;
  std::chrono::steady_clock::time_point groupWroteAt_;
  int groupWrites_ = 0;
  std::exception_ptr groupFailure_;
  bool committerStopping_ = false;
  bool committerIdle_ = true;
  std::condition_variable groupChanged_;
  std::thread committer_;
  // Folders touched by creates of the open group, and their times (see touchFolder), under
  // `lock`. A burst touches few folders.
  std::vector<std::pair<ItemID, std::int64_t>> touchedFolders_;
  // Ids drawn by the open group that "next_id" does not count yet, under `lock`.
  bool nextIDUnwritten_ = false;
};

template <class Body>
auto CatalogCore::joinGroup(const Held& held, bool savepoint, Body&& body) -> decltype(body()) {
  if (groupWindow_.count() == 0) return transaction(held, std::forward<Body>(body));
  openGroup(held);
  if (savepoint) db_->run("SAVEPOINT grouped");
  try {
    if constexpr (std::is_void_v<decltype(body())>) {
      body();
      if (savepoint) db_->run("RELEASE grouped");
      noteGroupWrite(held);
    } else {
      auto result = body();
      if (savepoint) db_->run("RELEASE grouped");
      noteGroupWrite(held);
      return result;
    }
  } catch (...) {
    if (savepoint) {
      undoGroupedBody(held);
    } else {
      undoFailedStatement(held);
    }
    throw;
  }
}

template <class Body>
auto CatalogCore::grouped(const Held& held, Body&& body) -> decltype(body()) {
  return joinGroup(held, true, std::forward<Body>(body));
}

template <class Body>
auto CatalogCore::groupedStatement(const Held& held, Body&& body) -> decltype(body()) {
  return joinGroup(held, false, std::forward<Body>(body));
}

// The catalog's insides, for its tests and benchmarks.
CatalogCore& coreOf(Catalog& catalog);

}  // namespace drive::detail
