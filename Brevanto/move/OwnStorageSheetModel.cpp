/*
 * Holds the state of the bucket form and runs one attempt to connect. connect copies what was
 * typed and tests the bucket, on a worker when a `background` seam is given; tested judges the
 * result by purpose and calls the `follow` or `start` seam; finish ends the attempt with a problem
 * or without one. `changed` is called at the start and at the end of an attempt so that the view
 * can redraw, and `close` only after success.
 */
#include "Brevanto/move/OwnStorageSheetModel.h"

#include "Brevanto/account/KeysPlace.h"
#include "Brevanto/move/MoveProblemText.h"

namespace brevanto {

using Kind = drive::DriveMoveRecord::Kind;

namespace {

constexpr const char* kMakeBucket =
    "Make a bucket with your provider first, and a key that can read and write it. Your files "
    "move across for you.";

}  // namespace

OwnStorageSheetModel::OwnStorageSheetModel(Purpose purpose,
                                           const std::vector<std::string>& arguments, Seams seams)
    : details(BucketDetails::launchDefaults(arguments)), purpose_(purpose), seams_(std::move(seams)) {}

std::string OwnStorageSheetModel::title() const {
  switch (purpose_) {
    case Purpose::start:
      return "Connect your bucket";
    case Purpose::changeBucket:
      return "Move to another bucket";
    case Purpose::follow:
      return "Connect this computer to your bucket";
  }
  return "";
}

std::string OwnStorageSheetModel::text() const {
  if (purpose_ == Purpose::follow)
    return "Your drive was moved to your own bucket from another computer. Enter the bucket and "
           "its key to use it here too.";
  // Shared by the two purposes that begin a move.
  return kMakeBucket;
}

std::string OwnStorageSheetModel::go() const {
  if (working_) return "Connecting\u2026";
  return purpose_ == Purpose::follow ? "Connect" : "Connect and Move";
}

void OwnStorageSheetModel::connect() {
  if (!canGo()) return;
  working_ = true;
  problem_.reset();
  if (changed) changed();
  // The fields could be edited while the test runs. With this copy, the keys handed on at the end
  // belong to the details that were tested.
  const BucketDetails typed = details;
  const drive::S3Credentials keys = typed.credentials();
  const std::optional<drive::DriveConfig> config = seams_.config ? seams_.config() : std::nullopt;
  const std::string driveID = config ? config->driveID : "";
  // The test's outcome, handed from the worker to the main thread.
  auto outcome = std::make_shared<std::pair<std::optional<BucketTest>, std::exception_ptr>>();
  // Captures copies and not `this`, so the worker never touches the model.
  auto work = [outcome, typed, driveID, test = seams_.testBucket] {
    try {
      outcome->first = test(typed, driveID);
    } catch (...) {
      // Any exception is stored, as none may leave the worker; `done` turns it into a text on the
      // main thread.
      outcome->second = std::current_exception();
    }
  };
  // Holds a plain `this`, so the model must live until it has run; MoveWindows::dropOwnStorage
  // sees to that for a sheet closed early.
  auto done = [this, outcome, keys] {
    // A stored exception means there is no test result, so the dereference below is reached only
    // when one was set.
    if (outcome->second) return finish(moveProblemText(outcome->second));
    tested(*outcome->first, keys);
  };
  if (seams_.background) {
    seams_.background(std::move(work), std::move(done));
  } else {
    work();
    done();
  }
}

// The purposes want opposite answers: following needs a bucket that holds a drive, while a move
// needs one that holds none.
void OwnStorageSheetModel::tested(const BucketTest& test, const drive::S3Credentials& keys) {
  const drive::DriveConfig::Backend to = test.config;
  try {
    if (purpose_ == Purpose::follow) {
      if (!test.holdsDrive)
        return finish("Your drive is not in that bucket. Check the bucket\u2019s name and endpoint.");
      seams_.follow(to, keys);
    } else {
      if (test.holdsDrive)
        return finish("That bucket already holds a drive. Use an empty bucket, or a new one.");
      // Read again and not kept from connect, as the drive's settings may have changed during the
      // test.
      const std::optional<drive::DriveConfig> config =
          seams_.config ? seams_.config() : std::nullopt;
      if (config) {
        // All three parts must match. The same endpoint and bucket under another prefix is a
        // different place, and the move goes on.
        if (const auto* own = std::get_if<drive::S3Config>(&config->backend);
            own && own->endpoint == test.config.endpoint && own->bucket == test.config.bucket &&
            own->prefix == test.config.prefix)
          return finish("Your drive is in that bucket already.");
      }
      seams_.start(purpose_ == Purpose::start ? Kind::toOwn : Kind::toOtherBucket, to, keys);
    }
  } catch (const std::exception& error) {
    // When a seam throws, the sheet stays open with the problem and `close` is not called.
    return finish(moveProblemText(error));
  }
  // Finished before closing, so the model no longer counts as working when its window is dropped.
  finish(std::nullopt);
  if (seams_.close) seams_.close();
}

void OwnStorageSheetModel::finish(std::optional<std::string> problem) {
  // Both fields are set before `changed`, because its handler may read working() to decide whether
  // the model can go.
  problem_ = std::move(problem);
  working_ = false;
  if (changed) changed();
}

std::string OwnStorageSheetModel::footer() { return bucketFooter(keysKeptInFile()); }

}  // namespace brevanto
