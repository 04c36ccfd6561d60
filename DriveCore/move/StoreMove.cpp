/*
 * Plans and carries out the copy of a drive's objects between two blob stores. Planning lists both
 * stores into SQLite tables in one scratch file and lets SQL work out what is still to copy and
 * what the destination holds in excess. Copying then reads that plan back in batches, puts each
 * batch through a sliding window of parallel transfers and writes the head after the last batch.
 * The marker object ties the two steps together: the copy puts it down before any chunk, and a
 * later plan accepts drive objects in the destination only if it names the same drive.
 */
#include "DriveCore/move/StoreMove.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <string_view>

#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/CancellationToken.h"
#include "DriveCore/platform/SlidingWindow.h"
#include "DriveCore/sqlite/SQLiteDB.h"
#include "DriveCore/stores/ScratchFile.h"

namespace drive {

namespace {

// Sizes are unsigned 64-bit and SQLite's integers signed: stored by their bits.
std::int64_t stored(std::uint64_t size) { return static_cast<std::int64_t>(size); }
std::uint64_t sizeAt(sqlite3_stmt* row, int column) {
  return static_cast<std::uint64_t>(SQLiteDB::columnInt(row, column));
}

// A signed 64-bit decimal: one optional sign, then digits only, within range.
bool isChunkIndex(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  // std::from_chars takes a minus but no plus, so the plus is dropped: "+7" is parsed as "7",
  // while "-7" keeps its sign.
  const std::string number = (text.front() == '-' ? "-" : "") + std::string(digits);
  std::int64_t value;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // Digits alone are not enough: 9223372036854775808 is out of range and refused, while
  // -9223372036854775808 still fits.
  return error == std::errc() && end == number.data() + number.size();
}

}  // namespace

StoreMove::Objects::Objects() = default;
// A move empties file_ but leaves count_ and bytes_ as they were, so a list that was moved from
// must be assigned anew before it is read.
StoreMove::Objects::Objects(Objects&&) noexcept = default;
StoreMove::Objects& StoreMove::Objects::operator=(Objects&&) noexcept = default;
StoreMove::Objects::~Objects() = default;

// insert_ is built from the member table_, which works because table_ is declared before it. The
// lists of one plan share the file, which lives as long as the last of them. The table name goes
// into the SQL as it stands, so it must be a plain identifier.
StoreMove::Objects::Objects(std::shared_ptr<ScratchFile> file, std::string table)
    : file_(std::move(file)),
      table_(std::move(table)),
      insert_("INSERT INTO " + table_ + " (key, size) VALUES (?, ?)") {
  file_->db().exec("CREATE TABLE " + table_ +
                   " (n INTEGER PRIMARY KEY, key TEXT NOT NULL, size INTEGER NOT NULL)");
}

void StoreMove::Objects::append(const BlobInfo& object) {
  file_->db().run(insert_, {object.key, stored(object.size)});
  ++count_;
  bytes_ += object.size;
}

void StoreMove::Objects::recount() {
  count_ = 0;
  bytes_ = 0;
  // Added up here and not by SUM in SQL, because a size of 2^63 or more is stored as a negative
  // integer.
  file_->db().forEach("SELECT size FROM " + table_, {}, [&](sqlite3_stmt* row) {
    ++count_;
    bytes_ += sizeAt(row, 0);
  });
}

void StoreMove::Objects::push_back(const BlobInfo& object) {
  // A default-constructed list has no file; the first object gives it one of its own.
  if (!file_) *this = Objects(std::make_shared<ScratchFile>(std::filesystem::path()), "objects");
  append(object);
}

std::optional<BlobInfo> StoreMove::Objects::front() const {
  // Also keeps a default-constructed list, which has no file, from reaching the database.
  if (count_ == 0) return std::nullopt;
  std::vector<BlobInfo> first = file_->db().query(
      "SELECT key, size FROM " + table_ + " ORDER BY n LIMIT 1", {}, [](sqlite3_stmt* row) {
        return BlobInfo{SQLiteDB::columnText(row, 0), sizeAt(row, 1)};
      });
  if (first.empty()) return std::nullopt;
  return std::move(first.front());
}

void StoreMove::Objects::forEach(const std::function<void(std::vector<BlobInfo>&)>& take,
                                 std::size_t batch) const {
  if (count_ == 0) return;
  // With LIMIT 0 the first read would come back empty and the walk would end as if it were
  // complete.
  if (batch < 1) throw DriveError(EINVAL, "a batch holds at least one object");
  // Each read goes on after the last row number seen, so no read steps over earlier rows again.
  // With 2500 objects and a batch of 1000 the reads give 1000, 1000 and 500, and the short one
  // ends the walk; with 2000 a third, empty read ends it.
  std::int64_t after = 0;
  for (;;) {
    std::vector<BlobInfo> objects;
    objects.reserve(std::min<std::size_t>(batch, static_cast<std::size_t>(count_)));
    // Read whole before `take` runs, so that no statement is open while it does.
    file_->db().forEach("SELECT n, key, size FROM " + table_ + " WHERE n > ? ORDER BY n LIMIT ?",
                        {after, static_cast<std::int64_t>(batch)}, [&](sqlite3_stmt* row) {
                          after = SQLiteDB::columnInt(row, 0);
                          objects.push_back(BlobInfo{SQLiteDB::columnText(row, 1), sizeAt(row, 2)});
                        });
    if (objects.empty()) return;
    // Taken before the call, since `take` gets the vector itself and may change its length.
    const bool last = objects.size() < batch;
    take(objects);
    if (last) return;
  }
}

std::uint64_t StoreMove::Plan::copyBytes() const { return copy.bytes(); }
std::uint64_t StoreMove::Plan::allBytes() const { return all.bytes(); }

StoreMove::Problem::Problem(Kind kind, std::int64_t objects, std::string key, std::string text)
    : kind_(kind), objects_(objects), key_(std::move(key)), text_(std::move(text)) {}

StoreMove::Problem StoreMove::Problem::notEmpty(std::int64_t objects) {
  return Problem(Kind::notEmpty, objects, {},
                 "the storage to move to already holds " + std::to_string(objects) +
                     " objects that are not from this move");
}

StoreMove::Problem StoreMove::Problem::differs(const std::string& key) {
  return Problem(Kind::differs, 0, key, key + " is not the same in both");
}

StoreMove::Problem StoreMove::Problem::missing(const std::string& key) {
  return Problem(Kind::missing, 0, key, key + " is missing from the storage moved to");
}

StoreMove::Problem StoreMove::Problem::noCatalog() {
  return Problem(Kind::noCatalog, 0, {}, "the storage to move from has no catalog");
}

StoreMove::Problem StoreMove::Problem::notThisMove() {
  return Problem(Kind::notThisMove, 0, {},
                 "the storage to move to does not hold this drive's unfinished move");
}

bool StoreMove::isDrives(std::string_view key) {
  if (key == head) return true;
  const std::size_t first = key.find('/');
  if (first == std::string_view::npos) return false;
  const std::size_t second = key.find('/', first + 1);
  if (second == std::string_view::npos) return false;
  if (key.find('/', second + 1) != std::string_view::npos) return false;
  // "c/ab/12" has its slashes at 1 and 4 and passes; "c//12" has them at 1 and 2, so the middle
  // part is empty and it fails.
  return key.substr(0, first) == "c" && second > first + 1 && isChunkIndex(key.substr(second + 1));
}

std::optional<std::string> StoreMove::markerDrive(BlobStore& store) {
  try {
    const Bytes content = store.get(marker);
    return std::string(content.begin(), content.end());
  } catch (const BlobError& error) {
    // Only a marker that is not there counts as none. If other errors did too, copy would take a
    // store it could not read for one without an owner.
    if (!error.isNotFound()) throw;
    return std::nullopt;
  }
}

StoreMove::Plan StoreMove::plan(BlobStore& from, BlobStore& to, const std::string& driveID,
                                bool othersAllowed, const std::filesystem::path& folder) {
  const auto file = std::make_shared<ScratchFile>(folder);
  SQLiteDB& db = file->db();
  Plan plan;
  plan.all = Objects(file, "plan_all");
  plan.left = Objects(file, "plan_left");
  plan.copy = Objects(file, "plan_copy");
  plan.extra = Objects(file, "plan_extra");
  // The source's drive objects are matched by key against the destination's and read back in
  // key order for the copy: both through their indexes, so no sort runs over the whole list.
  db.exec(
      "CREATE UNIQUE INDEX plan_all_key ON plan_all (key);"
      "CREATE TABLE theirs (n INTEGER PRIMARY KEY, key TEXT NOT NULL UNIQUE, "
      "size INTEGER NOT NULL)");

  static const std::string insertAll = "INSERT OR IGNORE INTO plan_all (key, size) VALUES (?, ?)";
  static const std::string insertTheirs = "INSERT OR REPLACE INTO theirs (key, size) VALUES (?, ?)";

  // Optional, so that a head of zero bytes still counts as found.
  std::optional<std::uint64_t> headSize;
  walkListing(from, "", Keeping::objects, [&](std::vector<BlobInfo>& page) {
    db.transaction([&] {
      for (const BlobInfo& object : page) {
        if (!isDrives(object.key)) {
          plan.left.append(object);
          continue;
        }
        // A key listed twice is one object.
        if (db.run(insertAll, {object.key, stored(object.size)}) == 0) continue;
        // The insert bypasses append, so the totals are kept by hand, and only for rows that
        // really went in.
        ++plan.all.count_;
        plan.all.bytes_ += object.size;
        if (object.key == head) headSize = object.size;
      }
    });
  });

  // Of the destination only what planning needs is kept: its drive objects.
  bool hasMarker = false;
  std::int64_t considered = 0;
  std::int64_t others = 0;
  walkListing(to, "", Keeping::objects, [&](std::vector<BlobInfo>& page) {
    db.transaction([&] {
      for (const BlobInfo& object : page) {
        if (object.key == marker) {
          hasMarker = true;
          ++considered;
        } else if (isDrives(object.key)) {
          ++considered;
          db.run(insertTheirs, {object.key, stored(object.size)});
        } else if (!othersAllowed) {
          ++considered;
          ++others;
        }
      }
    });
  });

  if (considered > 0) {
    // Only this drive's own unfinished move may already have put drive objects there.
    const bool ours = hasMarker && markerDrive(to) == driveID;
    // Take a destination with a marker, 3 chunks and 2 foreign objects, none allowed: if the
    // marker names another drive the error reports 6, if it names this one only the 2. Where
    // foreign objects are allowed they are not counted, so a store holding nothing else needs no
    // marker.
    if (!ours) throw Problem::notEmpty(considered);
    if (others > 0) throw Problem::notEmpty(others);
  }
  if (!headSize) throw Problem::noCatalog();

  db.transaction([&] {
    // By key through the index, then the head; what is not copied is there.
    db.run(
        "INSERT INTO plan_copy (key, size) SELECT a.key, a.size FROM plan_all a "
        "LEFT JOIN theirs t ON t.key = a.key WHERE a.key <> ? AND "
        "(t.size IS NULL OR t.size <> a.size) ORDER BY a.key",
        {head});
    // Inserted last, the head gets the highest row number and is read back last. It is planned
    // even when the sizes agree, as equal size does not prove equal content.
    db.run("INSERT INTO plan_copy (key, size) VALUES (?, ?)", {head, stored(*headSize)});
    // The destination's drive objects that the source does not hold, in its listing order.
    db.run(
        "INSERT INTO plan_extra (key, size) SELECT t.key, t.size FROM theirs t WHERE NOT "
        "EXISTS (SELECT 1 FROM plan_all a WHERE a.key = t.key) ORDER BY t.n");
  });
  // These two tables were filled by SQL, not by append, so their totals are still zero.
  plan.copy.recount();
  plan.extra.recount();
  // Cannot go below zero, as the rows to copy are all taken from `all`. With chunks of 10 and 20
  // bytes and a head of 5 in the source, and only the first chunk in the destination, 3 - 2 = 1
  // object and 35 - 25 = 10 bytes are there.
  plan.there = plan.all.count_ - plan.copy.count_;
  plan.thereBytes = plan.all.bytes_ - plan.copy.bytes_;
  return plan;
}

void StoreMove::copy(const Plan& plan, BlobStore& from, BlobStore& to, const std::string& driveID,
                     int parallel, const Write& write, const Progress& progress) {
  // A destination without a marker is accepted; only one naming another drive stops the copy,
  // before anything is written.
  if (std::optional<std::string> owner = markerDrive(to); owner && *owner != driveID)
    throw Problem::notThisMove();
  // The marker goes first: from now on planning again accepts what this move wrote.
  to.put(marker, bytesOf(driveID));

  std::mutex lock;  // guards done and bytes
  std::int64_t done = 0;
  std::uint64_t bytes = 0;
  const auto store = [&](const std::string& key, const Bytes& data) {
    if (write)
      write(key, data);
    else
      to.put(key, data);
  };
  const auto count = [&](std::uint64_t length) {
    std::int64_t doneNow;
    std::uint64_t bytesNow;
    {
      std::lock_guard<std::mutex> guard(lock);
      doneNow = ++done;
      bytesNow = bytes += length;
    }
    // Called outside the lock, so a slow callback does not hold up the other transfers; this is
    // also why reports can arrive out of order.
    if (progress) progress(doneNow, bytesNow);
  };

  bool copiesHead = false;
  // The head is only noted here, whichever batch it turns up in. A failed transfer throws out of
  // the walk, so the head is then not written.
  plan.copy.forEach([&](std::vector<BlobInfo>& objects) {
    std::vector<BlobInfo> work;
    work.reserve(objects.size());
    for (BlobInfo& object : objects) {
      if (object.key == head)
        copiesHead = true;
      else
        work.push_back(std::move(object));
    }
    runSlidingWindow(work.size(), parallel, [&](std::size_t i) {
      const std::string& key = work[i].key;
      const Bytes data = from.get(key);
      store(key, data);
      // Counts the bytes actually read, which can differ from the listed size if the object
      // changed since planning.
      count(data.size());
    });
  });

  if (!copiesHead) return;
  // The head last: a destination whose head is in place holds every chunk it names.
  const Bytes sourceHead = from.get(head);
  bool same = false;
  try {
    // Cancellation has to pass the catch-all below, or a cancelled copy would go on to write the
    // head.
    same = to.get(head) == sourceHead;
  } catch (const CancelledError&) {
    throw;
  } catch (...) {
    // Unreadable there counts as absent: the source's head is written.
  }
  if (!same) store(head, sourceHead);
  // Counted even when the destination already had the same head, so the object count still reaches
  // the plan's total.
  count(sourceHead.size());
}

}  // namespace drive
