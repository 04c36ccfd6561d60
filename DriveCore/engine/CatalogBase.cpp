#include "DriveCore/engine/CatalogBase.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/engine/FileState.h"
#include "DriveCore/engine/SnapshotHead.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/platform/UniqueFd.h"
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

// A name made durable: the folder that holds it is synced.
void syncParentFolder(const std::string& path) {
  std::string folder = std::filesystem::path(anchored(path)).parent_path().string();
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd || ::fsync(fd.get()) != 0)
    throw DriveError(errno ? errno : EIO, "cannot keep the catalog base");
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
  if (!pathExists(path)) return std::nullopt;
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

void replaceBase(const std::string& base, const std::string& aside, const std::string& next) {
  removeDatabaseFiles(aside);
  if (pathExists(base)) {
    if (::rename(base.c_str(), aside.c_str()) != 0) {
      throw DriveError(errno ? errno : EIO, "cannot keep the catalog base");
    }
  } else {
    UniqueFd marker(::open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!marker) throw DriveError(errno ? errno : EIO, "cannot keep the catalog base");
  }
  removeDatabaseFiles(base);  // companions of the base set aside
  if (::rename(next.c_str(), base.c_str()) != 0) {
    int code = errno ? errno : EIO;
    putBackBase(base, aside);
    throw DriveError(code, "cannot keep the catalog base");
  }
}

void putBackBase(const std::string& base, const std::string& aside) {
  off_t size = 0;
  if (!pathExists(aside, &size)) return;
  removeDatabaseFiles(base);
  if (size == 0) {
    ::unlink(aside.c_str());  // there was no base
  } else {
    ::rename(aside.c_str(), base.c_str());
  }
}

bool settleBase(const std::string& base, const std::string& aside,
                const std::optional<std::string>& recordedHead,
                const std::optional<std::string>& asideJournal) {
  if (asideJournal && pathExists(*asideJournal)) {
    if (!pathExists(base)) {
      ::unlink(asideJournal->c_str());
    } else {
      replayBaseJournal(base);
      auto stamp = readBaseStamp(base);
      if (recordedHead && stamp && stamp->head == *recordedHead) {
        ::unlink(asideJournal->c_str());  // the catalog recorded the head of the updated base
      } else {
        undoBaseUpdate(base, *asideJournal);
        return true;
      }
    }
  }
  if (!pathExists(aside)) return false;
  auto stamp = readBaseStamp(base);
  if (recordedHead && stamp && stamp->head == *recordedHead) {
    removeDatabaseFiles(aside);  // the catalog recorded the head of the new base
    return false;
  }
  putBackBase(base, aside);
  return true;
}

void undoBaseUpdate(const std::string& base, const std::string& asideJournal) {
  const std::string journal = base + "-journal";
  if (pathExists(journal)) {
    // A commit cut off left its own journal, the same one: SQLite replays that.
    ::unlink(asideJournal.c_str());
  } else if (::rename(asideJournal.c_str(), journal.c_str()) != 0) {
    throw DriveError(errno ? errno : EIO, "cannot restore the catalog base");
  }
  replayBaseJournal(base);
}

BaseUpdate::BaseUpdate(const std::string& base, const std::string& changes) : base_(base) {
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
  ::unlink(asideJournal.c_str());
  if (::link(journal.c_str(), asideJournal.c_str()) != 0) {
    throw DriveError(errno ? errno : EIO, "cannot keep the catalog base");
  }
  try {
    syncParentFolder(asideJournal);
    db_->exec("COMMIT");
  } catch (...) {
    ::unlink(asideJournal.c_str());
    throw;  // the destructor rolls back what is still open
  }
  open_ = false;
}

}  // namespace drive
