// The space cleaner: carries out what the user chose to free. This header holds the
// operations other features share too (counting a tree, removing an item of the drive for
// good, asking the drive whether a file is stored); they are static and stateless, and any
// thread may call them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DriveCore/space/SpaceCleanError.h"
#include "DriveCore/space/SpaceLayout.h"
#include "DriveCore/space/SpaceTypes.h"

namespace drive {

class CancellationToken;

// What the cleaner works with. The functions may be called from any thread.
struct SpaceCleanOptions {
  std::string home;
  std::string drive;
  std::string folderName = "From This Computer";
  bool leaveLink = true;
  std::string journal;
  ToolRunner runTool;
  std::function<bool(const std::string& path)> isStored;
  double pollInterval = 2.0;
  std::function<std::optional<std::uint64_t>()> roomLeft = [] { return std::optional<std::uint64_t>(); };
  // Moves one item to the desktop's Bin; throws what the move threw.
  std::function<void(const std::string& path)> moveToBin;
  SpaceLayout layout = SpaceLayout::desktop();
  // System folders of crash reports: the user's own reports directly in them are old logs the
  // cleaner may remove, although they lie outside the home.
  std::vector<std::string> crashFolders = {"/var/crash"};

  // The defaults: the real tool runner, the drive's stored attribute, the desktop's Bin.
  static SpaceCleanOptions make(std::string home, std::string drive, std::string journal);
};

// What an offload's copy was made from, taken just before the copy: the regular files of the
// original by their place in it, length and modification time (in nanoseconds). A later look
// that finds the same proves the copy still stands for the original; the copy's files carry
// the original's times, so the copy can be looked at the same way.
struct OffloadSource {
  std::int64_t files = 0;
  std::uint64_t bytes = 0;              // the files' lengths
  std::optional<std::int64_t> changed;  // the newest modification time; none without files
  std::string listing;                  // SHA-256 (hex) of every file's place, length and time

  friend bool operator==(const OffloadSource&, const OffloadSource&) = default;
};

// One offload into the drive; its identity is `original`.
struct OffloadRecord {
  enum class Stage { copying, uploading, done, failed };

  OffloadRecord() = default;
  OffloadRecord(std::string original, std::string destination, std::uint64_t bytes, std::int64_t files, Stage stage,
                SpaceDate started)
      : original(std::move(original)), destination(std::move(destination)), bytes(bytes), files(files), stage(stage),
        started(started) {}

  std::string original;
  std::string destination;
  std::uint64_t bytes = 0;
  std::int64_t files = 0;
  Stage stage = Stage::copying;
  SpaceDate started;
  std::optional<SpaceDate> finished;
  bool linked = false;
  std::optional<std::string> problem;
  // Set when the copy is made. Records of older versions have none: their copy proves nothing.
  std::optional<OffloadSource> madeFrom;

  const std::string& id() const { return original; }
  friend bool operator==(const OffloadRecord&, const OffloadRecord&) = default;
};

const char* rawValue(OffloadRecord::Stage stage);

// Carries out what the user chose to free: moving to the Bin, removing for good, offloading
// into the drive and putting back. Decides what it may do by the group's id alone, acts only
// inside the home folder and outside the drive, and never through a symbolic link. One
// cleaner per drive mount point, owned by the app's model; any thread may call it.
class SpaceCleaner {
 public:
  struct Census {
    std::int64_t files = 0;
    std::uint64_t bytes = 0;
    std::int64_t kept = 0;  // files the drive keeps only on this computer
  };

  // Regular files under `path` (never through a link), the sum of their lengths, and how
  // many of them the drive never uploads. Folders deeper than 256 levels are not read.
  static Census census(const std::string& path);
  // The walk behind census(); `depth` 0 for the starting path. Adds to the three counters.
  static void tallyTree(const std::string& path, const std::string& name, int depth,
                        std::int64_t& kept, std::int64_t& files, std::uint64_t& bytes);

  // Removes an item of the mounted drive at `drive` for good: moved into the drive's
  // "Recently Deleted" under a fresh ".unfinished-" name, where removal deletes at once,
  // then removed there (or where it is when the move fails). Reports nothing.
  static void removeForGood(const std::string& item, const std::string& drive);

  // Whether the drive says a file's content is in its storage: the attribute
  // user.com.orvane.drive.stored of the path itself (a link is not followed) reads exactly
  // "yes".
  static bool driveSaysStored(const std::string& path);

  // The groups whose items go to the Bin (and are never removed for good), and those whose
  // items may be offloaded.
  static const std::set<std::string>& binGroups();
  static const std::set<std::string>& offloadGroups();

  // Reads the journal; an unreadable one is set aside under a new name, never overwritten.
  explicit SpaceCleaner(SpaceCleanOptions options);
  const SpaceCleanOptions& options() const { return options_; }
  std::vector<OffloadRecord> journal() const;
  // Replaces the record of the same original that is not done, or appends; rewrites the
  // journal file whole. Saves are written one after another, newest last.
  void save(const OffloadRecord& record);

  // The item's path components below the home folder, after the common checks (in the home
  // folder, not in the drive, usable, still there, not a link). Throws SpaceCleanError.
  std::vector<std::string> checkPath(const std::string& path) const;
  // Removes a crash report of this user's lying directly in a crash folder and returns the
  // bytes it held; nothing when the path is not in a crash folder. Throws SpaceCleanError.
  std::optional<std::uint64_t> removeCrashReport(const std::string& path) const;
  // Whether the components are a place the group may act on.
  bool fits(const std::vector<std::string>& components, const std::string& group) const;
  // Where an offloaded item goes in the drive; nothing when every numbered name is taken.
  std::optional<std::string> place(const std::vector<std::string>& components) const;

  // Each answers the bytes the item took; throws SpaceCleanError, or DriveError from the
  // file system.
  std::uint64_t moveToBin(const SpaceItem& item, const std::string& group);
  std::uint64_t remove(const SpaceItem& item, const std::string& group);
  // For a duplicate: the kept copy is still there and still has the same content.
  void checkTwin(const SpaceItem& item) const;

  // The length of a file, nothing when its status cannot be read.
  static std::optional<std::uint64_t> fileSize(const std::string& path);
  // Removes an item; on failure clears what keeps the user's own files from going (the
  // immutable and append-only flags, missing write permission) and tries once more.
  static void deleteHard(const std::string& path);
  static void makeWritable(const std::string& path, uid_t owner);

  // Copies the item into the drive, waits until the drive has stored it, checks both sides,
  // removes the original and leaves a link. Resumes a move that was stopped. Throws
  // SpaceCleanError, or CancelledError when `cancel` fires while waiting.
  OffloadRecord offload(const SpaceItem& item, const std::string& group,
                        const std::function<void(const OffloadRecord&)>& progress = nullptr,
                        const CancellationToken* cancel = nullptr);
  // Brings a finished move back to its place and removes it from the drive.
  void putBack(const OffloadRecord& record);

 private:
  void writeJournal();
  std::string join(const std::vector<std::string>& components) const;

  const SpaceCleanOptions options_;
  mutable std::mutex lock_;
  std::vector<OffloadRecord> records_;  // guarded by lock_
  // Held across a whole journal write, so a snapshot taken earlier never lands after a later one.
  std::mutex writing_;
};

}  // namespace drive
