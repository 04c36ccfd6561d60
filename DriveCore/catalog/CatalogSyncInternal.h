// Helpers shared by the catalog's snapshot, change-file and merge code; not part of its
// interface.
#pragma once

#include <sys/stat.h>

#include <string>

#include "DriveCore/sqlite/SQLiteDB.h"

namespace drive::detail {

// The path as SQLite must be given it to open exactly that file. SQLite here reads names that
// start with "file:" as URIs and ":memory:" as a private in-memory database, so a relative path
// is anchored with "./"; an empty path becomes "./", which no database can be.
inline std::string databasePath(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  return "./" + path;
}

// The URI that opens exactly that file for reading only, to bind to "ATTACH DATABASE ?": a file
// that is only read takes no write lock in the attaching connection's transactions, and a
// missing one is refused instead of created empty.
inline std::string readOnlyURI(const std::string& path) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string uri = "file:";
  for (unsigned char c : databasePath(path)) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0xf];
    }
  }
  return uri + "?mode=ro";
}

// Whether both paths name one existing file (however they are spelled).
inline bool sameFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// "DETACH DATABASE <schema>" where the attachment no longer matters (after the work is done or
// on the way out of a failure); its own failure would hide nothing the caller needs.
inline void detachQuietly(SQLiteDB& db, const std::string& schema) {
  try {
    db.exec("DETACH DATABASE " + schema);
  } catch (const SQLiteError&) {
    // The connection closes soon, or the next attachment reports the problem itself.
  }
}

}  // namespace drive::detail
