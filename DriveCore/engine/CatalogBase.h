// The common base ("base.sqlite"): the prepared catalog of the last head this machine published
// or merged. It carries in its own meta table which head it is the state of and that state's
// fingerprint, so that it is recognised without being read whole. It is replaced before the
// catalog records the head it belongs to, with the one it replaces kept aside until then, so
// that a process cut off between the two finds the pair that belongs together. Every file
// call goes through the FileSystem it is given, so that a test can fail any step of the swap.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "DriveCore/catalog/Catalog.h"

namespace drive {

class FileSystem;
class SQLiteDB;

// Where the base waits while it is being replaced.
inline constexpr const char* kBaseAside = "base-aside.sqlite";
// Where the undo of a base brought up to date in place waits until the head it belongs to is
// recorded: the rollback journal of that update, which SQLite replays when it is put back.
inline constexpr const char* kBaseAsideJournal = "base-aside.journal";

struct BaseStamp {
  std::string head;    // the head's latest content id
  std::string digest;  // the fingerprint of the state
};

// Writes the stamp into the prepared catalog at `path`.
void stampBase(const std::string& path, const BaseStamp& stamp);
// The stamp, none when the file has none or cannot be read.
std::optional<BaseStamp> readBaseStamp(const std::string& path);
// The fingerprint of a base: its stamp's, else computed.
std::string baseDigest(const std::string& path);

// The replacement of `base` by the file at `next`: the current base (or, when there is none,
// an empty file that says so) goes to `aside` first; both names are durable when this
// returns. Throws DriveError(code, "cannot keep the catalog base") when a step fails, with
// the base put back where that can be done (else it stays aside for settleBase).
void replaceBase(FileSystem& fs, const std::string& base, const std::string& aside,
                 const std::string& next);
// Undoes replaceBase: the base that was set aside is the base again (none if there was none).
// Throws DriveError(code, "cannot restore the catalog base"); what is still aside then is
// settled by the next settleBase.
void putBackBase(FileSystem& fs, const std::string& base, const std::string& aside);
// After a cut-off: when a base is set aside, keeps the base that belongs to the head the
// catalog records (its latest content id, none when it records none). Answers whether the
// base set aside came back. A base updated in place (BaseUpdate) is settled the same way, by
// its undo journal `asideJournal` beside it. Throws DriveError or SQLiteError when a step
// fails; calling it again carries on from where it stopped.
bool settleBase(FileSystem& fs, const std::string& base, const std::string& aside,
                const std::optional<std::string>& recordedHead,
                const std::optional<std::string>& asideJournal = std::nullopt);
// Undoes a committed BaseUpdate: its journal `asideJournal` is replayed into `base`.
// Throws SQLiteError or DriveError when the base cannot be opened or the journal moved.
void undoBaseUpdate(FileSystem& fs, const std::string& base, const std::string& asideJournal);

// A change file applied to the base in place, in one transaction that stays open until
// commit(): the publication's upload and head run between the two, and a publication that
// ends without commit() leaves the base as it was. Costs the pages the change touches, not
// a copy of the base. Owned by the one sync pass that made it.
class BaseUpdate {
 public:
  // Opens `base` and applies the change file at `changes` to it. Throws SQLiteError.
  BaseUpdate(FileSystem& fs, const std::string& base, const std::string& changes);
  ~BaseUpdate();  // rolls back when not committed
  BaseUpdate(const BaseUpdate&) = delete;
  BaseUpdate& operator=(const BaseUpdate&) = delete;

  // The fingerprint of the updated base; from `before`, the trail of the base as it was, only
  // the rows from the first changed one on are hashed. `after` receives the new trail.
  std::string fingerprint(const Catalog::FingerprintTrail& before,
                          Catalog::FingerprintTrail& after);
  // Commits the update with its stamp. The undo journal is kept at `asideJournal` (durable
  // before the commit) until the caller has recorded the head and removes it, or undoes the
  // update with undoBaseUpdate. A failure throws with the base as it was: DriveError(code,
  // "cannot keep the catalog base") when the journal cannot be kept, SQLiteError otherwise.
  void commit(const BaseStamp& stamp, const std::string& asideJournal);

 private:
  FileSystem& fs_;
  std::string base_;
  std::unique_ptr<SQLiteDB> db_;
  bool open_ = false;  // a transaction is running
};

}  // namespace drive
