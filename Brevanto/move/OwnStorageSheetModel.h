// The own-storage sheet: the bucket's details as typed, the card's texts for its purpose, when
// the main button may be pressed, and the connect that tests the bucket and then starts a move
// into it or follows the drive there. Owned by the sheet's window; main thread. The bucket test
// runs through `background`, off the main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Brevanto/move/BucketDetails.h"
#include "DriveCore/config/DriveConfig.h"
#include "DriveCore/move/DriveMoveRecord.h"

namespace brevanto {

class OwnStorageSheetModel {
 public:
  enum class Purpose { start, changeBucket, follow };

  struct Seams {
    // This computer's drive, none when none is set up.
    std::function<std::optional<drive::DriveConfig>()> config;
    // The bucket test (testBucket over the connection test); blocks, any thread.
    std::function<BucketTest(const BucketDetails&, const std::string& driveID)> testBucket;
    // MoveCenter::start and MoveCenter::follow; main thread, throw their failures.
    std::function<void(drive::DriveMoveRecord::Kind, const drive::DriveConfig::Backend&,
                       const drive::S3Credentials&)>
        start;
    std::function<void(const drive::DriveConfig::Backend&, const drive::S3Credentials&)> follow;
    // Dismisses the sheet; may be called more than once.
    std::function<void()> close;
    // Runs `work` on another thread, then `done` on the main thread. None: both at once.
    std::function<void(std::function<void()> work, std::function<void()> done)> background;
  };

  // The line under the fields, saying where this computer keeps the bucket's keys.
  static std::string footer();
  static constexpr const char* helpLink = "How to make a bucket";

  // The details start from the launch arguments (--setup-endpoint, --setup-bucket).
  OwnStorageSheetModel(Purpose purpose, const std::vector<std::string>& arguments, Seams seams);

  Purpose purpose() const { return purpose_; }
  std::string title() const;
  std::string text() const;
  // "Connecting…" while working.
  std::string go() const;
  bool canGo() const { return !working_ && details.isComplete(); }
  bool working() const { return working_; }
  const std::optional<std::string>& problem() const { return problem_; }

  // The fields; the view edits them directly.
  BucketDetails details;

  // The main button (or Return).
  void connect();
  // Called on the main thread after each change of working or problem.
  std::function<void()> changed;

 private:
  void tested(const BucketTest& test, const drive::S3Credentials& keys);
  void finish(std::optional<std::string> problem);

  const Purpose purpose_;
  Seams seams_;
  bool working_ = false;
  std::optional<std::string> problem_;
};

}  // namespace brevanto
