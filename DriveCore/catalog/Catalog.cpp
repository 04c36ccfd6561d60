// The catalog's interface: every operation runs in CatalogCore, which owns the connection and
// the lock.
#include "DriveCore/catalog/Catalog.h"

#include "DriveCore/catalog/CatalogCore.h"

namespace drive {

// Checks the range before the cast, so 1 to 3 convert while 0 and 4 answer none. The bounds are
// written out here: a further type has to widen them, or its rows would read as having no type.
std::optional<ItemType> itemTypeFromRaw(std::int64_t raw) {
  if (raw >= 1 && raw <= 3) return static_cast<ItemType>(raw);
  return std::nullopt;
}

// Unlike the types above, 0 is a valid state here; 3 and negative numbers answer none.
std::optional<ItemState> itemStateFromRaw(std::int64_t raw) {
  if (raw >= 0 && raw <= 2) return static_cast<ItemState>(raw);
  return std::nullopt;
}

// The optional fields count by being set, not by their value, so minBytes of 0 is already a shape.
// Words are left out on purpose: a filter of words alone answers false.
bool Catalog::Filter::hasShape() const {
  return !extensions.empty() || foldersOnly || after || before || minBytes || maxBytes;
}

// Gives code inside the catalog the core behind the interface, by friendship. The reference is
// good only as long as the Catalog lives.
detail::CatalogCore& detail::coreOf(Catalog& catalog) { return *catalog.core_; }

// If the core's constructor throws, no Catalog comes into being and its destructor does not run,
// so a caller never holds one without a core.
Catalog::Catalog(const std::string& path, Mode mode)
    : core_(std::make_unique<detail::CatalogCore>(path, mode)) {}
// Defined here rather than in the header because unique_ptr needs the complete CatalogCore to
// delete it, and the header only declares that class.
Catalog::~Catalog() = default;

Catalog::Mode Catalog::mode() const { return core_->mode(); }
std::uint64_t Catalog::deviceID() const { return core_->deviceID(); }
// The core itself stays in place until the destructor, so a later call still reaches an object
// that can throw, not a null pointer.
void Catalog::close() { core_->close(); }
void Catalog::setGroupCommit(std::chrono::microseconds window) { core_->setGroupCommit(window); }
void Catalog::commit() { core_->commit(); }
// Read the count before making the copy to be published, then hand it to markCleanIf(). A count
// read afterwards could include changes the copy lacks, and the catalog would be marked clean
// without them.
Catalog::ChangeState Catalog::changeState() { return core_->changeState(); }
std::optional<Bytes> Catalog::meta(const std::string& key) { return core_->meta(key); }
void Catalog::setMeta(const std::string& key, const Bytes& value) { core_->setMeta(key, value); }
void Catalog::setMeta(const MetaValues& values) { core_->setMeta(values); }
std::optional<ItemRecord> Catalog::item(ItemID id) { return core_->item(id); }
std::optional<ItemRecord> Catalog::lookup(ItemID parent, std::string_view name) {
  return core_->lookup(parent, name);
}
// To walk a large folder in pages, pass the id of the last row received as the next `after`. Since
// ids ascend, rows added or removed between pages do not shift the place of the walk.
std::vector<ItemRecord> Catalog::children(ItemID parent, ItemID after, std::int64_t limit) {
  return core_->children(parent, after, limit);
}
std::int64_t Catalog::childCount(ItemID parent) { return core_->childCount(parent); }
std::vector<ItemRecord> Catalog::items(ItemState state) { return core_->items(state); }
bool Catalog::markCleanIf(std::uint64_t count, bool notesCoverBase) {
  return core_->markCleanIf(count, notesCoverBase);
}
Catalog::Totals Catalog::totals() { return core_->totals(); }
std::vector<ItemRecord> Catalog::recentFiles(std::int64_t limit) {
  return core_->recentFiles(limit);
}
std::string Catalog::path(ItemID id) { return core_->path(id); }
bool Catalog::isInside(ItemID id, ItemID ancestor) { return core_->isInside(id, ancestor); }
std::optional<Bytes> Catalog::xattr(ItemID item, const std::string& name) {
  return core_->xattr(item, name);
}
std::vector<std::string> Catalog::xattrNames(ItemID item) { return core_->xattrNames(item); }
// A fixed state becomes a function that ignores the folder's row, so both overloads run through
// the same insert in the core.
ItemRecord Catalog::insert(ItemID parent, std::string_view name, ItemType type, std::uint32_t mode,
                           const std::optional<std::string>& linkTarget, ItemState state) {
  return core_->insert(parent, name, type, mode, linkTarget,
                       [state](const ItemRecord&) { return state; });
}
ItemRecord Catalog::insert(ItemID parent, std::string_view name, ItemType type, std::uint32_t mode,
                           const std::optional<std::string>& linkTarget, const StateIn& stateIn) {
  return core_->insert(parent, name, type, mode, linkTarget, stateIn);
}
void Catalog::update(const ItemRecord& record) { core_->update(record); }
// changeTime is the one field that is not optional: it has no way to say "keep", so a caller that
// leaves it alone passes 0.
std::optional<ItemRecord> Catalog::changeAttributes(ItemID id, const AttributeChange& change) {
  return core_->changeAttributes(id, change);
}
bool Catalog::changeContent(const ItemRecord& read, const ItemRecord& next) {
  return core_->changeContent(read, next);
}
ItemRecord Catalog::remove(ItemID id) { return core_->remove(id); }
Catalog::RenameResult Catalog::rename(ItemID id, ItemID toParent, std::string_view name) {
  return core_->rename(id, toParent, name);
}
// An empty Bytes is still a value; only a missing one asks for removal.
void Catalog::setXattr(ItemID item, const std::string& name, const std::optional<Bytes>& value) {
  core_->setXattr(item, name, value);
}
std::vector<UploadSession> Catalog::uploadSessions() { return core_->uploadSessions(); }
void Catalog::saveUploadSession(const UploadSession& session) { core_->saveUploadSession(session); }
void Catalog::setUploadProgress(ItemID item, const Bytes& contentID, std::int64_t done) {
  core_->setUploadProgress(item, contentID, done);
}
void Catalog::discardUploadSession(ItemID item) { core_->discardUploadSession(item); }
// A batch of one: the inner braces build a FinishedUpload and the outer ones the vector, so a
// single upload follows the same path as many.
void Catalog::finishUpload(const ItemRecord& record,
                           const std::optional<ReplacedContent>& replacing) {
  core_->finishUploads({{record, replacing}});
}
void Catalog::finishUploads(const std::vector<FinishedUpload>& finished) {
  core_->finishUploads(finished);
}
std::set<Bytes> Catalog::fileContentIDs() { return core_->fileContentIDs(); }
std::set<Bytes> Catalog::referencedContentIDs() { return core_->referencedContentIDs(); }
Catalog::TrashMove Catalog::moveToTrash(ItemID item, ItemID trashRoot, std::int64_t deletedAt) {
  return core_->moveToTrash(item, trashRoot, deletedAt);
}
void Catalog::setTrashed(ItemID tree, std::optional<std::int64_t> deletedAt) {
  core_->setTrashed(tree, deletedAt);
}
void Catalog::pruneEmptyFolders(ItemID under) { core_->pruneEmptyFolders(under); }
void Catalog::removeTrash(ItemID item) { core_->removeTrash(item); }
std::optional<TrashEntry> Catalog::trashEntry(ItemID item) { return core_->trashEntry(item); }
std::vector<TrashEntry> Catalog::trashEntries(std::int64_t before, std::int64_t limit) {
  return core_->trashEntries(before, limit);
}
Catalog::Totals Catalog::trashTotals() { return core_->trashTotals(); }
void Catalog::beginStream(const UploadSession& session) { core_->beginStream(session); }
std::optional<std::int64_t> Catalog::streamExtent(const Bytes& contentID) {
  return core_->streamExtent(contentID);
}
void Catalog::setStreamExtent(const Bytes& contentID, std::int64_t chunks) {
  core_->setStreamExtent(contentID, chunks);
}
std::vector<PatchRecord> Catalog::patches(const Bytes& contentID) {
  return core_->patches(contentID);
}
void Catalog::addPatch(const PatchRecord& patch) { core_->addPatch(patch); }
void Catalog::clearPatches(const Bytes& contentID) { core_->clearPatches(contentID); }
void Catalog::removeStream(const Bytes& contentID) { core_->removeStream(contentID); }
bool Catalog::contentIsReferenced(const Bytes& contentID) {
  return core_->contentIsReferenced(contentID);
}
void Catalog::addGarbage(const Bytes& contentID, std::uint64_t size,
                         std::optional<std::int64_t> deletedAt) {
  core_->addGarbage(contentID, size, deletedAt);
}
std::vector<GarbageEntry> Catalog::garbage(std::int64_t before, std::int64_t limit) {
  return core_->garbage(before, limit);
}
void Catalog::removeGarbage(const Bytes& contentID) { core_->removeGarbage(contentID); }
std::vector<Catalog::Hit> Catalog::search(std::string_view text, std::int64_t limit,
                                          const std::optional<std::string>& skippingTop) {
  return core_->search(text, limit, skippingTop);
}
std::vector<Catalog::Hit> Catalog::find(const Filter& filter, std::int64_t limit,
                                        const std::optional<std::string>& skippingTop) {
  return core_->find(filter, limit, skippingTop);
}
// Start with no cursor and pass each page's `next` as the following `after`, until `next` is none.
// Use the same filter throughout, as the cursor holds only a time and an id and knows nothing of
// the conditions.
Catalog::Page Catalog::findPage(const Filter& filter, std::int64_t limit,
                                const std::optional<PageCursor>& after,
                                const std::optional<std::string>& skippingTop) {
  return core_->findPage(filter, limit, after, skippingTop);
}
std::vector<ItemRecord> Catalog::filesUnder(ItemID item, std::optional<ItemID> skipping) {
  return core_->filesUnder(item, skipping);
}
std::vector<Catalog::Hit> Catalog::tree(ItemID under, std::int64_t limit) {
  return core_->tree(under, limit);
}
Catalog::TreeBytes Catalog::treeBytes(ItemID under) { return core_->treeBytes(under); }
std::int64_t Catalog::unsavedCount(ItemID under) { return core_->unsavedCount(under); }
// Keep the mark answered here: once the copy has become the base, it is what forgetNotedChanges()
// takes.
std::uint64_t Catalog::snapshot(const std::string& path) { return core_->snapshot(path); }
void Catalog::repairAfterRestore() { core_->repairAfterRestore(); }
// Here and in the other calls written with detail::CatalogCore::, no core_ is involved. They work
// on the paths, connection or records given, need no open Catalog and do not wait for one's lock.
void Catalog::prepareForComparing(const std::string& copyPath) {
  detail::CatalogCore::prepareForComparing(copyPath);
}
bool Catalog::sameForOtherMacs(const std::string& a, const std::string& b) {
  return detail::CatalogCore::sameForOtherMacs(a, b);
}
std::string Catalog::fingerprint(const std::string& path) {
  return detail::CatalogCore::fingerprint(path);
}
// Starts with no marks and an empty digest, the form that stands for "no state".
Catalog::FingerprintTrail::FingerprintTrail() = default;
Catalog::FingerprintTrail::~FingerprintTrail() = default;
// Copies the pointer to the marks, not the marks. As the copy operations are declared and no move
// is, moving a trail copies it too and leaves the source intact.
Catalog::FingerprintTrail::FingerprintTrail(const FingerprintTrail&) = default;
Catalog::FingerprintTrail& Catalog::FingerprintTrail::operator=(const FingerprintTrail&) = default;
std::string Catalog::fingerprint(const std::string& path, FingerprintTrail& trail) {
  return detail::CatalogCore::fingerprint(path, trail);
}
// For a chain of change files, the trail received in `after` serves as `before` for the next one.
std::string Catalog::fingerprintAfterChanges(SQLiteDB& db, const FingerprintTrail& before,
                                             FingerprintTrail& after) {
  return detail::CatalogCore::fingerprintAfterChanges(db, before, after);
}
// `named` must hold the keys of every change file between the two states, for instance gathered
// with changedKeys(). A key left out might sort before the first row hashed, and its change would
// then be missing from the digest.
std::string Catalog::fingerprintAfter(const std::string& path, const FingerprintTrail& before,
                                      const ChangedKeys& named, FingerprintTrail& after) {
  return detail::CatalogCore::fingerprintAfter(path, before, named, after);
}
// All three paths have the same type, so the compiler does not notice a swap: with `from` and `to`
// exchanged, the file would turn the newer state back into the older.
std::int64_t Catalog::writeChanges(const std::string& from, const std::string& to,
                                   const std::string& into) {
  return detail::CatalogCore::writeChanges(from, to, into);
}
// The change file comes first and the catalog it alters second.
void Catalog::applyChanges(const std::string& changes, const std::string& to) {
  detail::CatalogCore::applyChanges(changes, to);
}
void Catalog::applyAttachedChanges(SQLiteDB& db) { detail::CatalogCore::applyAttachedChanges(db); }
// A null `named` and an empty one differ: null compares everything, while empty vouches that the
// remote equals the base, leaving nothing to compare.
MergeResult Catalog::merge(const std::string& remote, const std::optional<std::string>& base,
                           const std::optional<std::string>& remoteDevice, const MetaValues& meta,
                           const ChangedKeys* named) {
  return core_->merge(remote, base, remoteDevice, meta, named);
}
// One round is: write the change file, make its result the new base, then pass the answered mark
// to forgetNotedChanges(). Dropping the notes before the base has moved on would leave those rows
// out of the next change file; notes taken after the mark stay for the next round.
Catalog::NotedChanges Catalog::writeNotedChanges(const std::string& base, const std::string& into) {
  return core_->writeNotedChanges(base, into);
}
void Catalog::forgetNotedChanges(std::uint64_t mark) { core_->forgetNotedChanges(mark); }
// Needed when the base took rows this connection did not write: without a note,
// writeNotedChanges() would not look at them. changedKeys() gives the keys from a change file.
void Catalog::noteChanged(const ChangedKeys& keys) { core_->noteChanged(keys); }
Catalog::ChangedKeys Catalog::changedKeys(const std::string& changeFile) {
  return detail::CatalogCore::changedKeys(changeFile);
}
bool Catalog::sameContent(const ItemRecord& a, const ItemRecord& b) {
  return detail::CatalogCore::sameContent(a, b);
}
std::string Catalog::conflictCopyName(std::string_view name,
                                      const std::optional<std::string>& device) {
  return detail::CatalogCore::conflictCopyName(name, device);
}

}  // namespace drive
