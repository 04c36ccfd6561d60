/*
 * Builds the store for either side of a move, copies in rounds and clears out the old store
 * afterwards. copyRound leaves planning and copying to StoreMove and keeps the caller's record up
 * to date; the plan it returns is what readyToSwitch judges. removeOld matches the listings of
 * both stores through SQLite tables and deletes only what both hold. The remaining functions look
 * for a foreign drive in a destination or turn numbers and endpoints into text for the user.
 */
#include "DriveCore/move/DriveMove.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "DriveCore/common/Errors.h"
#include "DriveCore/config/DriveSecrets.h"
#include "DriveCore/platform/SecretStore.h"
#include "DriveCore/platform/Url.h"
#include "DriveCore/sqlite/SQLiteDB.h"
#include "DriveCore/stores/LocalFolderStore.h"
#include "DriveCore/stores/ScratchFile.h"
#include "DriveCore/stores/account/AccountStore.h"
#include "DriveCore/stores/s3/S3Store.h"

namespace drive {

namespace {

constexpr std::int64_t kSwitchObjects = 64;
constexpr std::uint64_t kSwitchBytes = 64ull << 20;
constexpr double kShortestMeasure = 3;
// How far the look for another drive's chunks goes: a drive's chunks fill the first pages of
// "c/" of its store, so pages that hold none are not a drive's.
constexpr int kAnotherDrivePages = 10;

struct Provider {
  const char* domain;
  const char* name;
};
// Matched as domain suffixes. No entry is a suffix of another, so their order does not matter.
constexpr Provider kProviders[] = {
    {"r2.cloudflarestorage.com", "Cloudflare R2"},
    {"backblazeb2.com", "Backblaze B2"},
    {"amazonaws.com", "Amazon S3"},
    {"wasabisys.com", "Wasabi"},
    {"digitaloceanspaces.com", "DigitalOcean Spaces"},
};

// Takes the singular text by the rounded number: 1.4 minutes reads as 1 minute, 1.5 as 2 minutes.
std::string count(double value, const char* one, const char* many) {
  const long long n = std::llround(value);
  if (n == 1) return one;
  return "About " + std::to_string(n) + " " + many + " left";
}

}  // namespace

std::shared_ptr<BlobStore> DriveMove::store(const DriveConfig::Backend& backend,
                                            const std::string& slot, const std::string& driveID,
                                            const std::filesystem::path& stateDir,
                                            std::shared_ptr<const SecretStore> secrets) {
  if (const auto* local = std::get_if<DriveConfig::Local>(&backend)) {
    // The check has to precede the join, because joining an absolute path to stateDir would drop
    // stateDir altogether.
    checkLocalFolder(local->folder, "folder");
    return std::make_shared<LocalFolderStore>(stateDir / local->folder);
  }
  if (const auto* s3 = std::get_if<S3Config>(&backend))
    return std::make_shared<S3Store>(*s3, DriveSecrets(*secrets, driveID).s3Credentials(slot));
  // Whatever is neither local nor S3 is taken for account storage; std::get throws for any other
  // alternative, so a new kind of backend needs its own branch above.
  return std::make_shared<AccountStore>(std::get<AccountStorageConfig>(backend),
                                        std::move(secrets));
}

bool DriveMove::readyToSwitch(const StoreMove::Plan& plan) {
  // Either limit is enough: 10,000 objects of 50 MiB in all pass by bytes, 10 objects of 1 GiB
  // each pass by count.
  return plan.copy.size() <= kSwitchObjects || plan.copyBytes() <= kSwitchBytes;
}

StoreMove::Plan DriveMove::copyRound(DriveMoveRecord& record, BlobStore& from, BlobStore& to,
                                     const std::string& driveID, int parallel,
                                     const StoreMove::Write& write, const CopyProgress& progress,
                                     const std::filesystem::path& folder) {
  StoreMove::Plan plan = StoreMove::plan(from, to, driveID, true, folder);
  const std::uint64_t total = plan.allBytes();
  const std::uint64_t toCopy = plan.copyBytes();
  // Guards the unsigned subtraction against wrapping. With 100 bytes in all and 30 to copy, 70 are
  // already there and progress starts from 70.
  const std::uint64_t already = toCopy > total ? 0 : total - toCopy;
  record.totalBytes = total;
  record.doneBytes = already;

  StoreMove::copy(plan, from, to, driveID, parallel, write, [&](std::int64_t, std::uint64_t bytes) {
    if (progress) progress(std::min(already + bytes, total), total);
  });
  // Reached only when the copy has not thrown; after a failure doneBytes still holds the amount
  // found before the round.
  record.doneBytes = record.totalBytes;
  record.problem.reset();
  return plan;
}

std::int64_t DriveMove::removeOld(BlobStore& from, BlobStore& keeping, bool /*checkedAtSwitch*/,
                                  int batch, const RemoveProgress& progress,
                                  const std::filesystem::path& folder) {
  // LIMIT 0 would end the delete loop at once with nothing removed, and SQLite reads a negative
  // LIMIT as no limit.
  if (batch < 1) throw DriveError(EINVAL, "at least one key must go in a delete request");
  ScratchFile file(folder);
  SQLiteDB& db = file.db();
  // `n` numbers the keys in the order they are inserted, and the delete loop uses it both as its
  // order and as its place in the table.
  db.exec(
      "CREATE TABLE kept (key TEXT PRIMARY KEY, size INTEGER NOT NULL) WITHOUT ROWID;"
      "CREATE TABLE gone (n INTEGER PRIMARY KEY, key TEXT NOT NULL UNIQUE)");
  // The keeping store is listed to its end first, since each old object is looked up in that list.
  // One transaction holds a whole page.
  walkListing(keeping, "", Keeping::objects, [&](std::vector<BlobInfo>& page) {
    db.transaction([&] {
      for (const BlobInfo& object : page)
        if (StoreMove::isDrives(object.key))
          db.run("INSERT OR REPLACE INTO kept (key, size) VALUES (?, ?)",
                 {object.key, static_cast<std::int64_t>(object.size)});
    });
  });

  std::int64_t total = 0;
  bool head = false;
  walkListing(from, "", Keeping::objects, [&](std::vector<BlobInfo>& page) {
    db.transaction([&] {
      for (const BlobInfo& object : page) {
        if (!StoreMove::isDrives(object.key)) continue;
        const std::vector<std::int64_t> size =
            db.query("SELECT size FROM kept WHERE key = ?", {object.key},
                     [](sqlite3_stmt* row) { return SQLiteDB::columnInt(row, 0); });
        // An object that is missing from the keeping store, or has another size there, stays where
        // it is: 10 bytes here against 12 there is no match.
        if (size.empty() || static_cast<std::uint64_t>(size.front()) != object.size) continue;
        if (object.key == StoreMove::head) {
          head = true;
          continue;
        }
        // OR IGNORE passes over a key that is listed twice, which would otherwise violate the
        // UNIQUE constraint.
        total += db.run("INSERT OR IGNORE INTO gone (key) VALUES (?)", {object.key});
      }
    });
  });
  // The old head goes last: until then the old store still describes a whole drive.
  if (head) {
    // SQLite gives a new row the largest `n` plus one, so inserting the head after both listings
    // places it behind all other keys.
    db.run("INSERT INTO gone (key) VALUES (?)", {std::string(StoreMove::head)});
    ++total;
  }

  if (progress) progress(0, total);
  std::int64_t removed = 0;
  std::int64_t after = 0;
  for (;;) {
    std::vector<std::string> keys;
    // Continues after the last number read. With 5 keys and a batch of 2 the rounds take 1-2, 3-4
    // and 5, and a fourth finds nothing and ends the loop.
    db.forEach("SELECT n, key FROM gone WHERE n > ? ORDER BY n LIMIT ?", {after, batch},
               [&](sqlite3_stmt* row) {
                 after = SQLiteDB::columnInt(row, 0);
                 keys.push_back(SQLiteDB::columnText(row, 1));
               });
    if (keys.empty()) break;
    from.deleteMany(keys);
    removed += static_cast<std::int64_t>(keys.size());
    if (progress) progress(removed, total);
  }
  return removed;
}

bool DriveMove::holdsAnotherDrive(BlobStore& store, const std::string& driveID) {
  // A marker settles the question by itself, so the head and the chunks are looked at only in a
  // store without one.
  if (std::optional<std::string> owner = StoreMove::markerDrive(store)) return *owner != driveID;
  try {
    // Only the head's existence counts. Any error but "not found" is passed on, so a store that
    // cannot be read is not mistaken for an empty one.
    store.get(StoreMove::head);
    return true;
  } catch (const BlobError& error) {
    if (!error.isNotFound()) throw;
  }
  return firstListed(store, "c/", kAnotherDrivePages,
                     [](const BlobInfo& object) { return StoreMove::isDrives(object.key); })
      .has_value();
}

std::optional<double> DriveMove::secondsLeft(std::uint64_t doneBytes, std::uint64_t totalBytes,
                                             std::uint64_t copiedThisRun, double elapsed) {
  // The rate comes from this run alone, as doneBytes may include bytes from earlier runs. With 300
  // of 1000 bytes done, 100 of them in the last 10 s, 700 bytes at 10 per second take 70 s.
  if (doneBytes < totalBytes && copiedThisRun > 0 && elapsed >= kShortestMeasure)
    return static_cast<double>(totalBytes - doneBytes) /
           (static_cast<double>(copiedThisRun) / elapsed);
  if (doneBytes >= totalBytes && totalBytes > 0) return 0.0;
  return std::nullopt;
}

std::optional<std::string> DriveMove::timeLeftText(std::optional<double> seconds) {
  if (!seconds) return std::nullopt;
  const double s = *seconds;
  if (s < 60) return "Less than a minute left";
  // The rounded value picks the unit, so "60 minutes" cannot appear: 3569 s give 59 minutes, while
  // 3570 s round to 60 and become "About 1 hour left".
  if (std::llround(s / 60) <= 59) return count(s / 60, "About 1 minute left", "minutes");
  if (std::llround(s / 3600) <= 47) return count(s / 3600, "About 1 hour left", "hours");
  // Past 47 hours the days round to 2 or more.
  return "About " + std::to_string(std::llround(s / 86400)) + " days left";
}

std::string DriveMove::provider(const std::string& endpoint) {
  std::optional<UrlParts> url = parseUrl(endpoint);
  std::string host = url ? url->host : std::string();
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Text that does not parse as a URL with a host is shown as it was given.
  if (host.empty()) return endpoint;
  for (const Provider& provider : kProviders) {
    const std::string domain = provider.domain;
    // Whole labels only: "notamazonaws.com" is not Amazon's.
    if (host == domain || (host.size() > domain.size() && host.ends_with("." + domain)))
      return provider.name;
  }
  return host;
}

}  // namespace drive
