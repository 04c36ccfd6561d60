// Entry points around publishing for callers outside the engine's loop: rebuilding a catalog
// from the store, listing contents nothing names, and sync passes on demand.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Hex.h"
#include "DriveCore/engine/CatalogBase.h"
#include "DriveCore/engine/DriveImpl.h"
#include "DriveCore/engine/SnapshotHead.h"
#include "DriveCore/keys/KeyHierarchy.h"
#include "DriveCore/keys/MasterKey.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/stores/BlobStore.h"

namespace drive {

using detail::DriveImpl;

void Drive::restoreCatalog(const std::string& stateDir, BlobStore& store,
                           const MasterKey& masterKey) {
  KeyHierarchy keys(masterKey);
  TaggedBlob current;
  try {
    current = store.getTagged("catalog/head");
  } catch (const BlobError& error) {
    if (error.isNotFound()) throw DriveError(ENOENT, "This storage has no catalog backup yet");
    throw;
  }
  Bytes json = keys.openHead(current.data);
  SnapshotHead head = SnapshotHead::decode(json);
  if (head.v > SnapshotHead::version) throw NewerCatalogError();

  FileSystem& fs = FileSystem::standard();
  // The catalog names every file of the drive: the folder is the owner's alone.
  try {
    fs.makePrivateDirectories(AT_FDCWD, stateDir, FileSystem::Resolve::plain);
  } catch (const DriveError& failure) {
    throw DriveError(failure.code(), "cannot create the state folder");
  }
  const std::string catalogPath = stateDir + "/catalog.sqlite";
  const std::string basePath = stateDir + "/base.sqlite";
  const std::string incoming = stateDir + "/incoming.tmp";
  DriveImpl::downloadCatalogFile(head.contentID, head.wrappedKey, head.size, catalogPath, store,
                                 keys);
  removeDatabaseFiles(basePath);
  // The undo that a cut-off publication kept belongs to the earlier base: replayed into this
  // one it would write another file's pages.
  failingAs("cannot write catalog", [&] {
    fs.removeIfExists(AT_FDCWD, stateDir + "/" + kBaseAsideJournal);
    fs.copyFile(AT_FDCWD, catalogPath, AT_FDCWD, basePath, 0600);
  });
  Catalog::prepareForComparing(basePath);
  if (head.changes) {
    for (const auto& change : *head.changes) {
      try {
        DriveImpl::downloadCatalogFile(change.contentID, change.wrappedKey, change.size, incoming,
                                       store, keys);
        Catalog::applyChanges(incoming, catalogPath);
        Catalog::applyChanges(incoming, basePath);
      } catch (...) {
        removeDatabaseFiles(incoming);
        throw;
      }
    }
  }
  removeDatabaseFiles(incoming);
  if (auto latest = head.latestDigest()) {
    if (Catalog::fingerprint(basePath) != *latest) {
      removeDatabaseFiles(catalogPath);
      removeDatabaseFiles(basePath);
      throw CatalogMismatchError();
    }
    stampBase(basePath, {head.latestContentID(), *latest});
  }
  Catalog catalog(catalogPath);
  catalog.repairAfterRestore();
  catalog.setMeta("snapshot_head", json);
  catalog.setMeta("sync_tag", bytesOf(current.tag));
  catalog.setMeta("snapshot_dirty", Bytes{0x01});
  catalog.close();
}

std::vector<Drive::UnreferencedContent> Drive::unreferencedContents(const std::string& stateDir,
                                                                    BlobStore& store) {
  const auto referencedNow = [&] {
    Catalog catalog(stateDir + "/catalog.sqlite", Catalog::Mode::readOnly);
    std::set<std::string> referenced;
    for (const auto& id : catalog.referencedContentIDs()) referenced.insert(hexString(id));
    if (auto json = catalog.meta("snapshot_head")) {
      if (auto head = SnapshotHead::tryDecode(*json)) {
        for (const auto& [id, size] : head->contents()) referenced.insert(id);
      }
    }
    if (auto started = catalog.meta("snapshots_started")) {
      auto list = nlohmann::json::parse(started->begin(), started->end(), nullptr, false);
      if (list.is_array()) {
        for (const auto& entry : list) {
          if (!entry.is_string()) continue;
          auto text = entry.get<std::string>();
          referenced.insert(text.substr(0, text.find(':')));
        }
      }
    }
    return referenced;
  };

  // The catalog is read again after the listing: an upload that starts during the listing is
  // then either not in the listing or already named by the catalog, never listed as
  // unreferenced (the app deletes what this returns). The read before only spares keeping
  // what is referenced while the store is walked page by page.
  const std::set<std::string> before = referencedNow();
  std::map<std::string, UnreferencedContent> found;
  // What is kept grows with the unreferenced objects: the walk's bounds end a store that
  // lists them for ever.
  walkListing(store, "c/", Keeping::objects, [&](std::vector<BlobInfo>& page) {
    for (BlobInfo& object : page) {
      const std::string& key = object.key;
      auto first = key.find('/');
      auto second = first == std::string::npos ? first : key.find('/', first + 1);
      if (second == std::string::npos || key.find('/', second + 1) != std::string::npos) continue;
      std::string id = key.substr(first + 1, second - first - 1);
      if (before.count(id)) continue;
      auto& entry = found[id];
      entry.id = std::move(id);
      entry.bytes += object.size;
      entry.keys.push_back(std::move(object.key));
    }
  });
  const std::set<std::string> after = referencedNow();
  std::vector<UnreferencedContent> result;
  for (auto& [id, entry] : found)
    if (!after.count(id)) result.push_back(std::move(entry));
  return result;
}

void DriveImpl::snapshotNow() { syncPass(Publishing::always); }

void DriveImpl::syncNow() {
  {
    Held held = hold();
    publishing_.nextHeadCheck = TimePoint::min();
  }
  syncPass(Publishing::whenDue);
}

}  // namespace drive
