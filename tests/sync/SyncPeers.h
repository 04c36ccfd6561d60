// Several engines of one drive on one store, each with its own state directory and clock,
// stepped by hand (no worker thread): publish with snapshotNow, follow with syncNow.
#pragma once

#include <memory>
#include <string>

#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/common/Clock.h"
#include "DriveCore/engine/Drive.h"
#include "DriveCore/keys/ContentRef.h"
#include "DriveCore/keys/KeyHierarchy.h"
#include "DriveCore/keys/MasterKey.h"
#include "DriveCore/platform/ManualClock.h"
#include "support/TempDir.h"

namespace sync_test {

class Peer {
 public:
  Peer(std::shared_ptr<drive::BlobStore> store, drive::MasterKey key, std::string name)
      : store(std::move(store)),
        key(std::move(key)),
        name(std::move(name)),
        dir(temp.path() + "/drive") {}
  ~Peer() { close(); }

  drive::DriveOptions options() const {
    drive::DriveOptions options;
    options.deviceName = name;
    options.snapshotDelay = 0;
    options.watchNetwork = false;
    return options;
  }
  drive::Drive& open() {
    close();
    drive::DriveEnvironment environment;
    environment.clock = clock;
    environment.startWorker = false;
    environment.fileSystem = fileSystem;
    drive = drive::Drive::open(dir, store, key, options(), environment);
    return *drive;
  }
  // The way a new machine joins: its catalog rebuilt from the store, then opened.
  drive::Drive& restoreAndOpen() {
    drive::Drive::restoreCatalog(dir, *store, key);
    return open();
  }
  void close() {
    if (drive) drive->shutdown();
    drive.reset();
  }
  drive::Drive& d() { return *drive; }
  drive::Catalog& catalog() { return drive->catalog(); }

  // A file with stored content (the chunks themselves are not in the store).
  drive::ItemRecord storedFile(drive::ItemID parent, const std::string& fileName,
                               std::uint64_t size = 10) {
    auto record = catalog().insert(parent, fileName, drive::ItemType::file, 0644, std::nullopt,
                                   drive::ItemState::clean);
    return withNewContent(record, size);
  }
  drive::ItemRecord withNewContent(drive::ItemRecord record, std::uint64_t size) {
    drive::KeyHierarchy keys(key);
    record.contentID = drive::ContentRef::newID();
    record.wrappedKey = keys.wrap(drive::SymmetricKey::random(), *record.contentID);
    record.contentSize = size;
    record.size = size;
    catalog().update(record);
    return record;
  }
  std::optional<drive::ItemRecord> find(const std::string& path) {
    drive::ItemID parent = drive::Catalog::rootID;
    std::optional<drive::ItemRecord> found;
    std::size_t start = 0;
    while (start <= path.size()) {
      auto end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      found = catalog().lookup(parent, path.substr(start, end - start));
      if (!found) return std::nullopt;
      parent = found->id;
      start = end + 1;
    }
    return found;
  }
  // The catalog as other machines compare it.
  std::string comparable(const std::string& as) {
    std::string path = temp.path() + "/" + as;
    catalog().snapshot(path);
    drive::Catalog::prepareForComparing(path);
    return path;
  }

  testing_support::TempDir temp;
  std::shared_ptr<drive::BlobStore> store;
  drive::MasterKey key;
  std::string name;
  std::string dir;
  std::shared_ptr<drive::ManualClock> clock =
      std::make_shared<drive::ManualClock>(drive::currentNanoseconds());
  drive::FileSystem* fileSystem = nullptr;  // none: the process's own
  std::shared_ptr<drive::Drive> drive;
};

// Whether the two engines' catalogs agree on everything they share.
inline bool converged(Peer& a, Peer& b) {
  return drive::Catalog::sameForOtherMacs(a.comparable("a.cmp"), b.comparable("b.cmp"));
}

}  // namespace sync_test
