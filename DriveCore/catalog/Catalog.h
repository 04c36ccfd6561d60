// A drive's catalog: one SQLite database (catalog.sqlite) recording every item of the drive,
// its extended attributes, uploads in progress, streams and patches, the trash and garbage.
// The drive engine owns one read-write Catalog; the app opens the same file read-only for
// queries. Every operation may be called from any thread, also by a caller holding locks of
// its own: each runs alone on the catalog's connection under a lock of the catalog that is
// always innermost (it calls nothing outside the catalog meanwhile).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "DriveCore/catalog/CatalogRecords.h"
#include "DriveCore/common/Bytes.h"

namespace drive {

class Catalog;
class SQLiteDB;
namespace detail {
class CatalogCore;
CatalogCore& coreOf(Catalog& catalog);
struct FingerprintMarks;
}  // namespace detail

class Catalog {
 public:
  static constexpr ItemID rootID = 2;
  // The parent id recorded for the root; no item has it.
  static constexpr ItemID rootParentID = 1;

  enum class Mode {
    readWrite,  // the engine's catalog: creates the schema and root, hands out ids
    readOnly,   // a second reader (the app): never writes, never hands out ids
  };

  struct ChangeState {
    std::uint64_t count = 0;
    std::chrono::system_clock::time_point last;
  };
  struct Totals {
    std::uint64_t bytes = 0;
    std::uint64_t items = 0;
    friend bool operator==(const Totals&, const Totals&) = default;
  };
  struct RenameResult {
    ItemRecord moved;
    std::optional<ItemRecord> replaced;
  };
  // The content an upload replaced: it goes into garbage.
  struct ReplacedContent {
    Bytes contentID;
    std::uint64_t size = 0;
  };
  // The attribute columns one change of attributes owns; an empty field keeps its column.
  struct AttributeChange {
    std::optional<std::uint32_t> mode;
    std::optional<std::uint32_t> flags;
    std::optional<std::int64_t> birthTime;
    std::optional<std::int64_t> modifyTime;
    std::optional<std::int64_t> accessTime;
    std::int64_t changeTime = 0;
  };
  struct TrashMove {
    ItemRecord removed;
    ItemRecord trashed;
    std::vector<ItemID> folders;  // the trash root first, then the rebuilt path, top down
  };

  // A structured query for find(): kinds, a time window, size bounds and words.
  struct Filter {
    std::vector<std::string> words;
    std::vector<std::string> extensions;  // without the dot, any case
    bool foldersOnly = false;
    std::optional<std::chrono::system_clock::time_point> after;   // inclusive
    std::optional<std::chrono::system_clock::time_point> before;  // exclusive
    std::optional<std::uint64_t> minBytes;
    std::optional<std::uint64_t> maxBytes;

    // Whether the filter has a condition other than words.
    bool hasShape() const;
    friend bool operator==(const Filter&, const Filter&) = default;
  };
  // A found item and its path (from the root for search/find, relative for tree).
  struct Hit {
    ItemRecord item;
    std::string path;
    friend bool operator==(const Hit&, const Hit&) = default;
  };
  // Where a page walk stands: the modify time and id of the last row it stepped over.
  struct PageCursor {
    std::int64_t modifyTime = 0;
    ItemID id = 0;
    friend bool operator==(const PageCursor&, const PageCursor&) = default;
  };
  // One page of a walk; `next` is none once the walk has passed the last matching row.
  struct Page {
    std::vector<Hit> hits;
    std::optional<PageCursor> next;
  };
  struct TreeBytes {
    std::uint64_t uploaded = 0;
    std::uint64_t total = 0;
    friend bool operator==(const TreeBytes&, const TreeBytes&) = default;
  };

  // Opens or creates the database; throws SQLiteError. A read-only catalog must exist.
  explicit Catalog(const std::string& path, Mode mode = Mode::readWrite);
  ~Catalog();
  Catalog(const Catalog&) = delete;
  Catalog& operator=(const Catalog&) = delete;

  // Closes the connection; later operations throw SQLiteError.
  void close();
  // Group commit: creates and changes of content, attributes and extended attributes then
  // share one transaction, committed once such writes pause (about a millisecond), at most
  // `window` after the first, and before any other operation runs. Their callers return before
  // the commit: a crash may lose the last moments of them, as a file system loses writes not
  // yet synced. Zero (the default) commits each write before it returns. A thread named
  // "catalog-commit" commits the groups; it ends 50 ms after the last one, so a process about
  // to fork waits that long after its last write to be without it.
  void setGroupCommit(std::chrono::microseconds window);
  // Commits what the open group holds, so that it survives a crash of this process. Throws
  // SQLiteError when this commit, or an earlier one of a group not yet reported, failed.
  void commit();

  Mode mode() const;
  // This machine's device number (1 to 4,194,303); 0 in a read-only catalog without one.
  std::uint64_t deviceID() const;
  ChangeState changeState();
  std::optional<Bytes> meta(const std::string& key);
  void setMeta(const std::string& key, const Bytes& value);
  using MetaValues = std::vector<std::pair<std::string, Bytes>>;
  // Several keys in one transaction: all of them or none.
  void setMeta(const MetaValues& values);
  // Marks the catalog as the same as its last published state ("snapshot_dirty" 0, with
  // "clean_notes" saying whether the notes of the run that marked it covered the base), but
  // only while the change count is still `count`: checked and written under one hold, so no
  // change slips between. Every later change to a table that travels sets the mark back to
  // dirty in its own transaction, so a run that ends before it publishes leaves it dirty.
  bool markCleanIf(std::uint64_t count, bool notesCoverBase);

  // ---- Namespace -------------------------------------------------------------------------
  std::optional<ItemRecord> item(ItemID id);
  std::optional<ItemRecord> lookup(ItemID parent, std::string_view name);
  // Children with id > after, ascending, at most `limit` (negative: no limit).
  std::vector<ItemRecord> children(ItemID parent, ItemID after, std::int64_t limit);
  std::int64_t childCount(ItemID parent);
  std::vector<ItemRecord> items(ItemState state);
  // Logical size and number of files that are not local-only, trash included.
  Totals totals();
  std::vector<ItemRecord> recentFiles(std::int64_t limit);
  std::string path(ItemID id);
  bool isInside(ItemID id, ItemID ancestor);
  std::optional<Bytes> xattr(ItemID item, const std::string& name);
  std::vector<std::string> xattrNames(ItemID item);

  // Throws DriveError notFound / notDirectory (parent), invalid (name), exists (name taken).
  ItemRecord insert(ItemID parent, std::string_view name, ItemType type, std::uint32_t mode,
                    const std::optional<std::string>& linkTarget, ItemState state);
  // The new row's state chosen from its folder's row as the insert reads it: one read of the
  // folder, and no change of it between the choice and the write. `stateIn` runs under the
  // catalog's lock and may not call it.
  using StateIn = std::function<ItemState(const ItemRecord& folder)>;
  ItemRecord insert(ItemID parent, std::string_view name, ItemType type, std::uint32_t mode,
                    const std::optional<std::string>& linkTarget, const StateIn& stateIn);
  // Writes everything but parent, name and type; a missing row is no error. Only for rows no
  // merge can touch meanwhile (local-only items, recovery at open): a merge of another
  // machine's catalog between the caller's read and this write would be undone.
  void update(const ItemRecord& record);
  // Writes only the attribute columns given, so that content or a place merged in since the
  // caller read the row stays. Answers the row as written; none when it is gone.
  std::optional<ItemRecord> changeAttributes(ItemID id, const AttributeChange& change);
  // Writes `next`'s state, size, content and times only while the row still holds the state
  // and content of `read`: when a merge replaced them meanwhile, nothing is written and the
  // caller starts over from the row as it is now. Answers whether the row was written.
  bool changeContent(const ItemRecord& read, const ItemRecord& next);
  // Deletes one item ("delete" is taken by C++). Throws EBUSY for the root, notFound,
  // notEmpty for a folder with children. Returns the row as it was.
  ItemRecord remove(ItemID id);
  // Moves and/or renames, replacing an entry of the new name. Refuses to move the root or a
  // folder into itself or below itself (invalid).
  RenameResult rename(ItemID id, ItemID toParent, std::string_view name);
  // Sets (or with no value, removes) an extended attribute.
  void setXattr(ItemID item, const std::string& name, const std::optional<Bytes>& value);

  // ---- Uploads and content references ----------------------------------------------------
  std::vector<UploadSession> uploadSessions();
  void saveUploadSession(const UploadSession& session);
  // Raises `done` only, and only for the same content.
  void setUploadProgress(ItemID item, const Bytes& contentID, std::int64_t done);
  // The upload's content becomes garbage and the record goes.
  void discardUploadSession(ItemID item);
  // Writes the item's state, size and content (no other column, so that a place merged in
  // meanwhile stays), moves the replaced content into garbage, removes the upload record.
  void finishUpload(const ItemRecord& record, const std::optional<ReplacedContent>& replacing);
  struct FinishedUpload {
    ItemRecord record;
    std::optional<ReplacedContent> replacing;
  };
  // finishUpload() of each, in one commit and one sync of the log.
  void finishUploads(const std::vector<FinishedUpload>& finished);
  // Contents the files are made of: items, streams, patches.
  std::set<Bytes> fileContentIDs();
  // Everything the catalog names: the above plus uploads and garbage.
  std::set<Bytes> referencedContentIDs();

  // ---- Trash -------------------------------------------------------------------------------
  // Moves a stored file into the trash root, rebuilding its origin folders beneath it.
  TrashMove moveToTrash(ItemID item, ItemID trashRoot, std::int64_t deletedAt);
  // With a time: trash rows for every non-folder of the subtree (existing rows kept).
  // Without: removes every trash row of the subtree.
  void setTrashed(ItemID tree, std::optional<std::int64_t> deletedAt);
  // Removes folders below `under` that hold nothing but local-only files, level by level.
  void pruneEmptyFolders(ItemID under);
  void removeTrash(ItemID item);
  std::optional<TrashEntry> trashEntry(ItemID item);
  // Rows with deletedAt < before, oldest first, at most `limit` (negative: no limit).
  std::vector<TrashEntry> trashEntries(std::int64_t before, std::int64_t limit);
  Totals trashTotals();

  // ---- Streams, patches and garbage ------------------------------------------------------
  void beginStream(const UploadSession& session);
  std::optional<std::int64_t> streamExtent(const Bytes& contentID);
  // Raises the extent only; a content without a stream row gets none.
  void setStreamExtent(const Bytes& contentID, std::int64_t chunks);
  std::vector<PatchRecord> patches(const Bytes& contentID);
  void addPatch(const PatchRecord& patch);
  void clearPatches(const Bytes& contentID);
  void removeStream(const Bytes& contentID);
  bool contentIsReferenced(const Bytes& contentID);
  // Keeps the first row of a content; no time means now.
  void addGarbage(const Bytes& contentID, std::uint64_t size,
                  std::optional<std::int64_t> deletedAt = std::nullopt);
  std::vector<GarbageEntry> garbage(std::int64_t before, std::int64_t limit);
  void removeGarbage(const Bytes& contentID);

  // ---- Find, search and listings ---------------------------------------------------------
  std::vector<Hit> search(std::string_view text, std::int64_t limit,
                          const std::optional<std::string>& skippingTop);
  std::vector<Hit> find(const Filter& filter, std::int64_t limit,
                        const std::optional<std::string>& skippingTop);
  // A walk over every item of the filter's kinds and sizes (words and dates are refused with
  // DriveError EINVAL), newest modify time first and, between equal times, the higher id
  // first, so that no two pages overlap and no row of a shared time is skipped. Items that
  // find() leaves out (local-only, hidden, at or below `skippingTop`) are stepped over and do
  // not count against `limit`, so only the end of the walk gives a short page.
  Page findPage(const Filter& filter, std::int64_t limit, const std::optional<PageCursor>& after,
                const std::optional<std::string>& skippingTop);
  std::vector<ItemRecord> filesUnder(ItemID item, std::optional<ItemID> skipping);
  std::vector<Hit> tree(ItemID under, std::int64_t limit);
  TreeBytes treeBytes(ItemID under);
  std::int64_t unsavedCount(ItemID under);

  // ---- Snapshots and change files --------------------------------------------------------
  // A compact copy of the live catalog at `path` (replaced if present). Answers the mark of
  // the noted changes (below) that the copy holds.
  std::uint64_t snapshot(const std::string& path);
  // Cleans a catalog rebuilt from another machine's snapshot and draws a new device number.
  void repairAfterRestore();
  static void prepareForComparing(const std::string& copyPath);
  static bool sameForOtherMacs(const std::string& a, const std::string& b);
  static std::string fingerprint(const std::string& path);
  // The hash states met along a fingerprint, one every so many rows, kept in memory so that
  // the fingerprint of the same state after a change file is hashed from the first row the
  // change file names rather than from the start. It belongs to the state whose digest it
  // holds. A value: copies share the states, which never change.
  class FingerprintTrail {
   public:
    FingerprintTrail();
    ~FingerprintTrail();
    FingerprintTrail(const FingerprintTrail&);
    FingerprintTrail& operator=(const FingerprintTrail&);
    // Empty for a trail that holds no state.
    const std::string& digest() const { return digest_; }

   private:
    friend class detail::CatalogCore;
    std::shared_ptr<const detail::FingerprintMarks> marks_;
    std::string digest_;
  };
  // As fingerprint(path), and the trail of the state it hashed.
  static std::string fingerprint(const std::string& path, FingerprintTrail& trail);
  // For a connection of the caller's own whose main database is a prepared copy to which the
  // change file attached as `changes` has just been applied: the fingerprint of main. When
  // `before` is the trail of main as it was before the change file, only the rows from the
  // first one the change file names on are hashed; otherwise all of them. `after` receives
  // the trail of the new state.
  static std::string fingerprintAfterChanges(SQLiteDB& db, const FingerprintTrail& before,
                                             FingerprintTrail& after);
  struct ChangedKeys;
  // The fingerprint of the catalog file at `path`, made from the state `before` holds the trail
  // of by change files that named `named`: only the rows from the first named one on are
  // hashed. `after` receives the trail of the file's state.
  static std::string fingerprintAfter(const std::string& path, const FingerprintTrail& before,
                                      const ChangedKeys& named, FingerprintTrail& after);
  // Writes the change file that turns `from` into `to`; returns its number of rows.
  static std::int64_t writeChanges(const std::string& from, const std::string& to,
                                   const std::string& into);
  static void applyChanges(const std::string& changes, const std::string& to);
  // For a connection of the caller's own with a change file attached as `changes` and a
  // transaction running (several change files replayed in one transaction).
  static void applyAttachedChanges(SQLiteDB& db);

  // ---- Noted changes ----------------------------------------------------------------------
  // A read-write catalog notes, on its own connection only (nothing is stored), which rows of
  // the tables that travel between machines were written: items, extended attributes and
  // trash rows by item id, streams and patches by content id. A mark names the notes taken up
  // to a moment, so a copy of the catalog as other machines see it can be brought up to date
  // from an earlier copy by looking at the noted rows alone.
  struct ChangedKeys {
    std::vector<ItemID> items;
    std::vector<Bytes> contents;
  };
  struct NotedChanges {
    std::uint64_t mark = 0;         // the notes the change file covers
    std::int64_t rows = 0;          // rows of the change file, as writeChanges counts them
    bool sameForOtherMacs = false;  // as sameForOtherMacs(prepared copy, base) would answer
  };
  // Writes into `into` the change file from `base` (a prepared copy) to the catalog as it
  // is now, prepared for comparing, looking only at the rows noted since `base` was made.
  // The caller vouches that every row that differs between the two was noted since.
  NotedChanges writeNotedChanges(const std::string& base, const std::string& into);
  // Drops the notes up to the mark (the copy they led to is now the base).
  void forgetNotedChanges(std::uint64_t mark);
  // Notes rows changed elsewhere, such as the rows a base took from another machine.
  void noteChanged(const ChangedKeys& keys);
  // The keys a change file names, changed or removed.
  static ChangedKeys changedKeys(const std::string& changeFile);

  // ---- Merge ----------------------------------------------------------------------------
  // Three-way merge of another machine's catalog (remote) against the common base. `meta` is
  // written in the merge's own transaction (also when nothing is merged), so that a record
  // of what was merged never parts from the merge.
  // With `named`, the remote differs from the base in those keys at most (it was built from the
  // base with change files that name them): only they are compared.
  MergeResult merge(const std::string& remote, const std::optional<std::string>& base,
                    const std::optional<std::string>& remoteDevice, const MetaValues& meta = {},
                    const ChangedKeys* named = nullptr);
  static bool sameContent(const ItemRecord& a, const ItemRecord& b);
  static std::string conflictCopyName(std::string_view name,
                                      const std::optional<std::string>& device);

 private:
  friend detail::CatalogCore& detail::coreOf(Catalog& catalog);

  std::unique_ptr<detail::CatalogCore> core_;
};

}  // namespace drive
