// The one object behind freeing disk space: scans the disk into a report, keeps which items
// the user chose, runs a clean-up one item at a time through the cleaner and publishes what
// the free-up views draw. Plain C++: every member is called, and every field changes, on the
// main thread; scans and runs go to the background through the ports and come back through
// `post`. Tests drive it with a drainable main queue, a fake cleaner and a fake timer.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DriveCore/space/DiskMapper.h"
#include "DriveCore/space/SpaceCleaner.h"

namespace drive {
class CancellationToken;
}

namespace brevanto {

// What a run asks of the cleaner; the app's is a drive::SpaceCleaner, tests use a fake.
class SpaceCleaning {
 public:
  virtual ~SpaceCleaning() = default;
  virtual std::string drive() const = 0;
  virtual std::uint64_t remove(const drive::SpaceItem& item, const std::string& group) = 0;
  virtual std::uint64_t moveToBin(const drive::SpaceItem& item, const std::string& group) = 0;
  virtual drive::OffloadRecord offload(const drive::SpaceItem& item, const std::string& group,
                                       const std::function<void(const drive::OffloadRecord&)>& progress,
                                       const drive::CancellationToken* cancel) = 0;
  virtual void putBack(const drive::OffloadRecord& record) = 0;
  virtual std::vector<drive::OffloadRecord> journal() const = 0;
};

// The real cleaner behind the interface.
std::shared_ptr<SpaceCleaning> makeSpaceCleaning(drive::SpaceCleanOptions options);

class SpaceModel {
 public:
  enum class PhaseKind { scanning, idle, ready, working, finished };
  struct Phase {
    PhaseKind kind = PhaseKind::idle;
    std::string text;  // the scan's latest progress text while scanning
    friend bool operator==(const Phase&, const Phase&) = default;
  };
  enum class ProgressKind { failed, waiting, deleting, copying, uploading, done };
  struct Progress {
    ProgressKind kind = ProgressKind::waiting;
    std::string text;  // why, when failed
    friend bool operator==(const Progress&, const Progress&) = default;
  };

  // The world the model works in.
  struct Ports {
    std::function<void(std::function<void()>)> post;        // runs on the main thread, in order
    std::function<void(std::function<void()>)> background;  // runs off the main thread
    // Calls `then` off the main thread after `seconds` on a monotonic clock, or at once when
    // `cancel` fires meanwhile.
    std::function<void(double seconds, std::shared_ptr<drive::CancellationToken> cancel, std::function<void()> then)>
        after;
    std::function<drive::SpaceDate()> now;
    // The disk map as the model runs it (home, the drive's mount point left out).
    std::function<drive::DiskReport(const drive::ProgressText&)> scanDisk;
    std::function<std::shared_ptr<SpaceCleaning>(const std::string& mountPoint)> makeCleaner;
    std::function<std::string()> mountPoint;
    std::function<bool()> mounted;
    std::function<bool()> hasDrive;
    std::function<bool()> isCommandRun;
    std::function<bool()> hasFullAccess;
    std::function<void()> refreshStatus;
  };

  explicit SpaceModel(Ports ports);

  // Published state.
  const Phase& phase() const { return phase_; }
  const std::optional<drive::DiskReport>& report() const { return report_; }
  const std::set<std::string>& excluded() const { return excluded_; }
  const std::map<std::string, Progress>& progress() const { return progress_; }
  std::uint64_t freedBytes() const { return freedBytes_; }
  std::uint64_t binnedBytes() const { return binnedBytes_; }
  const std::vector<drive::OffloadRecord>& moves() const { return moves_; }
  const std::optional<std::string>& message() const { return message_; }
  std::optional<std::set<std::string>> only;
  std::optional<std::set<std::string>> onlyItems;
  bool isSample = false;

  void scan(std::optional<std::string> message = std::nullopt);
  void scanIfStale();
  void rescanIfAccessGranted();
  void choose(const drive::SpaceGroup& group, bool on);
  void choose(const drive::SpaceItem& item, bool on);
  std::uint64_t chosenBytes(std::optional<drive::SpaceAction> action = std::nullopt) const;
  std::uint64_t chosenBytes(drive::DiskCategory category) const;
  std::uint64_t chosenBytesOf(const drive::SpaceGroup& group) const;
  std::vector<drive::SpaceGroup> groups(drive::SpaceAction action) const;
  int failures() const;
  std::shared_ptr<SpaceCleaning> currentCleaner();

  void free();
  // Stops the run before its next item (a move into the drive under way ends at once).
  void stop();
  void putBack(const drive::OffloadRecord& record);

  // A sample model showing a report, for the shots.
  void applyReport(drive::DiskReport report, std::optional<std::string> message);

  // The text of a failed removal or move to the Bin.
  static std::string deleteFailureText(const std::exception& error, const std::string& name);

 private:
  struct Job {
    drive::SpaceGroup group;
    drive::SpaceItem item;
  };
  void runJobs(std::vector<Job> jobs, std::shared_ptr<SpaceCleaning> cleaner,
               std::shared_ptr<drive::CancellationToken> cancel);
  void finish();

  Ports ports_;
  Phase phase_;
  std::optional<drive::DiskReport> report_;
  std::set<std::string> excluded_;
  std::map<std::string, Progress> progress_;
  std::uint64_t freedBytes_ = 0;
  std::uint64_t binnedBytes_ = 0;
  std::vector<drive::OffloadRecord> moves_;
  std::optional<std::string> message_;
  std::shared_ptr<SpaceCleaning> cleaner_;
  std::shared_ptr<drive::CancellationToken> work_;
  std::set<std::string> seen_;
};

}  // namespace brevanto
