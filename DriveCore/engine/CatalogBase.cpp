#include "DriveCore/engine/CatalogBase.h"

#include <fcntl.h>
#include <sqlite3.h>

#include <filesystem>

#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/sqlite/SQLiteDB.h"

namespace drive {

namespace {

// Meta keys of the base file only; the live catalog never holds them, and meta never travels.
constexpr const char* kHeadKey = "base_head";
constexpr const char* kDigestKey = "base_digest";

std::string anchored(const std::string& path) {
  return !path.empty() && path.front() == '/' ? path : "./" + path;
}

void writeStamp(SQLiteDB& db, const BaseStamp& stamp) {
  for (const auto& [key, value] :
       {std::pair{kHeadKey, stamp.head}, std::pair{kDigestKey, stamp.digest}}) {
    db.run(
        "INSERT INTO meta (key, value) VALUES (?, ?) "
        "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
        {std::string(key), bytesOf(value)});
  }
}

constexpr const char* kKeepFailed = "cannot keep the catalog base";
constexpr const char* kRestoreFailed = "cannot restore the catalog base";

std::string folderOf(const std::string& path) {
  return std::filesystem::path(anchored(path)).parent_path().string();
}

bool exists(FileSystem& fs, const std::string& path) {
  return fs.statusIfExists(AT_FDCWD, path).has_value();
}

// Removes a database file and its companions; a missing one is fine, any other failure
// throws. A companion left beside a name that then takes another file would be read as that
// file's own: a stale rollback journal replayed into it.
void removeDatabase(FileSystem& fs, const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    fs.removeIfExists(AT_FDCWD, path + suffix);
}

// Opens the base for writing and reads it, which makes SQLite replay a rollback journal left
// beside it (a commit cut off) before anything else looks at it.
void replayBaseJournal(const std::string& base) {
  SQLiteDB db(anchored(base));
  db.exec("SELECT count(*) FROM sqlite_master");
}

}  // namespace

void stampBase(const std::string& path, const BaseStamp& stamp) {
  SQLiteDB db(anchored(path));
  db.transaction([&] { writeStamp(db, stamp); });
}

std::optional<BaseStamp> readBaseStamp(const std::string& path) {
  // Read only: a missing file does not open, and counts as a base without a stamp.
  try {
    SQLiteDB db(anchored(path), SQLiteDB::Access::readOnly);
    auto value = [&](const char* key) {
      auto rows = db.query("SELECT value FROM meta WHERE key = ?", {std::string(key)},
                           [](sqlite3_stmt* s) { return SQLiteDB::columnData(s, 0); });
      return rows.empty() || !rows.front() ? std::nullopt
                                           : std::optional<std::string>(stringOf(*rows.front()));
    };
    auto head = value(kHeadKey);
    auto digest = value(kDigestKey);
    if (!head || !digest) return std::nullopt;
    return BaseStamp{*head, *digest};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string baseDigest(const std::string& path) {
  if (auto stamp = readBaseStamp(path)) return stamp->digest;
  return Catalog::fingerprint(path);
}

void replaceBase(FileSystem& fs, const std::string& base, const std::string& aside,
                 const std::string& next) {
  // A stale aside goes first, or a put back would take it for this base. Failing here, nothing
  // has changed.
  failingAs(kKeepFailed, [&] { removeDatabase(fs, aside); });
  try {
    failingAs(kKeepFailed, [&] {
      if (exists(fs, base)) {
        fs.rename(AT_FDCWD, base, AT_FDCWD, aside);
      } else {
        fs.open(AT_FDCWD, aside, O_WRONLY | O_CREAT | O_TRUNC, 0600);  // says: there was none
      }
      // The aside lasts before the base changes: else a power cut could keep the new base
      // and lose the old one, which the catalog's recorded head still needs.
      fs.syncDirectory(AT_FDCWD, folderOf(base));
      removeDatabase(fs, base);  // companions of the base set aside
      fs.rename(AT_FDCWD, next, AT_FDCWD, base);
      // Durable before the catalog records the head it belongs to.
      fs.syncDirectory(AT_FDCWD, folderOf(base));
    });
  } catch (...) {
    try {
      putBackBase(fs, base, aside);
    } catch (const DriveError&) {
      // Still aside: the next settleBase puts it back; the first failure is the one to report.
    }
    throw;
  }
}

void putBackBase(FileSystem& fs, const std::string& base, const std::string& aside) {
  failingAs(kRestoreFailed, [&] {
    const auto set = fs.statusIfExists(AT_FDCWD, aside);
    if (!set) return;
    removeDatabase(fs, base);
    if (set->size == 0) {
      fs.remove(AT_FDCWD, aside);  // there was no base
    } else {
      fs.rename(AT_FDCWD, aside, AT_FDCWD, base);
    }
  });
}

bool settleBase(FileSystem& fs, const std::string& base, const std::string& aside,
                const std::optional<std::string>& recordedHead,
                const std::optional<std::string>& asideJournal) {
  if (asideJournal && failingAs(kRestoreFailed, [&] { return exists(fs, *asideJournal); })) {
    if (!failingAs(kRestoreFailed, [&] { return exists(fs, base); })) {
      failingAs(kRestoreFailed, [&] { fs.removeIfExists(AT_FDCWD, *asideJournal); });
    } else {
      replayBaseJournal(base);
      auto stamp = readBaseStamp(base);
      if (recordedHead && stamp && stamp->head == *recordedHead) {
        // The catalog recorded the head of the updated base.
        failingAs(kRestoreFailed, [&] { fs.removeIfExists(AT_FDCWD, *asideJournal); });
      } else {
        undoBaseUpdate(fs, base, *asideJournal);
        return true;
      }
    }
  }
  if (!failingAs(kRestoreFailed, [&] { return exists(fs, aside); })) return false;
  auto stamp = readBaseStamp(base);
  if (recordedHead && stamp && stamp->head == *recordedHead) {
    // The catalog recorded the head of the new base.
    failingAs(kRestoreFailed, [&] { removeDatabase(fs, aside); });
    return false;
  }
  putBackBase(fs, base, aside);
  return true;
}

void undoBaseUpdate(FileSystem& fs, const std::string& base, const std::string& asideJournal) {
  const std::string journal = base + "-journal";
  failingAs(kRestoreFailed, [&] {
    if (exists(fs, journal)) {
      // A commit cut off left its own journal, the same one: SQLite replays that.
      fs.removeIfExists(AT_FDCWD, asideJournal);
    } else {
      fs.rename(AT_FDCWD, asideJournal, AT_FDCWD, journal);
    }
  });
  replayBaseJournal(base);
}

BaseUpdate::BaseUpdate(FileSystem& fs, const std::string& base, const std::string& changes)
    : fs_(fs), base_(base) {
  db_ = std::make_unique<SQLiteDB>(anchored(base));
  // The undo of a committed update is its rollback journal under a second name: only the
  // delete mode leaves a journal whole when the commit ends (the others cut or zero it).
  auto mode = db_->query("PRAGMA journal_mode=DELETE", {},
                         [](sqlite3_stmt* s) { return SQLiteDB::columnText(s, 0); });
  if (mode.empty() || mode.front() != "delete") {
    throw SQLiteError(SQLITE_MISUSE, "the catalog base cannot keep a rollback journal");
  }
  db_->exec("PRAGMA synchronous=FULL");
  db_->run("ATTACH DATABASE ? AS changes", {anchored(changes)});
  // Deferred: only the base is written, so the change file takes no write lock. A
  // transaction that held one on both would commit through a super-journal, and a journal
  // whose super-journal is gone counts as committed: it would never be replayed.
  db_->exec("BEGIN");
  open_ = true;
  Catalog::applyAttachedChanges(*db_);
}

BaseUpdate::~BaseUpdate() {
  if (!open_) return;
  try {
    db_->exec("ROLLBACK");
  } catch (const std::exception&) {
    // Closing the connection rolls back too; a journal left behind is replayed at next use.
  }
}

std::string BaseUpdate::fingerprint(const Catalog::FingerprintTrail& before,
                                    Catalog::FingerprintTrail& after) {
  return Catalog::fingerprintAfterChanges(*db_, before, after);
}

void BaseUpdate::commit(const BaseStamp& stamp, const std::string& asideJournal) {
  writeStamp(*db_, stamp);
  // The journal now holds every page as it was before the update. A second name keeps it
  // past the commit, which deletes the first; it must last before the base changes on disk.
  const std::string journal = base_ + "-journal";
  failingAs(kKeepFailed, [&] {
    fs_.removeIfExists(AT_FDCWD, asideJournal);  // else taken for the undo of this update
    fs_.link(AT_FDCWD, journal, AT_FDCWD, asideJournal);
  });
  try {
    failingAs(kKeepFailed, [&] { fs_.syncDirectory(AT_FDCWD, folderOf(asideJournal)); });
    db_->exec("COMMIT");
  } catch (...) {
    try {
      fs_.removeIfExists(AT_FDCWD, asideJournal);
    } catch (const DriveError&) {
      // Left beside a base that kept the recorded head's state: settleBase finds its stamp
      // to be that head's and removes it.
    }
    throw;  // the destructor rolls back what is still open
  }
  open_ = false;
}

}  // namespace drive
