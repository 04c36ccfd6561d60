#include "DriveCore/catalog/CatalogCore.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>

#include "DriveCore/common/Clock.h"
#include "DriveCore/sqlite/SQLiteDB.h"

namespace drive::detail {
namespace {

constexpr std::uint64_t kMaxDevice = 0x3FFFFF;  // 22 bits
// A group is committed once writes pause this long, or at the end of its window if that comes
// first (the engine's is as long): a lone change under a long window is not held back for all of
// it. A shorter pause split a copy's burst of creates wherever a request waited a millisecond
// (a busy disk, a slow machine), each part with a commit and its log pages of its own.
constexpr auto kGroupPause = std::chrono::milliseconds(10);
// Nor does a group grow without bound under a steady stream of writes.
constexpr int kGroupMaxWrites = 512;
// The committer waits this long for the next group before it ends: a burst of creates opens
// a group every few milliseconds, and a thread started for each cost more than its commit.
// A process that forks waits this long after its last write to have no thread of a catalog.
constexpr auto kCommitterLinger = std::chrono::milliseconds(50);
constexpr int kRangeShift = 40;

const char* const kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value BLOB);
CREATE TABLE IF NOT EXISTS items (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    parent INTEGER NOT NULL,
    name TEXT NOT NULL,
    name_key TEXT NOT NULL,
    type INTEGER NOT NULL,
    mode INTEGER NOT NULL,
    flags INTEGER NOT NULL DEFAULT 0,
    size INTEGER NOT NULL DEFAULT 0,
    btime INTEGER NOT NULL,
    mtime INTEGER NOT NULL,
    ctime INTEGER NOT NULL,
    atime INTEGER NOT NULL,
    link_target TEXT,
    content_id BLOB,
    content_key BLOB,
    content_size INTEGER NOT NULL DEFAULT 0,
    state INTEGER NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX IF NOT EXISTS items_by_name ON items (parent, name_key);
CREATE INDEX IF NOT EXISTS items_by_parent ON items (parent, id);
CREATE INDEX IF NOT EXISTS items_by_state ON items (state) WHERE state != 0;
CREATE INDEX IF NOT EXISTS items_by_mtime ON items (mtime);
CREATE TABLE IF NOT EXISTS xattrs (
    item INTEGER NOT NULL, name TEXT NOT NULL, value BLOB NOT NULL, PRIMARY KEY (item, name));
CREATE TABLE IF NOT EXISTS garbage (
    content_id BLOB PRIMARY KEY, size INTEGER NOT NULL, deleted_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS uploads (
    item INTEGER PRIMARY KEY, content_id BLOB NOT NULL, content_key BLOB NOT NULL,
    size INTEGER NOT NULL, mtime INTEGER NOT NULL, done INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS streams (content_id BLOB PRIMARY KEY, chunks INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS patches (
    content_id BLOB NOT NULL, chunk INTEGER NOT NULL, patch_id BLOB NOT NULL,
    wrapped_key BLOB NOT NULL, size INTEGER NOT NULL, PRIMARY KEY (content_id, chunk));
CREATE TABLE IF NOT EXISTS trash (
    item INTEGER PRIMARY KEY, deleted_at INTEGER NOT NULL, origin TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS items_by_content ON items (content_id) WHERE content_id IS NOT NULL;
)SQL";

// Beyond the tables' keys: the rounds that purge the trash and delete garbage take their oldest
// rows first, a few at a time, and must not read (and sort) every row to find them.
const char* const kRoundIndexes = R"SQL(
CREATE INDEX IF NOT EXISTS garbage_by_time ON garbage (deleted_at);
CREATE INDEX IF NOT EXISTS trash_by_time ON trash (deleted_at);
)SQL";

// The drive's totals, kept by the catalog itself in the transaction of each change, so that no
// reader sums every item. In the file, not the connection: any writer keeps them right, and a
// copy of the file carries totals that match its rows.
const char* const kTotals = R"SQL(
CREATE TABLE IF NOT EXISTS totals (
    one INTEGER PRIMARY KEY CHECK (one = 1), bytes INTEGER NOT NULL, items INTEGER NOT NULL);
CREATE TRIGGER IF NOT EXISTS totals_insert AFTER INSERT ON items
    WHEN NEW.type = 1 AND NEW.state != 2
    BEGIN UPDATE totals SET bytes = bytes + NEW.size, items = items + 1; END;
CREATE TRIGGER IF NOT EXISTS totals_delete AFTER DELETE ON items
    WHEN OLD.type = 1 AND OLD.state != 2
    BEGIN UPDATE totals SET bytes = bytes - OLD.size, items = items - 1; END;
CREATE TRIGGER IF NOT EXISTS totals_update AFTER UPDATE OF type, state, size ON items
    WHEN (OLD.type = 1 AND OLD.state != 2) OR (NEW.type = 1 AND NEW.state != 2)
    BEGIN UPDATE totals SET
        bytes = bytes - (CASE WHEN OLD.type = 1 AND OLD.state != 2 THEN OLD.size ELSE 0 END)
                      + (CASE WHEN NEW.type = 1 AND NEW.state != 2 THEN NEW.size ELSE 0 END),
        items = items - (OLD.type = 1 AND OLD.state != 2) + (NEW.type = 1 AND NEW.state != 2);
    END;
)SQL";

const char* const kSumTotals =
    "SELECT COALESCE(SUM(size), 0), COUNT(*) FROM items WHERE type = 1 AND state != 2";

const std::string kUpsertDevice =
    "INSERT INTO meta (key, value) VALUES ('device_id', ?) "
    "ON CONFLICT (key) DO UPDATE SET value = excluded.value";
const std::string kUpsertNextID =
    "INSERT INTO meta (key, value) VALUES ('next_id', ?) "
    "ON CONFLICT (key) DO UPDATE SET value = excluded.value";

Bytes decimalBytes(std::uint64_t value) { return bytesOf(std::to_string(value)); }

// An unbiased draw from 1 to kMaxDevice over the secure random source.
std::uint64_t randomDeviceNumber() {
  // Rejection sampling over 22 bits: values above the range are drawn again.
  while (true) {
    std::uint32_t raw = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&raw), sizeof raw) != 1) {
      throw SQLiteError(SQLITE_ERROR, "no secure random source");
    }
    std::uint64_t candidate = raw & kMaxDevice;  // 0 ... 4,194,303
    if (candidate < kMaxDevice) return candidate + 1;
  }
}

// The catalog names every file of the drive: only its owner may read it, like every other
// state file. SQLite makes the "-wal" and "-shm" files with the database's mode, so the
// database is made private before SQLite opens it; files of older versions are closed too.
void makeCatalogPrivate(const std::string& path) {
  if (path.empty() || path == ":memory:" || path.starts_with("file:")) return;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;  // SQLite's own open reports what is wrong
  ::fchmod(fd, 0600);
  ::close(fd);
  for (const char* side : {"-wal", "-shm"}) ::chmod((path + side).c_str(), 0600);
}

}  // namespace

const char* const CatalogCore::itemColumns =
    "id, parent, name, type, mode, flags, size, btime, mtime, ctime, atime, link_target, "
    "content_id, content_key, content_size, state";

CatalogCore::CatalogCore(const std::string& path, Mode mode) : mode_(mode), checkpointer_(path) {
  if (mode == Mode::readWrite) makeCatalogPrivate(path);
  db_ = std::make_unique<SQLiteDB>(
      path, mode == Mode::readOnly ? SQLiteDB::Access::readOnly : SQLiteDB::Access::readWrite);
  Held held = hold();
  if (mode_ == Mode::readOnly) {
    // Belt and braces: SQLite itself refuses any write on this connection.
    db_->exec("PRAGMA query_only=1");
    auto device = metaNumber(held, "device_id");
    deviceID_ = device && *device >= 1 && *device <= kMaxDevice ? *device : 0;
    return;
  }
  db_->exec("PRAGMA journal_mode=WAL");
  db_->exec("PRAGMA synchronous=NORMAL");
  db_->exec("PRAGMA journal_size_limit=" + std::to_string(WalCheckpointer::kLogSizeLimit));
  // A row an INSERT OR REPLACE pushes out goes through the delete triggers, or the kept totals
  // would still count it.
  db_->exec("PRAGMA recursive_triggers=ON");
  checkpointer_.attach(db_->handle());
  db_->exec(kSchema);
  db_->exec(kRoundIndexes);
  setUpTotals(held);
  auto root = db_->query("SELECT 1 FROM items WHERE id = ?", {static_cast<std::int64_t>(rootID)},
                         [](sqlite3_stmt*) { return 1; });
  if (root.empty()) {
    std::int64_t now = currentNanoseconds();
    db_->run(
        "INSERT INTO items (id, parent, name, name_key, type, mode, btime, mtime, ctime, atime) "
        "VALUES (?, 1, '', '', 2, ?, ?, ?, ?, ?)",
        {static_cast<std::int64_t>(rootID), 493, now, now, now, now});
  }
  DeviceRange range = setUpDeviceRange(held);
  deviceID_ = range.device;
  nextID_ = range.next;
  startNoting(held);
  watchTrash(held);
}

CatalogCore::~CatalogCore() {
  stopCommitter();
  {
    Held held = hold();  // what a group still holds is committed before the connection goes
  }
  // Before the writer closes, so that its close is the last connection's and can fold the log
  // back and remove it.
  checkpointer_.stop();
}

void CatalogCore::close() {
  stopCommitter();
  checkpointer_.stop();
  Held held = hold();
  db_->close();
}

CatalogCore::Held CatalogCore::hold() {
  Held held(lock_);
  commitGroup(held);
  return held;
}

CatalogCore::Held CatalogCore::holdInGroup() { return Held(lock_); }

void CatalogCore::setGroupCommit(std::chrono::microseconds window) {
  Held held = hold();
  if (mode_ == Mode::readOnly || !db_->isOpen()) return;
  groupWindow_ = std::max(window, std::chrono::microseconds(0));
}

void CatalogCore::commit() {
  Held held = hold();
  if (groupFailure_) std::rethrow_exception(std::exchange(groupFailure_, nullptr));
}

void CatalogCore::openGroup(const Held&) {
  requireWritable();
  if (groupOpen_) return;
  db_->run("BEGIN IMMEDIATE");
  groupOpen_ = true;
  groupWrites_ = 0;
  groupOpenedAt_ = groupWroteAt_ = std::chrono::steady_clock::now();
  // The committer runs only while groups follow each other, so a catalog idle for a moment
  // holds no thread (a process may fork then, as the crash tests and helpers do).
  if (committerIdle_ && committer_.joinable()) committer_.join();
  if (!committer_.joinable() && !committerStopping_) {
    committerIdle_ = false;
    committer_ = std::thread([this] { runCommitter(); });
  }
  groupChanged_.notify_all();
}

void CatalogCore::noteGroupWrite(const Held& held) {
  groupWroteAt_ = std::chrono::steady_clock::now();
  if (++groupWrites_ >= kGroupMaxWrites) commitGroup(held);
}

void CatalogCore::undoGroupedBody(const Held& held) {
  if (!groupOpen_) return;
  if (!sqlite3_get_autocommit(db_->handle())) {
    try {
      db_->run("ROLLBACK TO grouped");
      db_->run("RELEASE grouped");
      return;
    } catch (const SQLiteError&) {
      // Fall through: the group cannot go on.
    }
    try {
      db_->run("ROLLBACK");
    } catch (const SQLiteError&) {
      // The connection ends the transaction on its own then.
    }
  }
  loseGroup(held);
}

void CatalogCore::undoFailedStatement(const Held& held) {
  if (!groupOpen_ || !sqlite3_get_autocommit(db_->handle())) return;
  loseGroup(held);
}

void CatalogCore::loseGroup(const Held&) {
  // SQLite rolled back the whole transaction (an I/O error, a full disk): earlier writes of the
  // group that their callers saw succeed are gone, which the next commit() reports.
  groupOpen_ = false;
  touchedFolders_.clear();
  nextIDUnwritten_ = false;
  groupFailure_ = std::make_exception_ptr(
      SQLiteError(SQLITE_IOERR, "changes of the catalog were lost in a failed transaction"));
}

bool CatalogCore::commitGroup(const Held& held) {
  if (!groupOpen_) return true;
  groupOpen_ = false;
  groupChanged_.notify_all();  // the committer stops waiting for the group's due time
  try {
    writeTouchedFolders(held);
    if (nextIDUnwritten_) {
      db_->run(kUpsertNextID, {decimalBytes(nextID_)});
      nextIDUnwritten_ = false;
    }
    db_->run("COMMIT");
    return true;
  } catch (const SQLiteError&) {
    touchedFolders_.clear();
    nextIDUnwritten_ = false;
    groupFailure_ = std::current_exception();
    if (!sqlite3_get_autocommit(db_->handle())) {
      try {
        db_->run("ROLLBACK");
      } catch (const SQLiteError&) {
        // The first error is the one to report.
      }
    }
    return false;
  }
}

void CatalogCore::commitGroupOrThrow(const Held& held) {
  if (!commitGroup(held)) std::rethrow_exception(groupFailure_);
}

void CatalogCore::runCommitter() {
  // Named, so that a process about to fork (and a debugger) can tell it from the rest.
  ::pthread_setname_np(::pthread_self(), "catalog-commit");
  Held held(lock_);
  while (!committerStopping_) {
    if (!groupOpen_) {
      if (!groupChanged_.wait_for(held.guard_, kCommitterLinger,
                                  [this] { return groupOpen_ || committerStopping_; })) {
        break;
      }
      continue;
    }
    const auto due = std::min(groupOpenedAt_ + groupWindow_, groupWroteAt_ + kGroupPause);
    if (std::chrono::steady_clock::now() < due) {
      groupChanged_.wait_until(held.guard_, due);
      continue;
    }
    commitGroup(held);
  }
  // Seen by the next openGroup, which joins this thread: it touches nothing after the unlock.
  committerIdle_ = true;
}

void CatalogCore::stopCommitter() {
  std::thread committer;
  {
    Held held(lock_);
    committerStopping_ = true;
    groupChanged_.notify_all();
    // Taken out under the lock: an openGroup on another thread joins an idle committer under
    // the lock too, and a thread joined twice never returns.
    committer = std::move(committer_);
  }
  if (committer.joinable()) committer.join();
}

CatalogCore::ChangeState CatalogCore::changeState() {
  Held held = holdInGroup();
  countUncountedRows(held);
  return ChangeState{changes_, lastChange_};
}

void CatalogCore::countChange(const Held&) {
  ++changes_;
  lastChange_ = std::chrono::system_clock::now();
  // The rows this operation changed are counted by it.
  rowsPending_ = false;
  rowsUncounted_ = false;
}

void CatalogCore::countUncountedRows(const Held& held) {
  if (rowsUncounted_) countChange(held);
}

void CatalogCore::requireWritable() const {
  if (mode_ == Mode::readOnly) {
    throw SQLiteError(SQLITE_READONLY, "the catalog is open for reading only");
  }
}

std::optional<Bytes> CatalogCore::meta(const std::string& key) {
  Held held = holdInGroup();
  if (nextIDUnwritten_ && key == "next_id") return decimalBytes(nextID_);
  auto rows = db_->query("SELECT value FROM meta WHERE key = ?", {key}, [](sqlite3_stmt* s) {
    return SQLiteDB::columnData(s, 0).value_or(Bytes{});
  });
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

void CatalogCore::setMeta(const std::string& key, const Bytes& value) {
  Held held = hold();
  requireWritable();
  writeMetaLocked(held, {{key, value}});
}

void CatalogCore::setMeta(const Catalog::MetaValues& values) {
  Held held = hold();
  requireWritable();
  transaction(held, [&] { writeMetaLocked(held, values); });
}

bool CatalogCore::markCleanIf(std::uint64_t count, bool notesCoverBase) {
  Held held = hold();
  requireWritable();
  countUncountedRows(held);
  if (changes_ != count) return false;
  transaction(held, [&] {
    writeMetaLocked(held, {{"snapshot_dirty", Bytes{0x00}},
                           {"clean_notes", Bytes{static_cast<std::uint8_t>(notesCoverBase)}}});
  });
  return true;
}

void CatalogCore::writeMetaLocked(const Held&, const Catalog::MetaValues& values) {
  for (const auto& [key, value] : values) {
    db_->run(
        "INSERT INTO meta (key, value) VALUES (?, ?) "
        "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
        {key, value});
  }
}

std::optional<std::uint64_t> CatalogCore::metaNumber(const Held&, const std::string& key) {
  auto rows = db_->query("SELECT value FROM meta WHERE key = ?", {key}, [](sqlite3_stmt* s) {
    return SQLiteDB::columnData(s, 0).value_or(Bytes{});
  });
  if (rows.empty()) return std::nullopt;
  std::string text = stringOf(rows.front());
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

void CatalogCore::setUpTotals(const Held& held) {
  transaction(held, [&] {
    db_->exec(kTotals);
    // Summed once in the catalog's life (or after a writer that knew no totals): from then on
    // the triggers keep them in the same transaction as every change.
    bool kept = !db_->query("SELECT 1 FROM totals", {}, [](sqlite3_stmt*) { return 1; }).empty();
    if (!kept) {
      db_->run(std::string("INSERT INTO totals (one, bytes, items) SELECT 1, s.* FROM (") +
               kSumTotals + ") s");
    }
  });
}

CatalogCore::Totals CatalogCore::summedTotals(const Held&) {
  auto rows = db_->query(kSumTotals, {}, [](sqlite3_stmt* s) {
    return Totals{static_cast<std::uint64_t>(SQLiteDB::columnInt(s, 0)),
                  static_cast<std::uint64_t>(SQLiteDB::columnInt(s, 1))};
  });
  return rows.empty() ? Totals{} : rows.front();
}

CatalogCore::DeviceRange CatalogCore::setUpDeviceRange(const Held& held) {
  DeviceRange range;
  auto stored = metaNumber(held, "device_id");
  if (!stored || *stored < 1 || *stored > kMaxDevice) {
    range.device = randomDeviceNumber();
    db_->run(kUpsertDevice, {decimalBytes(range.device)});
    // A stored next id belongs to the old range.
    db_->run("DELETE FROM meta WHERE key = 'next_id'");
  } else {
    range.device = *stored;
  }
  std::uint64_t low = range.device << kRangeShift;
  std::uint64_t high = low + (std::uint64_t{1} << kRangeShift);
  auto highest = db_->query("SELECT COALESCE(MAX(id), 0) FROM items WHERE id > ? AND id < ?",
                            {static_cast<std::int64_t>(low), static_cast<std::int64_t>(high)},
                            [](sqlite3_stmt* s) { return SQLiteDB::columnInt(s, 0); });
  std::uint64_t used = highest.empty() ? 0 : static_cast<std::uint64_t>(highest.front());
  range.next = std::max(low + 1, used + 1);
  // A next id outside the range (a copied or damaged file) would hand out another machine's
  // ids; the range's highest used id decides instead.
  if (auto next = metaNumber(held, "next_id"); next && *next > low && *next < high) {
    range.next = std::max(range.next, *next);
  }
  return range;
}

ItemID CatalogCore::allocateID(const Held&) {
  requireWritable();
  ItemID id = nextID_;
  // Advanced before the write and never undone: a failed insert leaves a gap, never a reuse.
  nextID_ = id + 1;
  if (groupOpen_) {
    // Written once by the group's commit, with the rows that used the ids.
    nextIDUnwritten_ = true;
  } else {
    db_->run(kUpsertNextID, {decimalBytes(id + 1)});
  }
  return id;
}

ItemRecord CatalogCore::readItem(sqlite3_stmt* s) {
  ItemRecord r;
  r.id = static_cast<ItemID>(sqlite3_column_int64(s, 0));
  r.parent = static_cast<ItemID>(sqlite3_column_int64(s, 1));
  r.name = SQLiteDB::columnText(s, 2);
  switch (sqlite3_column_int64(s, 3)) {
    case 3:
      r.type = ItemType::symlink;
      break;
    case 2:
      r.type = ItemType::directory;
      break;
    default:
      r.type = ItemType::file;
  }
  r.mode = static_cast<std::uint32_t>(sqlite3_column_int64(s, 4));
  r.flags = static_cast<std::uint32_t>(sqlite3_column_int64(s, 5));
  r.size = static_cast<std::uint64_t>(sqlite3_column_int64(s, 6));
  r.birthTime = sqlite3_column_int64(s, 7);
  r.modifyTime = sqlite3_column_int64(s, 8);
  r.changeTime = sqlite3_column_int64(s, 9);
  r.accessTime = sqlite3_column_int64(s, 10);
  r.linkTarget = SQLiteDB::columnOptionalText(s, 11);
  r.contentID = SQLiteDB::columnData(s, 12);
  r.wrappedKey = SQLiteDB::columnData(s, 13);
  r.contentSize = static_cast<std::uint64_t>(sqlite3_column_int64(s, 14));
  switch (sqlite3_column_int64(s, 15)) {
    case 2:
      r.state = ItemState::localOnly;
      break;
    case 1:
      r.state = ItemState::dirty;
      break;
    default:
      r.state = ItemState::clean;
  }
  return r;
}

}  // namespace drive::detail
