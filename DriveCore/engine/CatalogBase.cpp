#include "DriveCore/engine/CatalogBase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace

void stampBase(const std::string& path, const BaseStamp& stamp) {
  SQLiteDB db(anchored(path));
  db.transaction([&] {
    for (const auto& [key, value] :
         {std::pair{kHeadKey, stamp.head}, std::pair{kDigestKey, stamp.digest}}) {
      db.run(
          "INSERT INTO meta (key, value) VALUES (?, ?) "
          "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
          {std::string(key), bytesOf(value)});
    }
  });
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
                const std::optional<std::string>& recordedHead) {
  if (!pathExists(aside)) return false;
  auto stamp = readBaseStamp(base);
  if (recordedHead && stamp && stamp->head == *recordedHead) {
    removeDatabaseFiles(aside);  // the catalog recorded the head of the new base
    return false;
  }
  putBackBase(base, aside);
  return true;
}

}  // namespace drive
