#include "Brevanto/manager/UnreferencedContents.h"

#include <set>
#include <sstream>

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
  std::vector<std::string> pieces;
  std::stringstream parts(key);
  std::string piece;
  while (std::getline(parts, piece, '/'))
    if (!piece.empty()) pieces.push_back(piece);
  if (pieces.size() != 3 || pieces[0] != "c") return {};
  return pieces[1];
}

UnreferencedContents::UnreferencedContents() = default;
UnreferencedContents::UnreferencedContents(UnreferencedContents&&) noexcept = default;
UnreferencedContents& UnreferencedContents::operator=(UnreferencedContents&&) noexcept = default;
UnreferencedContents::~UnreferencedContents() = default;

void UnreferencedContents::forEachKeys(const std::function<void(std::vector<std::string>&)>& take,
                                       std::size_t batch) const {
  if (objects_ == 0) return;
  if (batch < 1) throw drive::DriveError(EINVAL, "a batch holds at least one key");
  std::string id;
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
    const bool last = keys.size() < batch;
    take(keys);
    if (last) return;
  }
}

UnreferencedContents unreferencedContents(const fs::path& stateDir, drive::BlobStore& store) {
  const fs::path catalogPath = stateDir / "catalog.sqlite";
  std::error_code error;
  if (!fs::is_regular_file(catalogPath, error))
    throw drive::DriveError(ENOENT, "this computer has no catalog of the drive");
  std::set<std::string> referenced;
  {
    drive::Catalog catalog(catalogPath.string(), drive::Catalog::Mode::readOnly);
    for (const drive::Bytes& id : catalog.referencedContentIDs()) referenced.insert(hexString(id));
  }
  UnreferencedContents result;
  result.file_ = std::make_unique<drive::ScratchFile>(stateDir);
  SQLiteDB& db = result.file_->db();
  db.exec(
      "CREATE TABLE found (n INTEGER PRIMARY KEY, id TEXT NOT NULL, key TEXT NOT NULL);"
      "CREATE INDEX found_id ON found (id, n);"
      "CREATE TABLE ids (id TEXT PRIMARY KEY) WITHOUT ROWID");
  drive::walkListing(store, "c/", drive::Keeping::objects, [&](std::vector<drive::BlobInfo>& page) {
    db.transaction([&] {
      for (const drive::BlobInfo& info : page) {
        const std::string id = chunkContentID(info.key);
        if (id.empty() || referenced.count(id) != 0) continue;
        db.run("INSERT INTO found (id, key) VALUES (?, ?)", {id, info.key});
        result.contents_ += db.run("INSERT OR IGNORE INTO ids (id) VALUES (?)", {id});
        ++result.objects_;
        result.bytes_ += info.size;
      }
    });
  });
  return result;
}

}  // namespace brevanto
