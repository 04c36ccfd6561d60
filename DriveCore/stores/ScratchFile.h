// A private SQLite file for what a walk of a whole store keeps (a move's plan, the contents no
// catalog names), so that a store of ten million objects costs disk rather than memory. It is
// made under a fresh name in the folder given and unlinked as soon as it is open: no one else
// sees it, and it goes with its owner, also when the process dies. Nothing in it outlives the
// walk, so it has no journal and is never synced. One thread at a time, as SQLiteDB.
#pragma once

#include <filesystem>
#include <memory>

namespace drive {

class SQLiteDB;

class ScratchFile {
 public:
  // In `folder`, made (0700) when missing; with an empty folder, in SQLite's own temporary
  // folder. Throws DriveError or SQLiteError.
  explicit ScratchFile(const std::filesystem::path& folder);
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  SQLiteDB& db() { return *db_; }

 private:
  std::unique_ptr<SQLiteDB> db_;
};

}  // namespace drive
