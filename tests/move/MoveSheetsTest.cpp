// The two sheets' models: the move sheet's texts, bar and buttons for each state of the
// centre, and the own-storage sheet's connect against the fake S3 (which passes the bucket
// test) and s3rver (which cannot hold a drive shared between computers), with another drive's
// bucket, the drive's own bucket and a follow into another drive's bucket.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "Brevanto/manager/StorageConnectionTest.h"
#include "Brevanto/move/MoveSheetModel.h"
#include "Brevanto/move/MoveWiring.h"
#include "Brevanto/move/OwnStorageSheetModel.h"
#include "DriveCore/config/DriveSecrets.h"
#include "move/MoveCenterFixture.h"
#include "support/S3rverProcess.h"

namespace move_center_test {
namespace {

using brevanto::MoveSheetAction;
using brevanto::MoveSheetButton;
using brevanto::OwnStorageSheetModel;
using drive::DriveConfig;

// Builds a half-finished move between one account and one bucket. Only toOwn goes from the account
// to the bucket; toManaged and toOtherBucket both go from the bucket to the account. That is why
// the toOtherBucket rows below expect "Brevanto Storage" as the place although their title speaks
// of the new bucket.
DriveMoveRecord record(Kind kind, Phase phase, bool paused = false) {
  const DriveConfig::Backend account = drive::AccountStorageConfig{"https://example.com", "a"};
  const DriveConfig::Backend bucket =
      drive::S3Config{"https://abc.r2.cloudflarestorage.com", "auto", "photos", "", true};
  // The source comes before the destination. The sheet's place line is taken from the destination,
  // so swapping the two would change the expected place in every row that has a record.
  DriveMoveRecord made(kind, kind == Kind::toOwn ? account : bucket,
                       kind == Kind::toOwn ? bucket : account, std::nullopt, {});
  made.phase = phase;
  made.paused = paused;
  // Sizes are shown in decimal units: 4,400,000,000 bytes must read "4.4 GB" and 1,400,000,000
  // "1.4 GB".
  made.totalBytes = 4'400'000'000;
  made.doneBytes = 1'400'000'000;
  return made;
}

TEST(MoveSheet, TextsAndButtonsFollowTheRecord) {
  const std::vector<MoveSheetButton> done = {{"Done", true, MoveSheetAction::done}};
  const std::vector<MoveSheetButton> running = {{"Pause", false, MoveSheetAction::pause},
                                                {"Hide", true, MoveSheetAction::hide}};
  const std::vector<MoveSheetButton> paused = {{"Resume", false, MoveSheetAction::resume},
                                               {"Hide", true, MoveSheetAction::hide}};
  // A total of zero while copying means the pieces are not counted yet, so the sheet must say that
  // it is counting instead of showing "0 of 0".
  DriveMoveRecord counting = record(Kind::toOwn, Phase::copying);
  counting.totalBytes = counting.doneBytes = 0;
  // More objects removed than were counted: the shown number is capped at the count, so 1500 of
  // 1200 reads "1,200 of 1,200".
  DriveMoveRecord removing = record(Kind::toOtherBucket, Phase::removing);
  removing.removed = 1500;
  removing.toRemove = 1200;
  // Pausing wins over the phase: the state reads "Paused" instead of the removal count, and the
  // problem gets the hint to press Resume appended.
  DriveMoveRecord pausedRemoving = removing;
  pausedRemoving.paused = true;
  pausedRemoving.problem = "You are signed out.";
  // With nothing counted to remove, the state line drops its "x of y" part altogether.
  DriveMoveRecord removingUncounted = record(Kind::toOtherBucket, Phase::removing);
  removingUncounted.toRemove = 0;
  // Sizes under 1000 bytes are written out in bytes, and a single byte takes the singular.
  DriveMoveRecord small = record(Kind::toOwn, Phase::copying);
  small.doneBytes = 1;
  small.totalBytes = 999;

  // One row of the table: the record and the waiting text go in, the other fields are what the
  // view must hold. An empty optional for a line means that the line is absent, which differs from
  // an empty string.
  struct Case {
    const char* name;
    std::optional<DriveMoveRecord> record;
    // Given to the view as it is, but expected back only for a running move. The rows without a
    // record, paused or done pass a leftover text to show that it is dropped.
    std::optional<std::string> waiting;
    std::string title, place, counts, state;
    std::optional<std::string> waitingLine, problemLine;
    std::vector<MoveSheetButton> buttons;
  };
  const std::vector<Case> cases = {
      {"no record", std::nullopt, "ignored", "Moving your drive", "", "", "", std::nullopt,
       std::nullopt, done},
      {"counting", counting, std::nullopt, "Moving your drive to your bucket",
       "photos on Cloudflare R2", "Counting what there is to move\u2026", "About 6 minutes left",
       std::nullopt, std::nullopt, running},
      {"copying, waiting", record(Kind::toManaged, Phase::copying),
       "Waiting for a connection. It carries on by itself.", "Moving your drive to Brevanto Storage",
       "Brevanto Storage", "1.4 GB of 4.4 GB", "About 6 minutes left",
       "Waiting for a connection. It carries on by itself.", std::nullopt, running},
      {"few bytes", small, std::nullopt, "Moving your drive to your bucket",
       "photos on Cloudflare R2", "1 byte of 999 bytes", "About 6 minutes left", std::nullopt,
       std::nullopt, running},
      {"switching", record(Kind::toOtherBucket, Phase::switching), std::nullopt,
       "Moving your drive to the new bucket", "Brevanto Storage", "1.4 GB of 4.4 GB",
       "Switching over", std::nullopt, std::nullopt, running},
      {"removing, more removed than counted", removing, std::nullopt,
       "Moving your drive to the new bucket", "Brevanto Storage", "1.4 GB of 4.4 GB",
       "Removing the old copies, 1,200 of 1,200", std::nullopt, std::nullopt, running},
      {"removing, not counted", removingUncounted, std::nullopt,
       "Moving your drive to the new bucket", "Brevanto Storage", "1.4 GB of 4.4 GB",
       "Removing the old copies", std::nullopt, std::nullopt, running},
      {"paused while removing, waiting left over", pausedRemoving, "Switching over.",
       "Moving your drive to the new bucket", "Brevanto Storage", "1.4 GB of 4.4 GB", "Paused",
       std::nullopt, "You are signed out. Press Resume to try again.", paused},
      {"done", record(Kind::toManaged, Phase::done), "left over", "Your drive is in Brevanto Storage",
       "Brevanto Storage", "4.4 GB moved", "", std::nullopt, std::nullopt, done},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets the same time left, yet it may appear only while copying, counting included;
    // switching, removing and paused rows have a state text of their own. The fixed locale settles
    // the decimal point and the thousands comma.
    const brevanto::MoveSheetView view =
        brevanto::moveSheetView(c.record, c.waiting, "About 6 minutes left", "en_US");
    EXPECT_EQ(view.title, c.title);
    EXPECT_EQ(view.place, c.place);
    EXPECT_EQ(view.counts, c.counts);
    EXPECT_EQ(view.state, c.state);
    EXPECT_EQ(view.waitingLine, c.waitingLine);
    EXPECT_EQ(view.problemLine, c.problemLine);
    EXPECT_EQ(view.buttons, c.buttons);
  }

  // Without a record the explanation still has to name a source, and it names Brevanto Storage. A
  // finished move turns the sentence into the past tense and leaves out the part about sleeping or
  // going offline.
  EXPECT_EQ(brevanto::moveExplanationText(std::nullopt),
            "Each piece is copied, checked, and only then removed from Brevanto Storage. Your "
            "files stay usable while this runs. If this computer sleeps or goes offline, it "
            "carries on later.");
  EXPECT_EQ(brevanto::moveExplanationText(record(Kind::toOtherBucket, Phase::done)),
            "Every piece was copied, checked, and only then removed from the old bucket.");
  // The first 62 characters end right after "your", so this pins down whose storage the old copies
  // leave, and leaves the rest of the wording open.
  EXPECT_EQ(brevanto::moveExplanationText(record(Kind::toManaged, Phase::copying)).substr(0, 62),
            "Each piece is copied, checked, and only then removed from your");
}

// The drawn fill is held between 0 and 1 while the spoken per cent is not: 1.2 fills the whole bar
// but says 120, and -0.3 gives an empty bar and -30. Halves round up, so 0.125 is 12.5 and becomes
// 13, and 0.005 becomes 1; cutting off the fraction would give 12 and 0.
TEST(MoveSheet, TheBarHoldsItsFractionAndSaysItInPerCent) {
  // NaN compares false with every number, so a plain clamp may let it through, and converting it
  // to int is undefined. Both functions must turn it into 0.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double fraction, fill;
    int percent;
  };
  for (const Case& c : std::vector<Case>{
           {1.2, 1, 120}, {-0.3, 0, -30}, {nan, 0, 0}, {0.125, 0.125, 13}, {0.005, 0.005, 1}}) {
    SCOPED_TRACE(c.fraction);
    EXPECT_EQ(brevanto::moveBarFill(c.fraction), c.fill);
    EXPECT_EQ(brevanto::moveBarPercent(c.fraction), c.percent);
  }
}

// The sheet's buttons act on the centre: Hide only closes, Done closes and clears a finished
// move, Pause and Resume follow the drawn record.
TEST_F(MoveCenterTest, TheMoveSheetsButtonsActOnTheCentre) {
  makeCenter();
  // Source and destination may be the same here, because the buttons look at the record and its
  // phase and no data is moved.
  DriveMoveRecord finished(Kind::toOwn, config_.backend, config_.backend, std::nullopt, {});
  finished.phase = Phase::done;
  center_->save(finished, true);
  center_->setSheetShown(true);
  brevanto::pressMoveSheetButton(*center_, MoveSheetAction::hide);
  EXPECT_FALSE(center_->sheetShown());
  EXPECT_TRUE(center_->record());
  // Hide has just closed the sheet, so it is opened again; otherwise the check after Done would
  // pass even if Done closed nothing.
  center_->setSheetShown(true);
  brevanto::pressMoveSheetButton(*center_, MoveSheetAction::done);
  EXPECT_FALSE(center_->sheetShown());
  EXPECT_FALSE(center_->record());
  // Done has to clear the move on disk as well as in memory, since a file left behind would
  // outlive the cleared record.
  EXPECT_FALSE(fs::exists(stateDir() / "move.json"));
}

// The account pane's move hooks answer from the centre: a move under way, its sheet, and a
// follow whose failure comes back as the sentence to show.
TEST_F(MoveCenterTest, TheAccountPanesHooksAskTheCentre) {
  makeCenter();
  brevanto::AccountPaneModel::Surroundings surroundings;
  brevanto::giveMoveHooks(surroundings, center_);
  EXPECT_FALSE(surroundings.isMoving());
  DriveMoveRecord paused(Kind::toOwn, config_.backend, config_.backend, std::nullopt, {});
  // A paused move still counts as a move under way.
  paused.paused = true;
  center_->save(paused, true);
  EXPECT_TRUE(surroundings.isMoving());
  surroundings.showMoveSheet();
  EXPECT_TRUE(center_->sheetShown());
  // A local folder is no valid destination. The hook must hand the failure back as text and not
  // let an exception reach the pane.
  EXPECT_EQ(surroundings.follow(DriveConfig::Local{"elsewhere"}, std::nullopt),
            "Not a place a drive can be moved to.");
  // The hooks can outlive the centre. They must not keep it alive: a hook that did would still
  // find the paused record and answer true.
  center_.reset();
  EXPECT_FALSE(surroundings.isMoving());
}

// Joins the sheet's model to the fixture's real centre and to the real bucket test, so a connect
// runs the whole way from the typed details to a stored move.
class OwnStorageSheet : public MoveCenterTest {
 protected:
  // The lambdas hold the fixture's pointer, so a model made with them must not outlive the test.
  // The config is read at each call, which lets a test change config_ after the seams are made.
  OwnStorageSheetModel::Seams seams() {
    OwnStorageSheetModel::Seams s;
    s.config = [this] { return std::optional<DriveConfig>(config_); };
    s.testBucket = [](const brevanto::BucketDetails& details, const std::string& driveID) {
      return brevanto::testBucket(
          details,
          [](const drive::S3Config& config, const drive::S3Credentials& keys) {
            brevanto::testStorageConnection(config, keys);
          },
          driveID);
    };
    s.start = [this](Kind kind, const DriveConfig::Backend& to, const drive::S3Credentials& keys) {
      center_->start(kind, to, keys, std::nullopt);
    };
    s.follow = [this](const DriveConfig::Backend& to, const drive::S3Credentials& keys) {
      center_->follow(to, keys, std::nullopt);
    };
    // Counted, not just flagged, so a test can tell one close from two.
    s.close = [this] { ++closed_; };
    return s;
  }
  void fill(OwnStorageSheetModel& sheet, const std::string& endpoint, const std::string& bucket,
            const std::string& access) {
    sheet.details.endpoint = endpoint;
    sheet.details.bucket = bucket;
    // The spaces and tabs around the keys are deliberate: they stand for a careless paste, which
    // connecting must trim before use without altering what is in the form.
    sheet.details.accessKey = " " + access + "\t";
    // s3rver knows one account; the fake S3 checks the access key only.
    sheet.details.secretKey = access == testing_support::S3rverProcess::secretKey
                                  ? std::string(testing_support::S3rverProcess::secretKey)
                                  : "\tfake-secret ";
  }
  int closed_ = 0;
};

TEST_F(OwnStorageSheet, TheCardFollowsItsPurpose) {
  makeCenter();
  // The endpoint and the bucket are filled in from the command line. No region is given there, so
  // it falls back to "auto", and the keys stay empty, which is what holds the button back at
  // first.
  OwnStorageSheetModel start(OwnStorageSheetModel::Purpose::start,
                             {"Brevanto", "--setup-endpoint", "http://nas:9000", "--setup-bucket",
                              "drive"},
                             seams());
  EXPECT_EQ(start.details.endpoint, "http://nas:9000");
  EXPECT_EQ(start.details.bucket, "drive");
  EXPECT_EQ(start.details.region, "auto");
  EXPECT_EQ(start.title(), "Connect your bucket");
  EXPECT_EQ(start.go(), "Connect and Move");
  EXPECT_FALSE(start.canGo());
  start.details.accessKey = "a";
  start.details.secretKey = "b";
  start.details.region = "";
  EXPECT_TRUE(start.canGo()) << "a blank region is no obstacle";
  start.details.endpoint = "https://";
  EXPECT_FALSE(start.canGo()) << "an endpoint without a host";

  OwnStorageSheetModel change(OwnStorageSheetModel::Purpose::changeBucket, {}, seams());
  EXPECT_EQ(change.title(), "Move to another bucket");
  // Starting a move and changing the bucket share one text; only following has its own.
  EXPECT_EQ(change.text(), start.text());
  OwnStorageSheetModel follow(OwnStorageSheetModel::Purpose::follow, {}, seams());
  EXPECT_EQ(follow.title(), "Connect this computer to your bucket");
  EXPECT_EQ(follow.text(),
            "Your drive was moved to your own bucket from another computer. Enter the bucket and "
            "its key to use it here too.");
  EXPECT_EQ(follow.go(), "Connect");
}

// The footer reads the environment anew at each call, so one test can see both wordings. The
// variable belongs to the whole process and is put back at the end for the tests that run later.
TEST(OwnStorageSheetFooter, SaysWhereThisComputerKeepsTheKeys) {
  const char* before = std::getenv("BREVANTO_SECRET_STORE");
  // Copied before the first setenv, because a later change of the environment may invalidate the
  // pointer from getenv.
  const std::string saved = before ? before : "";
  ::setenv("BREVANTO_SECRET_STORE", "file", 1);
  EXPECT_EQ(OwnStorageSheetModel::footer(),
            "Works with S3 storage; tested with Cloudflare R2. Your keys stay in a file only you "
            "can read on this computer.");
  ::unsetenv("BREVANTO_SECRET_STORE");
  EXPECT_EQ(OwnStorageSheetModel::footer(),
            "Works with S3 storage; tested with Cloudflare R2. Your keys stay in this "
            "computer\u2019s keyring.");
  if (before) ::setenv("BREVANTO_SECRET_STORE", saved.c_str(), 1);
}

TEST_F(OwnStorageSheet, ConnectingTestsTheBucketThenMovesOrFollows) {
  testing_support::FakeS3Server fresh("fresh"), taken("taken"), current("current");
  testing_support::S3rverProcess s3rver;
  // Another drive lives in "taken"; this drive in "current".
  {
    auto store = bucket(taken);
    store.put("catalog/head", drive::bytesOf("another drive's head"));
    store.put("c/00ff/0", drive::bytesOf("piece"));
  }
  // The backend and its keys are in place before the centre is made, so it starts with a drive
  // that already lives in "current".
  config_.backend = bucketConfig(current);
  drive::DriveSecrets(*secrets_, kDrive).setS3Credentials(bucketKeys());
  makeCenter();

  // A row with a problem must fail with that text and change nothing; a row without one must start
  // a move.
  struct Case {
    const char* name;
    OwnStorageSheetModel::Purpose purpose;
    std::string endpoint, bucket, access;
    std::optional<std::string> problem;
  };
  const std::string shared = "this storage cannot be shared between computers";
  // The order matters because the rows share one centre and one config. The successful move comes
  // last: it leaves a record behind, and the failing rows require that there is none. "taken" is
  // used twice, as a full bucket when moving and as the wrong drive when following.
  const std::vector<Case> cases = {
      {"s3rver cannot be shared", OwnStorageSheetModel::Purpose::start, s3rver.endpoint(),
       s3rver.bucket(), testing_support::S3rverProcess::accessKey, shared},
      {"http on a public host", OwnStorageSheetModel::Purpose::start, "http://203.0.113.5",
       "bucket", "AKIDFAKE",
       "Check the endpoint: it should start with https://, or http:// for a server on your home "
       "network (such as MinIO on Unraid or a NAS)."},
      {"another drive's bucket", OwnStorageSheetModel::Purpose::changeBucket, taken.address(),
       "taken", "AKIDFAKE", "That bucket already holds a drive. Use an empty bucket, or a new one."},
      {"the drive's own bucket", OwnStorageSheetModel::Purpose::changeBucket, current.address(),
       "current", "AKIDFAKE", "Your drive is in that bucket already."},
      {"follow into an empty bucket", OwnStorageSheetModel::Purpose::follow, fresh.address(),
       "fresh", "AKIDFAKE",
       "Your drive is not in that bucket. Check the bucket\u2019s name and endpoint."},
      {"follow into another drive's bucket", OwnStorageSheetModel::Purpose::follow,
       taken.address(), "taken", "AKIDFAKE", "Your drive is not in that storage."},
      {"a move into the fake S3", OwnStorageSheetModel::Purpose::changeBucket, fresh.address(),
       "fresh", "AKIDFAKE", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    closed_ = 0;
    // A new model for each row, so no problem text or typed detail carries over from the row
    // before.
    OwnStorageSheetModel sheet(c.purpose, {}, seams());
    fill(sheet, c.endpoint, c.bucket, c.access);
    sheet.connect();
    EXPECT_FALSE(sheet.working());
    if (c.problem) {
      // An assertion that ends the test, since the next line dereferences the optional. The text
      // is searched for and not compared whole, so a row may give just a part of the message.
      ASSERT_TRUE(sheet.problem());
      EXPECT_NE(sheet.problem()->find(*c.problem), std::string::npos) << *sheet.problem();
      EXPECT_EQ(closed_, 0);
      // A failed connect leaves the drive as it was: same backend, same stored keys and no record
      // of a move.
      EXPECT_EQ(config_.backend, DriveConfig::Backend(bucketConfig(current)));
      EXPECT_EQ(drive::DriveSecrets(*secrets_, kDrive).s3Credentials().secretKey, "fake-secret");
      EXPECT_FALSE(center_->record());
      EXPECT_EQ(sheet.details.accessKey, " " + c.access + "\t") << "typed details stay";
    } else {
      EXPECT_FALSE(sheet.problem());
      EXPECT_EQ(closed_, 1);
      ASSERT_TRUE(center_->record());
      EXPECT_EQ(center_->record()->kind, Kind::toOtherBucket);
      EXPECT_TRUE(center_->sheetShown());
      // The new bucket's keys are looked up under "next", apart from the unnamed entry that the
      // failing rows read for the bucket in use.
      EXPECT_EQ(drive::DriveSecrets(*secrets_, kDrive).s3Credentials("next").accessKey, "AKIDFAKE")
          << "trimmed";
    }
  }
}

}  // namespace
}  // namespace move_center_test
