/*
 * Finds the stored chunk objects whose content the local catalog does not reference.
 * unreferencedContents loads the referenced ids into a set, walks the listing under "c/" page by
 * page and writes each unmatched key to a scratch table while it keeps the totals. forEachKeys
 * later reads that table back in batches, so the keys are never all in memory at once.
 */
#include "Brevanto/manager/UnreferencedContents.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "Brevanto/manager/AppHelpers.h"
#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/sqlite/SQLiteDB.h"
#include "DriveCore/stores/BlobStore.h"
#include "DriveCore/stores/ScratchFile.h"

namespace brevanto {

namespace fs = std::filesystem;
using drive::SQLiteDB;

std::string chunkContentID(const std::string& key) {
  // Called for every object of a store: the pieces are found in place.
  std::string_view pieces[3];
  std::size_t count = 0;
  for (std::size_t start = 0; start <= key.size();) {
    // A missing slash is clamped to the key's length, which closes the last piece and then ends
    // the loop. "c/ab/0" gives "c", "ab" and "0", so the id is "ab".
    const std::size_t slash = std::min(key.find('/', start), key.size());
    if (slash > start) {
      if (count == 3) return {};
      pieces[count++] = std::string_view(key).substr(start, slash - start);
    }
    start = slash + 1;
  }
  if (count != 3 || pieces[0] != "c") return {};
  return std::string(pieces[1]);
}

// These are defined here because unique_ptr needs the complete ScratchFile to destroy it, and the
// header only declares that type.
UnreferencedContents::UnreferencedContents() = default;
UnreferencedContents::UnreferencedContents(UnreferencedContents&&) noexcept = default;
UnreferencedContents& UnreferencedContents::operator=(UnreferencedContents&&) noexcept = default;
UnreferencedContents::~UnreferencedContents() = default;

void UnreferencedContents::forEachKeys(const std::function<void(std::vector<std::string>&)>& take,
                                       std::size_t batch) const {
  if (objects_ == 0) return;
  if (batch < 1) throw drive::DriveError(EINVAL, "a batch holds at least one key");
  std::string id;
  // With `id`, this marks the last row read; the next query resumes strictly after the pair, so no
  // offset has to be counted again.
  std::int64_t after = 0;
  for (;;) {
    std::vector<std::string> keys;
    // Read whole before `take` runs, so that no statement is open while it does.
    file_->db().forEach(
        "SELECT id, n, key FROM found WHERE (id, n) > (?, ?) ORDER BY id, n LIMIT ?",
        {id, after, static_cast<std::int64_t>(batch)}, [&](sqlite3_stmt* row) {
          id = SQLiteDB::columnText(row, 0);
          after = SQLiteDB::columnInt(row, 1);
          keys.push_back(SQLiteDB::columnText(row, 2));
        });
    if (keys.empty()) return;
    // Decided before `take` runs, since it may change the vector. With 2500 keys and a batch of
    // 1000, the third batch holds 500 and ends the walk.
    const bool last = keys.size() < batch;
    take(keys);
    if (last) return;
  }
}

UnreferencedContents unreferencedContents(const fs::path& stateDir, drive::BlobStore& store) {
  const fs::path catalogPath = stateDir / "catalog.sqlite";
  std::error_code error;
  // The error_code overload does not throw, so a path that cannot be examined is also treated as
  // having no catalog.
  if (!fs::is_regular_file(catalogPath, error))
    throw drive::DriveError(ENOENT, "this computer has no catalog of the drive");
  std::set<std::string> referenced;
  {
    drive::Catalog catalog(catalogPath.string(), drive::Catalog::Mode::readOnly);
    // The hex form must match the id as spelled in the object keys, or contents in use would be
    // counted as unreferenced.
    for (const drive::Bytes& id : catalog.referencedContentIDs()) referenced.insert(hexString(id));
  }
  UnreferencedContents result;
  result.file_ = std::make_unique<drive::ScratchFile>(stateDir);
  SQLiteDB& db = result.file_->db();
  // By content, each content's keys in listing order (n).
  db.exec(
      "CREATE TABLE found (id TEXT NOT NULL, n INTEGER NOT NULL, key TEXT NOT NULL, "
      "PRIMARY KEY (id, n)) WITHOUT ROWID");
  drive::walkListing(store, "c/", drive::Keeping::objects, [&](std::vector<drive::BlobInfo>& page) {
    // One transaction covers a whole page, which spares a commit for each row.
    db.transaction([&] {
      for (const drive::BlobInfo& info : page) {
        std::string id = chunkContentID(info.key);
        if (id.empty() || referenced.count(id) != 0) continue;
        // The running total doubles as n, so it starts at 1, is unique across the table and keeps
        // listing order within each content.
        db.run("INSERT INTO found (id, n, key) VALUES (?, ?, ?)",
               {std::move(id), ++result.objects_, info.key});
        result.bytes_ += info.size;
      }
    });
  });
  // Counted at the end because one content can have many chunks: three keys under one id add 3 to
  // the objects but 1 here.
  db.forEach("SELECT count(DISTINCT id) FROM found", {},
             [&](sqlite3_stmt* row) { result.contents_ = SQLiteDB::columnInt(row, 0); });
  return result;
}

}  // namespace brevanto
