// Helpers shared by the catalog's snapshot, change-file and merge code; not part of its
// interface.
#pragma once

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
