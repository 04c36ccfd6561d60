// The command-line move of a drive from its bucket on s3rver into the account's storage on the
// fake account server: a real drive (catalog published with its key), real HTTP on both
// sides, and a manual clock for the progress lines.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/manager/MountTable.h"
#include "Brevanto/manager/MovePrinter.h"
#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/common/Hex.h"
#include "DriveCore/config/DriveConfig.h"
#include "DriveCore/config/DriveSecrets.h"
#include "DriveCore/engine/Drive.h"
#include "DriveCore/engine/SnapshotHead.h"
#include "DriveCore/keys/ContentRef.h"
#include "DriveCore/keys/KeyHierarchy.h"
#include "DriveCore/keys/MasterKey.h"
#include "DriveCore/move/LaterPublisher.h"
#include "DriveCore/move/StoreMove.h"
#include "DriveCore/platform/ManualClock.h"
#include "DriveCore/stores/s3/S3Store.h"
#include "manager/ToolAnswerPrinting.h"
#include "support/FakeAccountServer.h"
#include "support/MemoryStore.h"
#include "support/S3rverProcess.h"
#include "support/TempDir.h"
#include "support/TestSecretStore.h"

namespace {

namespace fs = std::filesystem;
using brevanto::MoveMode;
using brevanto::ToolAnswer;
using testing_support::FakeAccountServer;
using testing_support::S3rverProcess;
using testing_support::TempDir;

// Runs `moveToAccount` on a small published drive and checks the answer, the printed lines, both
// storages and the saved settings. The fixture saves the secrets and the configuration, publishes
// a drive into memory, copies its objects to the bucket and only then builds the manager. Secrets,
// mounts and clock are shared with the manager, so a test can change its surroundings after it is
// built. Printed lines go through `capture` into a list at file scope, and a hook there lets a
// test act in the middle of a move. The last two tests check the search for a later publisher and
// the progress printer on their own.
const std::string kDrive = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

// `capture` is a plain function without an object, so what it collects lives at file scope.
// `SetUp` empties the list and `TearDown` drops the hook, which may hold a pointer to a finished
// test.
std::vector<std::string> movePrinted;
std::function<void(const std::string&)> onPrint;  // runs as each line is movePrinted
void capture(const std::string& line) {
  movePrinted.push_back(line);
  // Runs inside the move, after the line is stored and before the move goes on, so a hook can
  // change the bucket between two of its steps.
  if (onPrint) onPrint(line);
}

// Returns the first match, or an empty string when nothing was printed with that start, so the
// caller's comparison fails with a readable difference.
std::string lineStarting(const std::string& start) {
  for (const std::string& line : movePrinted)
    if (line.rfind(start, 0) == 0) return line;
  return "";
}

class SettableMounts : public brevanto::MountTable {
 public:
  // The path is ignored: one flag answers for any mount point.
  bool isDriveMounted(const fs::path&) override { return mounted; }
  bool mounted = false;
};

// A file that cannot be opened reads as empty text, so comparing it with saved settings fails just
// as changed contents would.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class MoveToAccount : public testing::Test {
 protected:
  // One bucket server serves the whole suite. A failed start is caught and its message kept, so
  // that each test can report it from `SetUp`.
  static void SetUpTestSuite() {
    try {
      bucketServer_ = std::make_unique<S3rverProcess>("bucket");
    } catch (const std::exception& error) {
      startError_ = error.what();
    }
  }
  static void TearDownTestSuite() { bucketServer_.reset(); }

  void SetUp() override {
    // A fatal failure here ends `SetUp`, and the test body is then not run, so nothing below or in
    // a test uses a null server.
    ASSERT_TRUE(bucketServer_) << startError_;
    movePrinted.clear();
    ::setenv("TMPDIR", temp_.path().c_str(), 1);
    secrets_->set("account-session", drive::bytesOf("session-token"));
    drive::DriveSecrets(*secrets_, kDrive).setMasterKey(key_);
    drive::DriveSecrets(*secrets_, kDrive)
        .setS3Credentials({S3rverProcess::accessKey, S3rverProcess::secretKey});
    // The counter outlives the single test and gives each its own "drive1", "drive2" and so on
    // within the shared bucket, so listings and counts see only that test's objects.
    static int drives = 0;
    bucketConfig_ = {bucketServer_->endpoint(), "us-east-1", "bucket",
                     "drive" + std::to_string(++drives), true};
    // The 5'000'000'000 is the drive's quota, which a switch replaces with the account's unless
    // the account's is zero.
    drive::DriveConfig(kDrive, "Work", bucketConfig_, 1 << 30, 5'000'000'000).save(stateDir());
    makeDrive();
    // Built last, when the secrets, the configuration and the bucket it works from are in place.
    manager_ = makeManager();
  }
  void TearDown() override {
    ::unsetenv("TMPDIR");
    onPrint = nullptr;
  }

  // A drive with two stored files, published by this machine ("This Mac"), laid into the
  // bucket with one object outside the drive.
  void makeDrive() {
    // The engine publishes into memory first; the finished objects are then copied to the bucket
    // as they are.
    auto memory = std::make_shared<testing_support::MemoryStore>();
    drive::DriveOptions options;
    options.deviceName = "This Mac";
    drive::DriveEnvironment environment;
    environment.clock = clock_;
    // Without the background worker, the drive publishes only when told to below.
    environment.startWorker = false;
    auto engine = drive::Drive::open(stateDir().string(), memory, key_, options, environment);
    drive::KeyHierarchy keys(key_);
    for (const char* name : {"a.txt", "b.txt"}) {
      auto record = engine->catalog().insert(drive::Catalog::rootID, name, drive::ItemType::file,
                                             0644, std::nullopt, drive::ItemState::clean);
      // The content ID ties three things together: the catalog record, the wrapped key and the
      // object name "c/<id>/0". If they differed, the move would count the content as missing.
      record.contentID = drive::ContentRef::newID();
      record.wrappedKey = keys.wrap(drive::SymmetricKey::random(), *record.contentID);
      // Two files of 3000 bytes make the 6000 bytes that the "opened" line reports.
      record.contentSize = record.size = 3000;
      engine->catalog().update(record);
      // The piece is 3000 plain bytes, not sealed with the wrapped key. A full move still succeeds
      // with it, so the move compares pieces without decrypting them.
      memory->put("c/" + drive::hexString(*record.contentID) + "/0", drive::Bytes(3000, 7));
    }
    // Has to follow the updates, since it publishes the catalog as it stands, head included. The
    // shutdown comes before the copying, so the set of objects is final.
    engine->snapshotNow();
    engine->shutdown();
    // `this->` is needed because the new variable already hides the method of the same name in its
    // own initializer.
    drive::S3Store bucket = this->bucket();
    for (const drive::BlobInfo& object : memory->list(""))
      bucket.put(object.key, memory->get(object.key));
    bucket.put("people/book", drive::bytesOf("people"));
  }

  // Also called by tests that have rewritten or removed config.json, to get a manager that starts
  // from the new state.
  std::unique_ptr<brevanto::DriveManager> makeManager() {
    brevanto::DriveManagerEnvironment environment(drive::Places(home_.path()));
    environment.secrets = secrets_;
    environment.processes = std::make_shared<brevanto::SystemProcesses>();
    environment.mounts = mounts_;
    environment.clock = clock_;
    environment.print = &capture;
    environment.site = account_.site();
    return std::make_unique<brevanto::DriveManager>(std::move(environment));
  }

  drive::S3Store bucket() {
    return drive::S3Store(bucketConfig_, {S3rverProcess::accessKey, S3rverProcess::secretKey});
  }
  // Holds the full contents by key, so comparing two of these maps proves that nothing was added,
  // removed or altered, even at equal size.
  std::map<std::string, std::string> bucketObjects() {
    std::map<std::string, std::string> objects;
    drive::S3Store store = bucket();
    for (const drive::BlobInfo& object : store.list("")) {
      const drive::Bytes data = store.get(object.key);
      objects[object.key] = std::string(data.begin(), data.end());
    }
    return objects;
  }
  fs::path stateDir() const { return drive::Places(home_.path()).stateDir(); }
  // Counts only what `StoreMove` takes for the drive's, so "people/book" stays out. The tests ask
  // the bucket for these totals because the size of the published catalog is not fixed.
  std::uint64_t driveBytes() {
    std::uint64_t total = 0;
    drive::S3Store store = bucket();
    for (const drive::BlobInfo& object : store.list(""))
      if (drive::StoreMove::isDrives(object.key)) total += object.size;
    return total;
  }
  // The drive's objects in the bucket: the two files' chunks, the catalog's and the head.
  std::size_t driveObjects() {
    std::size_t count = 0;
    drive::S3Store store = bucket();
    for (const drive::BlobInfo& object : store.list(""))
      count += drive::StoreMove::isDrives(object.key) ? 1 : 0;
    return count;
  }
  std::uint64_t headSize() { return bucket().get("catalog/head").size(); }

  // Rewrites the bucket's head as if another machine had published `later` seconds after
  // this one.
  void addPublisher(const std::string& name, double later) {
    // Opens the sealed head, adds a device and seals it again with the same key. The time is
    // relative to the head's own, so a positive `later` is after this machine's publishing and a
    // negative one before it. The head's writer is left as it was.
    drive::S3Store store = bucket();
    drive::KeyHierarchy keys(key_);
    drive::SnapshotHead head =
        drive::SnapshotHead::decode(keys.openHead(store.get("catalog/head")));
    // The head must list just this machine, so a second call in the same test fails here and
    // leaves the head unchanged.
    ASSERT_TRUE(head.devices && head.devices->size() == 1);
    head.devices->push_back({head.devices->front().id + 1, name, head.written + later});
    store.put("catalog/head", keys.sealHead(head.encode()));
  }

  static std::unique_ptr<S3rverProcess> bucketServer_;
  static std::string startError_;
  // `home_` holds the drive's state, while `temp_` becomes TMPDIR for the test, so anything a move
  // leaves behind in the temporary folder can be found.
  TempDir home_, temp_;
  FakeAccountServer account_;
  std::shared_ptr<testing_support::TestSecretStore> secrets_ =
      std::make_shared<testing_support::TestSecretStore>();
  // No test of this fixture advances it, which is why copies take "0 s".
  std::shared_ptr<drive::ManualClock> clock_ = std::make_shared<drive::ManualClock>();
  std::shared_ptr<SettableMounts> mounts_ = std::make_shared<SettableMounts>();
  drive::MasterKey key_ = drive::MasterKey::generate();
  drive::S3Config bucketConfig_;
  std::unique_ptr<brevanto::DriveManager> manager_;
};

std::unique_ptr<S3rverProcess> MoveToAccount::bucketServer_;
std::string MoveToAccount::startError_;

TEST_F(MoveToAccount, ADryRunPrintsThePlanAndChangesNothing) {
  // Two more objects outside the drive show how the plan groups them: "notes" has no folder and
  // goes under "(top)", and "share/abc/link" is listed by its first two parts.
  bucket().put("notes", drive::bytesOf("abc"));
  bucket().put("share/abc/link", drive::bytesOf("12"));
  const auto before = bucketObjects();
  const std::string bytes = std::to_string(driveBytes());
  const std::string objects = std::to_string(driveObjects());
  EXPECT_EQ(manager_->moveToAccount(MoveMode::dryRun),
            ToolAnswer::done("dry run: nothing was copied or changed"));
  EXPECT_EQ(movePrinted,
            (std::vector<std::string>{
                "account: 0 KB used of 1.1 TB",
                "the drive: " + objects + " objects, " + bytes + " bytes (" +
                    brevanto::byteCountText(driveBytes()) + ")",
                "to copy: " + objects + " objects, " + bytes +
                    " bytes; already there: 0 objects, 0 bytes; there but no longer "
                    "the drive's: 0",
                "left where it is (not part of the drive): (top) 1 objects 3 bytes; people/ 1 "
                "objects 6 bytes; share/abc 1 objects 2 bytes",
            }));
  // Not even the marker that a copying run leaves in the account is written.
  EXPECT_TRUE(account_.objects().empty());
  EXPECT_EQ(bucketObjects(), before);
  EXPECT_TRUE(std::holds_alternative<drive::S3Config>(manager_->config()->backend));
}

TEST_F(MoveToAccount, TheRoomTestCountsTheDrivePlusOneMebibyte) {
  // The limit is inclusive: with one byte less than the drive plus 1048576 the move is refused,
  // with exactly that much it goes ahead.
  const std::uint64_t needed = driveBytes() + 1048576;
  account_.setQuota(needed - 1);
  EXPECT_EQ(manager_->moveToAccount(MoveMode::dryRun),
            ToolAnswer::notDone("refused: the drive (" + brevanto::byteCountText(driveBytes()) +
                                ") does not fit the account's plan (" +
                                brevanto::byteCountText(needed - 1) + ")"));
  account_.setQuota(needed);
  EXPECT_EQ(manager_->moveToAccount(MoveMode::dryRun),
            ToolAnswer::done("dry run: nothing was copied or changed"));
}

TEST_F(MoveToAccount, CopyAndCheckLeavesTheDriveOnItsBucket) {
  const auto before = bucketObjects();
  const std::string config = readFile(stateDir() / "config.json");
  const std::size_t objects = driveObjects();
  const std::string n = std::to_string(objects);
  EXPECT_EQ(manager_->moveToAccount(MoveMode::copyAndCheck),
            ToolAnswer::done(
                "copied and checked. The drive still uses its bucket; nothing was switched."));
  // The clock stands still: the first report's line (the last was long ago) and the last's.
  // The chunks are copied side by side, so the first report may count any of them.
  ASSERT_EQ(movePrinted.size(), 9u);
  const std::string first = movePrinted[5];
  const std::size_t slash = first.find('/');
  ASSERT_NE(slash, std::string::npos) << first;
  const int counted = std::stoi(first.substr(0, slash));
  // It has to be below the total, because the report that reaches the total is the other progress
  // line.
  EXPECT_TRUE(counted >= 1 && counted < static_cast<int>(objects)) << first;
  EXPECT_EQ(first.substr(slash).rfind("/" + n + " objects, 0 of 0 MB, ", 0), 0u) << first;
  // The first report varies from run to run, so it is checked on its own and taken out; the other
  // lines from index 4 on can then be compared exactly.
  movePrinted.erase(movePrinted.begin() + 5);
  const std::vector<std::string> run(movePrinted.begin() + 4, movePrinted.end());
  EXPECT_EQ(run, (std::vector<std::string>{
                     "every piece is checked against what the storage says it received",
                     n + "/" + n + " objects, 0 of 0 MB, 0.1 MB/s, about 0 min left",
                     "copied " + n + " objects in 0 s",
                     "checked: " + n + " objects, " + std::to_string(driveBytes()) +
                         " bytes are in both with the same sizes; " + n +
                         " fetched from both and the same byte for byte",
                 }));
  EXPECT_EQ(account_.objects().size(), objects + 1) << "the drive's objects and the marker";
  // The marker holds the drive's ID and stays after a copy without a switch.
  EXPECT_EQ(account_.objects().at("move/started"), kDrive);
  EXPECT_EQ(bucketObjects(), before);
  EXPECT_EQ(readFile(stateDir() / "config.json"), config);
  EXPECT_FALSE(fs::exists(stateDir() / "config.before-account.json"));

  // A second run finds everything there and copies only the head.
  movePrinted.clear();
  manager_->moveToAccount(MoveMode::copyAndCheck);
  // Index 2 is the "to copy" line. The marker from the first run is in the account by now and is
  // still not counted among the pieces that are no longer the drive's.
  EXPECT_EQ(movePrinted.at(2), "to copy: 1 objects, " + std::to_string(headSize()) +
                                   " bytes; already there: " + std::to_string(objects - 1) +
                                   " objects, " + std::to_string(driveBytes() - headSize()) +
                                   " bytes; there but no longer the drive's: 0");
}

TEST_F(MoveToAccount, FinishSwitchesTheDriveAndKeepsTheOldSettings) {
  // The account's ID and its quota of 2000000000 both have to turn up in the switched
  // configuration. The "1.1 TB" in the answer does not come from this quota.
  account_.setAccountJSON(
      R"({"id":"account-1","email":"ann@example.com","quotaBytes":2000000000,"createdAt":1,"needsName":false})");
  addPublisher("Old Mac", -60);  // a machine that has not published since this one did
  // Taken after `addPublisher`, which itself rewrites the head in the bucket.
  const auto before = bucketObjects();
  const std::string config = readFile(stateDir() / "config.json");
  EXPECT_EQ(manager_->moveToAccount(MoveMode::copyCheckAndSwitch),
            ToolAnswer::done("switched: the drive now uses the account's storage (" +
                             brevanto::byteCountText(driveBytes()) +
                             " used of 1.1 TB). The bucket was not changed; the old settings are "
                             "in config.before-account.json."));
  EXPECT_EQ(lineStarting("opened"),
            "opened from the account's storage with the drive's key: 2 items, 6000 bytes (this "
            "computer's list: 2 items, 6000 bytes); files are made of 2 contents, 0 missing; "
            "0 more were waiting to be deleted and are gone");

  // Read back from disk; the manager's own configuration is then compared with it, so the two
  // cannot drift apart after a switch.
  const drive::DriveConfig switched = drive::DriveConfig::load(stateDir());
  EXPECT_EQ(switched.backend,
            drive::DriveConfig::Backend(drive::AccountStorageConfig{account_.site(), "account-1"}));
  EXPECT_EQ(switched.quotaBytes, 2000000000u);
  EXPECT_EQ(switched.volumeName, "Work");
  EXPECT_EQ(manager_->config(), switched);
  EXPECT_EQ(readFile(stateDir() / "config.before-account.json"), config);
  // The switch ends the move, so the marker that a plain copy leaves behind is gone.
  EXPECT_EQ(account_.objects().count("move/started"), 0u);
  EXPECT_EQ(bucketObjects(), before);
  EXPECT_TRUE(fs::is_empty(temp_.path())) << "the restored catalog's folder is gone";

  // The drive now uses the account's storage, so a repeated run has no bucket to move from and is
  // refused.
  EXPECT_EQ(manager_->moveToAccount(MoveMode::copyCheckAndSwitch),
            ToolAnswer::notDone("this drive is not in a bucket of its own: nothing to move"));
}

TEST_F(MoveToAccount, AnEarlierSwitchesSettingsAndAQuotaOfZeroStayAsTheyWere) {
  // A settings file from an earlier switch is not overwritten, so the oldest saved settings
  // survive.
  std::ofstream(stateDir() / "config.before-account.json") << "from the first switch";
  account_.setAccountJSON(
      R"({"id":"account-1","email":"ann@example.com","quotaBytes":0,"createdAt":1,"needsName":false})");
  EXPECT_EQ(manager_->moveToAccount(MoveMode::copyCheckAndSwitch).text.substr(0, 9), "switched:");
  EXPECT_EQ(readFile(stateDir() / "config.before-account.json"), "from the first switch");
  // An account quota of zero does not replace the drive's own, so the 5'000'000'000 from `SetUp`
  // remains.
  EXPECT_EQ(drive::DriveConfig::load(stateDir()).quotaBytes, 5'000'000'000u);
}

TEST_F(MoveToAccount, FinishRefusesWhileTheDriveIsInUse) {
  mounts_->mounted = true;
  EXPECT_EQ(manager_->moveToAccount(MoveMode::copyCheckAndSwitch),
            ToolAnswer::notDone("refused: eject the drive first"));
  EXPECT_TRUE(movePrinted.empty()) << "refused before the account's usage is read";
  // A dry run writes nothing, so it is allowed while the drive is mounted.
  EXPECT_EQ(manager_->moveToAccount(MoveMode::dryRun),
            ToolAnswer::done("dry run: nothing was copied or changed"));

  // The mount is cleared first, so the second refusal can only come from the one pending upload in
  // status.json.
  mounts_->mounted = false;
  drive::DriveStatus status;
  status.pending = 1;
  std::ofstream(stateDir() / "status.json") << status.encode();
  EXPECT_EQ(manager_->moveToAccount(MoveMode::copyCheckAndSwitch),
            ToolAnswer::notDone("refused: files are still waiting to upload"));
  EXPECT_TRUE(account_.objects().empty());
}

// Another machine that published after this one still writes to the bucket; switching would
// leave its changes there and split the drive in two.
TEST_F(MoveToAccount, FinishRefusesABucketAnotherMacPublishedToLater) {
  const std::string config = readFile(stateDir() / "config.json");
  addPublisher("Mac B", 60);
  EXPECT_EQ(
      manager_->moveToAccount(MoveMode::copyCheckAndSwitch),
      ToolAnswer::notDone(
          "refused: another computer (\u201cMac B\u201d) saved changes to the bucket after this "
          "computer's last ones, so it may still use it. Nothing was switched, and the bucket was "
          "not changed."));
  EXPECT_EQ(readFile(stateDir() / "config.json"), config);
  // Empty, without even a marker: the refusal comes before any copying.
  EXPECT_TRUE(account_.objects().empty());
  EXPECT_EQ(manager_->moveToAccount(MoveMode::copyAndCheck).text.substr(0, 18),
            "copied and checked")
      << "copying without a switch splits nothing";
}

TEST_F(MoveToAccount, FinishRefusesWhenAnotherMacPublishesWhileThisOneCopies) {
  const std::string config = readFile(stateDir() / "config.json");
  // The "checked:" line comes after the copy and before the switch. The other machine was not
  // there when the run started, so the refusal depends on the bucket's head being read again at
  // the end.
  onPrint = [this](const std::string& line) {
    if (line.rfind("checked:", 0) == 0) addPublisher("Mac B", 60);
  };
  const std::string refusal = "refused: another computer (\u201cMac B\u201d)";
  EXPECT_EQ(manager_->moveToAccount(MoveMode::copyCheckAndSwitch).text.substr(0, refusal.size()),
            refusal);
  EXPECT_EQ(readFile(stateDir() / "config.json"), config);
  // The old settings are set aside only for a real switch, so a refusal this late leaves no such
  // file, and the restored catalog's folder is removed as well.
  EXPECT_FALSE(fs::exists(stateDir() / "config.before-account.json"));
  EXPECT_TRUE(fs::is_empty(temp_.path()));
}

TEST_F(MoveToAccount, ACopyMissingAFileContentIsNotSwitchedTo) {
  drive::Bytes file;
  {
    drive::Catalog catalog((stateDir() / "catalog.sqlite").string(),
                           drive::Catalog::Mode::readOnly);
    // Any content of a file will do. The catalog is opened read-only and closed at the end of this
    // block, before the manager works on the same drive.
    file = *catalog.fileContentIDs().begin();
  }
  // Removed from the bucket before the copy, so both storages agree with each other. Only
  // comparing the copy with the catalog reveals the gap.
  bucket().remove("c/" + drive::hexString(file) + "/0");
  const std::string config = readFile(stateDir() / "config.json");
  EXPECT_EQ(manager_->moveToAccount(MoveMode::copyCheckAndSwitch),
            ToolAnswer::notDone(
                "stopped: the copy does not hold everything the catalog refers to. Nothing was "
                "switched."));
  EXPECT_NE(lineStarting("opened").find("files are made of 2 contents, 1 missing"),
            std::string::npos);
  EXPECT_EQ(readFile(stateDir() / "config.json"), config);
  EXPECT_TRUE(fs::is_empty(temp_.path()));
}

TEST_F(MoveToAccount, RunsThatCannotStartSayWhy) {
  secrets_->erase("account-session");
  EXPECT_EQ(manager_->moveToAccount(MoveMode::dryRun),
            ToolAnswer::notDone("not signed in: sign in to the account the drive should move to"));
  secrets_->set("account-session", drive::bytesOf("session-token"));
  // The token is still stored here, but the server no longer accepts it; the answer is the same as
  // with no token at all.
  account_.signOutRemotely();
  EXPECT_EQ(manager_->moveToAccount(MoveMode::dryRun),
            ToolAnswer::notDone("not signed in: sign in to the account the drive should move to"));

  // Without the bucket's credentials the move cannot read its source. The account has to be usable
  // to get that far, and the server has signed it out, so this manager gets its account from a
  // callback instead.
  secrets_->erase(drive::DriveSecrets::s3Name(kDrive, ""));
  brevanto::DriveManagerEnvironment environment(drive::Places(home_.path()));
  environment.secrets = secrets_;
  environment.processes = std::make_shared<brevanto::SystemProcesses>();
  environment.mounts = mounts_;
  environment.print = &capture;
  environment.refreshAccount = [] {
    return drive::Account::fromJSON(R"({"id":"account-1",)"
                                    R"("email":"a@b.c",)"
                                    R"("quotaBytes":1,)"
                                    R"("createdAt":1})");
  };
  environment.site = account_.site();
  brevanto::DriveManager manager(std::move(environment));
  const ToolAnswer stopped = manager.moveToAccount(MoveMode::dryRun);
  // Only the start is compared, since the rest is the text of the error.
  EXPECT_EQ(stopped.text.substr(0, 9), "stopped: ");
  EXPECT_EQ(stopped.outcome, brevanto::Outcome::notDone);

  drive::DriveConfig(kDrive, "Work", drive::DriveConfig::Local{"store"}, 1, 1).save(stateDir());
  // The account is still signed out at this point, so these two answers also show that the drive's
  // settings are looked at before the account.
  EXPECT_EQ(makeManager()->moveToAccount(MoveMode::dryRun),
            ToolAnswer::notDone("this drive is not in a bucket of its own: nothing to move"));
  fs::remove(stateDir() / "config.json");
  EXPECT_EQ(makeManager()->moveToAccount(MoveMode::dryRun),
            ToolAnswer::notDone("no drive is set up"));
}

TEST(LaterPublisher, FindsAnotherMachineThatPublishedAfterThisOne) {
  using Devices = std::optional<std::vector<drive::HeadDevice>>;
  struct Case {
    std::uint64_t self;
    std::optional<std::uint64_t> writer;
    Devices devices;
    std::optional<std::uint64_t> later;
  };
  // With a device list, its times decide: in the fifth case C at 350 is later than this machine's
  // 300, while in the fourth neither B nor C is, although B wrote the head. A machine missing from
  // the list counts as never having published, so another one is later. Without a list, the head's
  // writer is the answer unless it is this machine.
  const std::vector<Case> cases = {
      {1, 1, Devices{{{1, "A", 100}}}, std::nullopt},
      {1, 2, Devices{{{1, "A", 100}, {2, "B", 200}}}, 2},
      {1, 1, Devices{{{1, "A", 200}, {2, "B", 100}}}, std::nullopt},
      {1, 2, Devices{{{1, "A", 300}, {2, "B", 200}, {3, "C", 250}}}, std::nullopt},
      {1, 1, Devices{{{1, "A", 300}, {2, "B", 200}, {3, "C", 350}}}, 3},
      {0, 1, Devices{{{1, "A", 100}}}, 1},  // this machine never published
      {1, 1, std::nullopt, std::nullopt},   // unnamed machines are not listed
      {1, 2, std::nullopt, 2},
  };
  const drive::MasterKey key = drive::MasterKey::generate();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    drive::SnapshotHead head;
    head.contentID = "00";
    // The same in each case, so the differing answers come from the writer and the device list.
    head.written = 150;
    head.device = cases[i].writer;
    head.devices = cases[i].devices;
    testing_support::MemoryStore store;
    store.put("catalog/head", drive::KeyHierarchy(key).sealHead(head.encode()));
    const auto later = drive::laterPublisher(store, key, cases[i].self);
    // Only the ID is compared, with no later publisher turned into an empty optional.
    EXPECT_EQ(later ? std::optional<std::uint64_t>(later->id) : std::nullopt, cases[i].later)
        << "case " << i;
  }
}

TEST(MovePrinter, PrintsAtMostOneLineEveryTenSecondsAndAlwaysTheLast) {
  auto clock = std::make_shared<drive::ManualClock>();
  std::vector<std::string> lines;
  // Four objects and 300 MiB in all, timed from the clock's present moment.
  brevanto::MovePrinter printer(4, 300 << 20, clock->now(), clock,
                                [&](const std::string& line) { lines.push_back(line); });
  // No time has passed yet, and the speed still comes out as 30.0 MB/s, as if one second had gone
  // by, so there is no division by zero.
  printer.progress(1, 30 << 20);  // the first is due at once
  clock->advance(std::chrono::seconds(9));
  // Nine seconds after the last line, so it is dropped. One second later the next report prints
  // 100 MB over 10 s, which is 10.0 MB/s.
  printer.progress(2, 60 << 20);
  clock->advance(std::chrono::seconds(1));
  printer.progress(3, 100 << 20);
  clock->advance(std::chrono::seconds(10));
  printer.progress(2, 60 << 20);   // due by the clock, but late: the count never steps back
  // The speed is the average since the start: 300 MB over 20 s is 15.0 MB/s.
  printer.progress(4, 300 << 20);  // the last
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "1/4 objects, 30 of 300 MB, 30.0 MB/s, about 0 min left",
                       "3/4 objects, 100 of 300 MB, 10.0 MB/s, about 0 min left",
                       "4/4 objects, 300 of 300 MB, 15.0 MB/s, about 0 min left",
                   }));

  // The minutes left: 2 GiB at 1 MiB/s is 2048 s, 34 whole minutes.
  brevanto::MovePrinter slow(2, 2049ull << 20, clock->now(), clock,
                             [&](const std::string& line) { lines.push_back(line); });
  // This printer started at the clock's current time, so 1 MiB after one second is exactly 1.0
  // MB/s. The 2048 s left are 34.1 minutes, rounded down.
  clock->advance(std::chrono::seconds(1));
  slow.progress(1, 1 << 20);
  EXPECT_EQ(lines.back(), "1/2 objects, 1 of 2049 MB, 1.0 MB/s, about 34 min left");
}

}  // namespace
