// Checking, tidying and finishing a move.
#include <algorithm>
#include <array>
#include <random>
#include <set>
#include <thread>

#include "DriveCore/move/StoreMove.h"
#include "DriveCore/platform/CancellationToken.h"
#include "DriveCore/platform/SlidingWindow.h"
#include "DriveCore/sqlite/SQLiteDB.h"
#include "DriveCore/stores/ScratchFile.h"

namespace drive {

namespace {

constexpr int kComparisons = 6;
constexpr std::size_t kTidyBatch = 1000;

// A uniform draw of `count` of the values offered one by one (reservoir sampling), so that the
// sample of a listing is drawn without keeping the listing.
class Draw {
 public:
  explicit Draw(int count) : count_(count <= 0 ? 0 : static_cast<std::size_t>(count)) {
    std::random_device device;
    std::array<std::uint32_t, 8> seed;
    for (std::uint32_t& word : seed) word = device();
    std::seed_seq sequence(seed.begin(), seed.end());
    random_.seed(sequence);
  }

  void offer(const std::string& value) {
    if (drawn_.size() < count_) {
      drawn_.push_back(value);
    } else if (count_ > 0) {
      // The value replaces one of those drawn with the chance count / (offered + 1).
      std::uniform_int_distribution<std::uint64_t> pick(0, offered_);
      const std::uint64_t slot = pick(random_);
      if (slot < count_) drawn_[slot] = value;
    }
    ++offered_;
  }

  const std::vector<std::string>& drawn() const { return drawn_; }

 private:
  std::size_t count_;
  std::uint64_t offered_ = 0;
  std::vector<std::string> drawn_;
  std::mt19937_64 random_;
};

}  // namespace

StoreMove::Check StoreMove::check(BlobStore& from, BlobStore& to, int sample,
                                  const std::vector<std::string>& always,
                                  const std::filesystem::path& folder) {
  ScratchFile file(folder);
  SQLiteDB& db = file.db();
  db.exec(
      "CREATE TABLE source (n INTEGER PRIMARY KEY, key TEXT NOT NULL UNIQUE, "
      "size INTEGER NOT NULL);"
      "CREATE TABLE destination (key TEXT PRIMARY KEY, size INTEGER NOT NULL) WITHOUT ROWID");

  std::set<std::string> chosen(always.begin(), always.end());
  chosen.insert(head);
  Draw draw(sample);
  Check result;
  walkListing(from, "", Keeping::objects, [&](std::vector<BlobInfo>& page) {
    db.transaction([&] {
      for (const BlobInfo& object : page) {
        if (!isDrives(object.key)) continue;
        if (db.run("INSERT OR IGNORE INTO source (key, size) VALUES (?, ?)",
                   {object.key, static_cast<std::int64_t>(object.size)}) == 0)
          continue;
        ++result.objects;
        result.bytes += object.size;
        if (!chosen.count(object.key)) draw.offer(object.key);
      }
    });
  });
  walkListing(to, "", Keeping::objects, [&](std::vector<BlobInfo>& page) {
    db.transaction([&] {
      for (const BlobInfo& object : page)
        if (isDrives(object.key))
          db.run("INSERT OR REPLACE INTO destination (key, size) VALUES (?, ?)",
                 {object.key, static_cast<std::int64_t>(object.size)});
    });
  });

  // Keys and sizes first, so a missing or resized object is found without reading contents:
  // the first of the source's objects, in its listing order, that the destination lacks or
  // holds with another size, then the smallest key only the destination holds.
  struct Mismatch {
    std::string key;
    bool missing;
  };
  const std::vector<Mismatch> mismatch = db.query(
      "SELECT s.key, d.key IS NULL FROM source s LEFT JOIN destination d ON d.key = s.key "
      "WHERE d.key IS NULL OR d.size <> s.size ORDER BY s.n LIMIT 1",
      {}, [](sqlite3_stmt* row) {
        return Mismatch{SQLiteDB::columnText(row, 0), SQLiteDB::columnInt(row, 1) != 0};
      });
  if (!mismatch.empty())
    throw mismatch.front().missing ? Problem::missing(mismatch.front().key)
                                   : Problem::differs(mismatch.front().key);
  const std::vector<std::string> extra = db.query(
      "SELECT d.key FROM destination d WHERE NOT EXISTS "
      "(SELECT 1 FROM source s WHERE s.key = d.key) ORDER BY d.key LIMIT 1",
      {}, [](sqlite3_stmt* row) { return SQLiteDB::columnText(row, 0); });
  if (!extra.empty()) throw Problem::differs(extra.front());

  chosen.insert(draw.drawn().begin(), draw.drawn().end());
  const std::vector<std::string> keys(chosen.begin(), chosen.end());  // sorted

  runSlidingWindow(keys.size(), kComparisons, [&](std::size_t i) {
    // Both reads at once; the destination's runs under the same cancellation as this task.
    Bytes there;
    std::exception_ptr thereFailed;
    Bytes here;
    {
      std::jthread reader([&, token = CancellationToken::current()] {
        CancellationToken::Scope scope(token);
        try {
          there = to.get(keys[i]);
        } catch (...) {
          thereFailed = std::current_exception();
        }
      });
      here = from.get(keys[i]);
    }
    if (thereFailed) std::rethrow_exception(thereFailed);
    if (here != there) throw Problem::differs(keys[i]);
  });
  result.compared = static_cast<std::int64_t>(keys.size());
  return result;
}

void StoreMove::tidy(const Plan& plan, BlobStore& to, const std::string& driveID) {
  bool ours = false;
  plan.extra.forEach(
      [&](std::vector<BlobInfo>& objects) {
        std::vector<std::string> keys;
        for (BlobInfo& object : objects)
          if (object.key != head && isDrives(object.key)) keys.push_back(std::move(object.key));
        if (keys.empty()) return;
        // Without this drive's marker the objects are not the move's to remove: another
        // drive's, or, after finish, the live objects of the drive itself.
        if (!ours && markerDrive(to) != driveID) throw Problem::notThisMove();
        ours = true;
        to.deleteMany(keys);
      },
      kTidyBatch);
}

void StoreMove::finish(BlobStore& to, const std::string& driveID) {
  if (std::optional<std::string> owner = markerDrive(to); owner && *owner != driveID)
    throw Problem::notThisMove();
  to.remove(marker);
}

}  // namespace drive
