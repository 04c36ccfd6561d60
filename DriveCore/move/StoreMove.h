// Copying a drive's objects from one object store into another so that the drive can run on
// the new one: planning, copying, checking, tidying and finishing. No state of its own: every
// operation lists the stores afresh, so a move that stopped anywhere resumes by planning and
// copying again. The marker object "move/started" holds the id of the drive being moved in;
// a store whose marker names another drive is never written to, tidied or finished.
// Operations block; any thread; the stores must accept concurrent calls.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DriveCore/common/Bytes.h"
#include "DriveCore/stores/BlobStore.h"

namespace drive {

class ScratchFile;

class StoreMove {
 public:
  static constexpr const char* marker = "move/started";
  static constexpr const char* head = "catalog/head";

  // A list of objects of a plan, kept in a table of the plan's scratch file so that a store
  // of ten million objects is planned on disk rather than in memory, and read back a batch at
  // a time. Move-only; one thread at a time.
  class Objects {
   public:
    Objects();
    Objects(Objects&&) noexcept;
    Objects& operator=(Objects&&) noexcept;
    ~Objects();

    std::int64_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // The sum of the sizes.
    std::uint64_t bytes() const { return bytes_; }
    // The first object; none when the list is empty.
    std::optional<BlobInfo> front() const;
    // Hands the objects over in the list's order, at most `batch` (>= 1) at a time; `take` may
    // move them out. What `take` throws ends the walk and is passed on.
    void forEach(const std::function<void(std::vector<BlobInfo>& objects)>& take,
                 std::size_t batch = 1000) const;
    // Appends one object: for plans made by hand, whose lists live in SQLite's own temporary
    // folder.
    void push_back(const BlobInfo& object);

   private:
    friend class StoreMove;
    Objects(std::shared_ptr<ScratchFile> file, std::string table);
    void append(const BlobInfo& object);
    // Counts the rows that SQL put into the table.
    void recount();

    std::shared_ptr<ScratchFile> file_;
    std::string table_;
    std::string insert_;  // the statement of append
    std::int64_t count_ = 0;
    std::uint64_t bytes_ = 0;
  };

  // What a copy from a source into a destination must do. Move-only.
  struct Plan {
    // The source's drive objects still to copy: chunks the destination lacks or holds with
    // another size, and always the head; by key, the head last.
    Objects copy;
    // The source's chunks the destination already holds with the same size.
    std::int64_t there = 0;
    std::uint64_t thereBytes = 0;
    // The source's objects that are not the drive's; they stay. Listing order.
    Objects left;
    // The destination's drive objects the source does not hold. Listing order.
    Objects extra;
    // Every drive object of the source. Listing order.
    Objects all;

    std::uint64_t copyBytes() const;
    std::uint64_t allBytes() const;
  };

  struct Check {
    std::int64_t objects = 0;   // the source's drive objects
    std::uint64_t bytes = 0;    // their total size
    std::int64_t compared = 0;  // objects read from both stores and compared byte for byte
  };

  // The errors of a move; what() is the text callers show.
  class Problem : public std::exception {
   public:
    enum class Kind { notEmpty, differs, missing, noCatalog, notThisMove };
    static Problem notEmpty(std::int64_t objects);
    static Problem differs(const std::string& key);
    static Problem missing(const std::string& key);
    static Problem noCatalog();
    // The destination's marker names another drive (or, for tidy, is gone).
    static Problem notThisMove();

    Kind kind() const { return kind_; }
    std::int64_t objects() const { return objects_; }
    const std::string& key() const { return key_; }
    const char* what() const noexcept override { return text_.c_str(); }
    friend bool operator==(const Problem& a, const Problem& b) {
      return a.kind_ == b.kind_ && a.objects_ == b.objects_ && a.key_ == b.key_;
    }

   private:
    Problem(Kind kind, std::int64_t objects, std::string key, std::string text);
    Kind kind_;
    std::int64_t objects_;
    std::string key_;
    std::string text_;
  };

  // Called instead of the destination's put for copied objects; from several threads at once.
  using Write = std::function<void(const std::string& key, const Bytes& data)>;
  // Objects and bytes done so far; from several threads at once, possibly out of order.
  using Progress = std::function<void(std::int64_t objects, std::uint64_t bytes)>;

  // "catalog/head", or "c/<non-empty>/<signed 64-bit decimal>".
  static bool isDrives(std::string_view key);

  // Lists both stores and plans the copy of drive `driveID`. The destination may hold this
  // drive's move (its marker naming `driveID`) and, with `othersAllowed`, objects that are not
  // the drive's; anything else fails with Problem::notEmpty. A source without a head fails
  // with Problem::noCatalog. Writes nothing to either store. The plan's lists live in a scratch
  // file in `folder` (the move's working folder; empty: SQLite's temporary folder), which goes
  // with the plan. Listings that do not end fail as walkListing says.
  static Plan plan(BlobStore& from, BlobStore& to, const std::string& driveID, bool othersAllowed,
                   const std::filesystem::path& folder = {});

  // Writes the marker, then copies the plan's chunks `parallel` (>= 1) at a time, a thousand
  // of the plan's objects after another, and the head last (unless the destination's head is
  // already the same). The first failure stops new copies, cancels the running ones and is
  // thrown; what was written stays, the marker too. Problem::notThisMove when the
  // destination's marker names another drive.
  static void copy(const Plan& plan, BlobStore& from, BlobStore& to, const std::string& driveID,
                   int parallel, const Write& write, const Progress& progress);

  // Proves the destination holds the source's drive objects: every key with its listed size,
  // nothing more; then compares the head, the `always` keys and `sample` further chunks drawn
  // at random byte for byte, 6 at a time. Problem::missing or Problem::differs otherwise. The
  // two listings are matched in a scratch file in `folder`, as for plan.
  static Check check(BlobStore& from, BlobStore& to, int sample,
                     const std::vector<std::string>& always,
                     const std::filesystem::path& folder = {});

  // Deletes the plan's extra chunks from the destination, one deleteMany for each thousand.
  // Checks first that the destination's marker names `driveID` (Problem::notThisMove
  // otherwise), so neither another drive's objects nor a finished drive's live objects are
  // removed.
  static void tidy(const Plan& plan, BlobStore& to, const std::string& driveID);

  // Removes the marker. Problem::notThisMove when the marker names another drive.
  static void finish(BlobStore& to, const std::string& driveID);

  // Whose move the destination holds: the drive id its marker names, or none without one.
  static std::optional<std::string> markerDrive(BlobStore& store);
};

}  // namespace drive
