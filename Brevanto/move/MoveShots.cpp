/*
 * Maps a shot's name to a QML file, the model its scene binds to and an owner for the objects
 * behind it. moveShot picks the branch; sheetShot wraps a sample centre whose record was edited to
 * reach the wanted state, and ownShot drives a real sheet model through stubbed seams. The
 * property map carries only a plain pointer to the adapter, so whoever shows the scene must hold
 * the shot's `keep` as long. The list in moveShotNames and the tests in moveShot are separate and
 * must be changed together.
 */
#include "Brevanto/move/MoveShots.h"

#include "Brevanto/move/MoveAdapters.h"
#include "Brevanto/move/MoveCenter.h"
#include "DriveCore/common/Errors.h"

namespace brevanto {

using drive::DriveMoveRecord;
using Kind = DriveMoveRecord::Kind;
using Phase = DriveMoveRecord::Phase;

namespace {

// Owns what one shot needs. Members are destroyed in reverse order, so the adapter goes before
// this reference to the centre; ownShot leaves the centre null.
struct Kept {
  std::shared_ptr<MoveCenter> center;
  std::unique_ptr<QObject> adapter;
};

MoveShot sheetShot(std::shared_ptr<MoveCenter> center) {
  auto kept = std::make_shared<Kept>();
  kept->center = center;
  kept->adapter = std::make_unique<MoveSheetAdapter>(center);
  QObject* adapter = kept->adapter.get();
  // The variant does not own the adapter. Passing `kept` as a shared_ptr<void> hides its type but
  // still runs Kept's destructor when the last copy goes.
  return {QStringLiteral("move/MoveSheet.qml"), {{"model", QVariant::fromValue(adapter)}}, kept};
}

// A sample centre with its record changed by `change`.
std::shared_ptr<MoveCenter> sample(Kind kind, bool paused,
                                   const std::function<void(DriveMoveRecord&)>& change) {
  std::shared_ptr<MoveCenter> center = MoveCenter::sample(kind, paused);
  // The sample must come with a record, as it is dereferenced untested. `change` edits a copy,
  // which reaches the centre only through save.
  DriveMoveRecord record = *center->record();
  change(record);
  center->save(record, false);
  return center;
}

// "empty" leaves the key fields blank and any other state fills them; "working" and "problem" then
// also start an attempt. "filled" has no test of its own and just stops after the fields.
MoveShot ownShot(OwnStorageSheetModel::Purpose purpose, const std::string& state) {
  OwnStorageSheetModel::Seams seams;
  if (state == "working")
    seams.background = [](std::function<void()>, std::function<void()>) {};  // never answers
  // The probe throws a 403 in place of a server's answer. When the test lets it out, connect
  // catches it and shows it as the sheet's problem.
  seams.testBucket = [](const BucketDetails& details, const std::string& driveID) {
    return testBucket(details, [](const drive::S3Config&, const drive::S3Credentials&) {
      throw drive::BlobError::http(403, "AccessDenied");
    }, driveID);
  };
  // The endpoint and the bucket's name go in as launch arguments, which the model's constructor
  // hands to BucketDetails::launchDefaults; only the keys are set directly afterwards.
  auto model = std::make_unique<OwnStorageSheetModel>(
      purpose,
      std::vector<std::string>{"Brevanto", "--setup-endpoint",
                               "https://0123456789abcdef.r2.cloudflarestorage.com",
                               "--setup-bucket", "my-drive"},
      std::move(seams));
  if (state != "empty") {
    model->details.accessKey = "e3648f741d82e54f33fc86c9";
    model->details.secretKey = "sample-secret";
  }
  // Without a `background` seam the whole attempt runs inside this call, so in the "problem" state
  // its outcome is settled before the adapter is made.
  if (state == "working" || state == "problem") model->connect();
  auto kept = std::make_shared<Kept>();
  // The two nulls stand where MoveWindows passes the functions that open the help page and close
  // the sheet.
  kept->adapter = std::make_unique<OwnStorageSheetAdapter>(std::move(model), nullptr, nullptr);
  QObject* adapter = kept->adapter.get();
  return {QStringLiteral("move/OwnStorageSheet.qml"), {{"model", QVariant::fromValue(adapter)}},
          kept};
}

}  // namespace

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid.
const std::vector<std::string>& moveShotNames() {
  static const std::vector<std::string> names = {
      "own-move",      "own-move-paused",    "own-move-back",       "move-none",
      "move-counting", "move-copying",       "move-waiting",        "move-switching",
      "move-removing", "move-paused",        "move-done",           "own-storage",
      "own-storage-change", "own-storage-follow", "own-storage-working", "own-storage-problem"};
  return names;
}

std::optional<MoveShot> moveShot(const std::string& name) {
  const auto none = [](DriveMoveRecord&) {};
  if (name == "move-none") {
    // The sheet before any move: a finished sample, cleared.
    auto center = sample(Kind::toOwn, false, [](DriveMoveRecord& r) { r.phase = Phase::done; });
    center->dismiss();
    return sheetShot(center);
  }
  if (name == "move-counting")
    return sheetShot(sample(Kind::toOwn, false, [](DriveMoveRecord& r) {
      // A total of 0 before the done phase is what moveCountsText shows as still counting.
      r.totalBytes = r.doneBytes = 0;
    }));
  if (name == "move-copying" || name == "own-move") return sheetShot(sample(Kind::toOwn, false, none));
  if (name == "own-move-paused") return sheetShot(sample(Kind::toOwn, true, none));
  if (name == "own-move-back") return sheetShot(sample(Kind::toManaged, false, none));
  if (name == "move-waiting") {
    // Not paused, because moveSheetView keeps a waiting line only for a running move.
    auto center = sample(Kind::toManaged, false, none);
    center->setSampleTexts("Waiting for a connection. It carries on by itself.", std::nullopt);
    return sheetShot(center);
  }
  if (name == "move-switching") {
    auto center = sample(Kind::toOtherBucket, false,
                         [](DriveMoveRecord& r) { r.phase = Phase::switching; });
    center->setSampleTexts("Waiting to switch over: a file on the drive is open.", std::nullopt);
    return sheetShot(center);
  }
  if (name == "move-removing")
    return sheetShot(sample(Kind::toOwn, false, [](DriveMoveRecord& r) {
      r.phase = Phase::removing;
      // With both byte counts equal, the counts line shows the copying as complete while the old
      // copies go.
      r.doneBytes = r.totalBytes;
      // These two make the state line read 1840 of 4210, with the digits grouped as the locale has
      // it.
      r.removed = 1840;
      r.toRemove = 4210;
    }));
  if (name == "move-paused")
    return sheetShot(sample(Kind::toOwn, true, [](DriveMoveRecord& r) {
      // Shown only because the sample is also paused; the sheet adds "Press Resume to try again."
      // to it.
      r.problem = "You are signed out.";
    }));
  if (name == "move-done")
    return sheetShot(sample(Kind::toOwn, false, [](DriveMoveRecord& r) {
      r.phase = Phase::done;
      r.doneBytes = r.totalBytes;
    }));
  using Purpose = OwnStorageSheetModel::Purpose;
  if (name == "own-storage") return ownShot(Purpose::start, "empty");
  if (name == "own-storage-change") return ownShot(Purpose::changeBucket, "filled");
  if (name == "own-storage-follow") return ownShot(Purpose::follow, "filled");
  if (name == "own-storage-working") return ownShot(Purpose::start, "working");
  if (name == "own-storage-problem") return ownShot(Purpose::start, "problem");
  return std::nullopt;
}

}  // namespace brevanto
