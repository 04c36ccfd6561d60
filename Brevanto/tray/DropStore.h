// The app's one store of drops: every drop made on the tray, kept in drops.json beside the
// drive's state directory, the follower that reads the engine's attributes on the copies until
// each drop is stored, and the checked removal of a drop's originals. Owned by the app (the
// tray's controller uses it); main thread only, except the file work it sends to the run
// loop's serial queue, which works on copies and reports back through post().
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Brevanto/tray/DropRecord.h"
#include "Brevanto/tray/TrayRunLoop.h"
#include "DriveCore/engine/UploadPace.h"

namespace drive {
class FileSystem;
}  // namespace drive

namespace brevanto::tray {

struct DropStoreLinks {
  // The drive's state directory; drops.json lies in its parent. Asked at every load and save.
  std::function<std::filesystem::path()> stateDir;
  std::function<bool()> mounted;
  std::function<std::filesystem::path()> mountPoint;
  // The drive manager's status refresh, after originals were removed.
  std::function<void()> refreshStatus;
  // False for a store of sample drops (the screen renderer's): nothing is read from or written
  // to drops.json, so a picture never replaces the user's list.
  bool persist = true;
  // Where drops.json is written; none: the process's own file system.
  drive::FileSystem* files = nullptr;
};

class DropStore {
 public:
  using Removed = std::function<void(std::uint64_t freed, std::optional<std::string> problem)>;

  static constexpr double kFollowSeconds = 1.2;
  static constexpr const char* kFileName = "drops.json";
  static constexpr const char* kClosedWhileCopying =
      "The app was closed while this was being added. Check it in the drive and add it again if "
      "anything is missing.";
  static constexpr const char* kRemovedBeforeUpload =
      "It was removed from the drive before it finished uploading.";

  // Loads drops.json and follows the drops still uploading.
  DropStore(TrayRunLoop& loop, DropStoreLinks links);
  ~DropStore();
  DropStore(const DropStore&) = delete;
  DropStore& operator=(const DropStore&) = delete;

  std::vector<DropRecord> records;
  std::map<std::string, double> progress;  // fraction shown, 0 to 1
  std::map<std::string, double> left;      // seconds left, when known
  std::map<std::string, drive::UploadPace> paces;
  // Main thread, once a drop has become uploaded; the controller routes it to the tray.
  std::function<void(const DropRecord&)> onUploaded;
  // After every change of records, progress or left (the views redraw).
  std::function<void()> onChange;

  void add(const DropRecord& record);
  void setProgress(double fraction, const std::string& id);
  std::optional<DropRecord> record(const std::string& id) const;
  DropRecord* find(const std::string& id);
  std::vector<DropRecord> active() const;
  std::vector<DropRecord> waitingForDecision() const;
  void keep(const std::string& id);
  // `then` runs exactly once on the main thread with the bytes freed and the problem text.
  void removeOriginals(const std::string& id, Removed then);
  void save();
  void armTimer();
  void tick();
  void apply(const std::vector<DropReading>& readings);
  bool timerRunning() const { return timer_ != nullptr; }
  bool polling() const { return polling_; }
  std::filesystem::path file() const;

  // The file's records; throws std::runtime_error for anything that does not decode.
  static std::vector<DropRecord> decode(const std::string& text);
  static std::string encode(const std::vector<DropRecord>& records);
  // What loading keeps of `records` at `now`, the closed-app mend applied.
  static std::vector<DropRecord> prune(std::vector<DropRecord> records, double now);
  // One poll over uploading records' copies (file work; any thread).
  static std::vector<DropReading> poll(const std::vector<DropRecord>& records);
  struct Removal {
    std::uint64_t freed = 0;
    int leftCount = 0;
  };
  // Checks each original against its copy and deletes those that prove identical and
  // unchanged (file work; any thread). `drivePrefix` ends with "/".
  static Removal removeVerified(const DropRecord& record, const std::string& drivePrefix);
  static std::optional<std::string> problemText(int leftCount);

 private:
  void load();
  void changed();
  void finishRemoval(const std::string& id, Removal removal, const Removed& then);

  TrayRunLoop& loop_;
  DropStoreLinks links_;
  std::shared_ptr<TrayRunLoop::Timer> timer_;
  bool polling_ = false;
  // Queued work and timers hold this instead of the store, which may go first.
  std::shared_ptr<DropStore*> self_;
};

// `path` with "." and ".." resolved by its text and no trailing "/" (links are not resolved).
std::string standardizedPath(const std::string& path);

}  // namespace brevanto::tray
