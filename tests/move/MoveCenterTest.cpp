// The move centre on real stores: whole moves from a local folder store into the fake S3 and
// the fake account storage, the switch-over's failures against what each must leave as it
// was, the back-off on the clock, and the four faults mended beside the specified steps
// (follow into another drive's bucket, follow's keys on a failed save, a locked keychain at
// the switch, another computer still publishing to the old store).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "Brevanto/move/MoveProblemText.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/config/DriveSecrets.h"
#include "DriveCore/move/DriveMove.h"
#include "DriveCore/platform/HttpError.h"
#include "DriveCore/platform/SecretStore.h"
#include "DriveCore/stores/account/AccountStore.h"
#include "move/MoveCenterFixture.h"

namespace move_center_test {
namespace {

using drive::DriveConfig;
using testing_support::FakeS3Server;

// The sentence the user would read.
std::string failureText(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return brevanto::moveProblemText(error);
  }
  return "(no failure)";
}

void copyAll(drive::BlobStore& from, drive::BlobStore& to) {
  for (const drive::BlobInfo& object : from.list("")) to.put(object.key, from.get(object.key));
}

std::optional<drive::S3Credentials> slotKeys(const drive::SecretStore& secrets,
                                             const std::string& slot) {
  try {
    return drive::DriveSecrets(secrets, kDrive).s3Credentials(slot);
  } catch (const drive::DriveError&) {
    return std::nullopt;
  }
}

// A whole move into a bucket: rounds, switch, removal; the drive's objects arrive unchanged,
// the old copies go, the keychain and the configuration end as the switch says.
TEST_F(MoveCenterTest, AMoveIntoABucketCopiesSwitchesAndRemovesTheOldCopies) {
  FakeS3Server s3;
  auto old = source();
  old.put("notes", drive::bytesOf("not the drive's"));
  const auto before = driveObjects(old);
  account_ = drive::Account{};
  account_->id = "account-1";
  account_->storage = "managed";
  makeCenter();

  center_->start(Kind::toOwn, bucketConfig(s3), bucketKeys(), std::nullopt);
  EXPECT_TRUE(center_->sheetShown());
  EXPECT_EQ(slotKeys(*secrets_, "next")->secretKey, "fake-secret");
  ASSERT_TRUE(runUntilPhase(Phase::done)) << center_->record()->problem.value_or("");

  auto now = bucket(s3);
  EXPECT_EQ(driveObjects(now), before);
  EXPECT_TRUE(driveObjects(old).empty());
  EXPECT_EQ(old.list("").size(), 1u) << "objects outside the drive stay";
  EXPECT_EQ(now.list("move/").size(), 0u) << "the marker is gone";
  EXPECT_EQ(calls_, (std::vector<std::string>{"canUse own", "unmount", "use own", "updateConfig",
                                              "mount"}));
  EXPECT_TRUE(mounted_);
  EXPECT_EQ(drive::DriveConfig::load(stateDir()).backend, DriveConfig::Backend(bucketConfig(s3)));
  EXPECT_EQ(config_.quotaBytes, 1ull << 40);
  EXPECT_EQ(slotKeys(*secrets_, "")->secretKey, "fake-secret");
  EXPECT_FALSE(slotKeys(*secrets_, "next"));
  EXPECT_FALSE(slotKeys(*secrets_, "old"));
  const auto saved = DriveMoveRecord::load(stateDir());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->phase, Phase::done);
  EXPECT_EQ(saved->removed, static_cast<std::int64_t>(before.size()));
  EXPECT_EQ(saved->fraction(), 1.0);
  EXPECT_FALSE(center_->running() && main_.runUntil([&] { return !center_->running(); }) == false);

  EXPECT_FALSE(fs::exists(DriveMoveRecord::workFolder(stateDir()))) << "the move has ended";

  center_->dismiss();
  EXPECT_FALSE(center_->record());
  EXPECT_FALSE(fs::exists(stateDir() / "move.json"));
}

// Into the account's storage; the session signed out pauses the move with the server's
// words, and nothing runs until resumed.
TEST_F(MoveCenterTest, AMoveIntoTheAccountStoragePausesWhenSignedOut) {
  account_server_ = std::make_unique<testing_support::FakeAccountServer>();
  secrets_->set("account-session", drive::bytesOf("another-token"));
  makeCenter();
  const drive::AccountStorageConfig storage{account_server_->site(), "account-1"};

  center_->start(Kind::toManaged, storage, std::nullopt, 2'000'000'000);
  ASSERT_TRUE(main_.runUntil([&] { return center_->record()->paused; }));
  EXPECT_EQ(center_->record()->problem, "The request was refused.");
  EXPECT_FALSE(center_->waiting());
  EXPECT_FALSE(center_->timeLeft());
  EXPECT_EQ(DriveMoveRecord::load(stateDir())->paused, true);
  ASSERT_TRUE(main_.runUntil([&] { return !center_->running(); }));

  // Signed in again, the move carries on into the storage and ends there.
  secrets_->set("account-session", drive::bytesOf("session-token"));
  auto old = source();
  const auto before = driveObjects(old);
  center_->resume();
  EXPECT_FALSE(center_->record()->problem);
  ASSERT_TRUE(runUntilPhase(Phase::done)) << center_->record()->problem.value_or("");
  drive::AccountStore now(storage, secrets_);
  EXPECT_EQ(driveObjects(now), before);
  EXPECT_EQ(config_.quotaBytes, 2'000'000'000u);
  EXPECT_EQ(calls_, (std::vector<std::string>{"canUse managed", "unmount", "use managed",
                                              "updateConfig", "mount"}));
}

// A file held open: the drive stays in the file manager and the step tries again after 60 s.
TEST_F(MoveCenterTest, AnOpenFileKeepsTheDriveMountedAndTheSwitchWaits) {
  FakeS3Server s3;
  unmountAnswer_ = false;
  makeCenter();
  center_->start(Kind::toOtherBucket, bucketConfig(s3), bucketKeys(), std::nullopt);
  ASSERT_TRUE(main_.runUntil(
      [&] { return center_->waiting() == "Waiting to switch over: a file on the drive is open."; }));
  ASSERT_TRUE(runUntilAsleep());
  EXPECT_TRUE(mounted_);
  EXPECT_EQ(center_->record()->phase, Phase::switching);

  unmountAnswer_ = true;
  clock_->advance(std::chrono::seconds(59));
  main_.runFor(std::chrono::milliseconds(200));
  EXPECT_EQ(calls_, (std::vector<std::string>{"unmount"}));
  clock_->advance(std::chrono::seconds(1));
  ASSERT_TRUE(runUntilPhase(Phase::done));
  EXPECT_TRUE(mounted_);
}

// Pending uploads hold the switch for 15 s without unmounting.
TEST_F(MoveCenterTest, PendingUploadsHoldTheSwitch) {
  FakeS3Server s3;
  status_.pending = 1;
  makeCenter();
  center_->start(Kind::toOtherBucket, bucketConfig(s3), bucketKeys(), std::nullopt);
  ASSERT_TRUE(main_.runUntil(
      [&] { return center_->waiting() == "Waiting for uploads to finish before switching over."; }));
  ASSERT_TRUE(runUntilAsleep());
  EXPECT_TRUE(calls_.empty());
  status_.pending = 0;
  clock_->advance(std::chrono::seconds(15));
  ASSERT_TRUE(runUntilPhase(Phase::done));
}

// Each failing step of the switch leaves account, keychain, configuration and mount as the
// undo table says, and the phase switching with the problem recorded.
TEST_F(MoveCenterTest, AFailedSwitchStepLeavesTheDriveOnTheOldStore) {
  struct Case {
    const char* name;
    std::function<void(MoveCenterTest&, drive::BlobStore& from)> arrange;
    std::vector<std::string> calls;
    std::string problem;       // empty: the keyring's own sentence
    std::string accountAfter;  // a failure after the account switch leaves it switched
    bool oldKept = false;      // the key switch stopped half way: "old" holds the source's keys
  };
  const std::string pieceText =
      "A piece did not arrive the same as it left. It is copied again on the next try.";
  const std::vector<Case> cases = {
      {"the account refuses the storage",
       [](MoveCenterTest& t, drive::BlobStore&) {
         t.refuseCanUse_ = drive::AccountRefusal(drive::AccountRefusal::Reason::other, "No.");
       },
       {"canUse own"},
       "No.",
       "managed"},
      {"the move check misses a content",
       [](MoveCenterTest& t, drive::BlobStore& from) {
         // Gone from the source: no round can bring it, and the catalog still uses it.
         from.remove("c/" + t.contents_.back() + "/0");
       },
       {"canUse own", "unmount", "mount"},
       pieceText,
       "managed"},
      {"the account switch is refused",
       [](MoveCenterTest& t, drive::BlobStore&) {
         t.refuseUse_ = drive::AccountRefusal(drive::AccountRefusal::Reason::other, "Not now.");
       },
       {"canUse own", "unmount", "use own", "mount"},
       "Not now.",
       "managed"},
      {"the key switch fails half way",
       [](MoveCenterTest& t, drive::BlobStore&) {
         t.secrets_->failOn("save", drive::DriveSecrets::s3Name(kDrive), 5);
       },
       {"canUse own", "unmount", "use own", "mount"},
       "",
       "own",
       true},
      {"the configuration is not saved",
       [](MoveCenterTest& t, drive::BlobStore&) { t.failConfig_ = true; },
       {"canUse own", "unmount", "use own", "updateConfig", "mount"},
       "The settings could not be saved.",
       "own"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeS3Server from("from"), to("to");
    // The drive starts in bucket "from" with its keys in the main item.
    secrets_ = std::make_shared<testing_support::TestSecretStore>();
    drive::DriveSecrets(*secrets_, kDrive).setMasterKey(key_);
    auto start = bucket(from);
    auto local = source();
    copyAll(local, start);
    config_.backend = bucketConfig(from);
    config_.save(stateDir());
    drive::DriveSecrets(*secrets_, kDrive).setS3Credentials(bucketKeys("FROMKEY"));
    account_ = drive::Account{};
    account_->storage = "managed";
    refuseCanUse_.reset();
    refuseUse_.reset();
    failConfig_ = false;
    mounted_ = true;
    calls_.clear();
    c.arrange(*this, start);
    DriveMoveRecord::remove(stateDir());
    makeCenter();
    center_->start(Kind::toOwn, bucketConfig(to), bucketKeys("TOKEY"), std::nullopt);
    ASSERT_TRUE(main_.runUntil([&] { return center_->record()->problem.has_value(); }));
    ASSERT_TRUE(runUntilAsleep());

    EXPECT_EQ(calls_, c.calls);
    if (!c.problem.empty()) {
      EXPECT_EQ(*center_->record()->problem, c.problem);
    }
    EXPECT_EQ(center_->waiting(), center_->record()->problem);
    EXPECT_EQ(center_->record()->phase, Phase::switching);
    EXPECT_TRUE(mounted_);
    EXPECT_EQ(drive::DriveConfig::load(stateDir()).backend,
              DriveConfig::Backend(bucketConfig(from)));
    EXPECT_EQ(slotKeys(*secrets_, "")->secretKey, "FROMKEY");
    EXPECT_EQ(slotKeys(*secrets_, "next")->secretKey, "TOKEY");
    if (c.oldKept)
      EXPECT_EQ(slotKeys(*secrets_, "old")->secretKey, "FROMKEY");
    else
      EXPECT_FALSE(slotKeys(*secrets_, "old"));
    EXPECT_EQ(account_->storage, c.accountAfter);
    center_.reset();
  }
}

// Failures wait 20, 40, 80, 160 and then 300 s on the centre's clock, with the problem shown.
TEST_F(MoveCenterTest, FailuresBackOffOnTheClock) {
  FakeS3Server s3;
  makeCenter();
  // The destination's keys never reach the slot: every round fails at once.
  center_->start(Kind::toOtherBucket, bucketConfig(s3), std::nullopt, std::nullopt);
  for (int failure = 1; failure <= 7; ++failure) {
    SCOPED_TRACE(failure);
    ASSERT_TRUE(runUntilAsleep());
    const int reads = configReads_;
    const auto delay = MoveCenter::retryDelay(failure);
    EXPECT_EQ(delay.count(), std::vector<int>({20, 40, 80, 160, 300, 300, 300})[failure - 1]);
    EXPECT_EQ(center_->waiting(), "The keys for the bucket being moved to are not in the keyring");
    clock_->advance(delay - std::chrono::seconds(1));
    main_.runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(configReads_, reads) << "no try before the delay";
    clock_->advance(std::chrono::seconds(1));
    ASSERT_TRUE(main_.runUntil([&] { return configReads_ > reads; }));
  }
  // Resume starts the sequence again from 20 s.
  ASSERT_TRUE(runUntilAsleep());
  center_->pause();
  EXPECT_TRUE(center_->record()->paused);
  drive::DriveSecrets(*secrets_, kDrive).setS3Credentials(bucketKeys(), "next");
  center_->resume();
  ASSERT_TRUE(runUntilPhase(Phase::done));
}

// A kill while copying: a new centre finds move.json and carries on from the saved phase.
TEST_F(MoveCenterTest, ANewCentreResumesTheSavedMoveAtLaunch) {
  FakeS3Server s3;
  s3.closePutGate("c/");
  makeCenter();
  center_->start(Kind::toOtherBucket, bucketConfig(s3), bucketKeys(), std::nullopt);
  std::atomic<bool> gated = false;
  std::thread watcher([&] { gated = s3.waitForGatedPuts(1); });
  EXPECT_TRUE(main_.runUntil([&] { return gated.load(); }));
  watcher.join();
  ASSERT_TRUE(gated) << center_->record()->problem.value_or("");
  center_.reset();  // joins the run: its requests end with the token
  s3.openPutGate();
  ASSERT_EQ(DriveMoveRecord::load(stateDir())->phase, Phase::copying);

  makeCenter();
  center_->resumeAtLaunch();
  EXPECT_FALSE(center_->sheetShown());
  ASSERT_TRUE(runUntilPhase(Phase::done));
  auto old = source();
  EXPECT_TRUE(driveObjects(old).empty());

  // A paused move is not resumed at launch.
  DriveMoveRecord paused = *DriveMoveRecord::load(stateDir());
  paused.phase = Phase::copying;
  paused.paused = true;
  paused.save(stateDir());
  makeCenter();
  center_->resumeAtLaunch();
  EXPECT_FALSE(center_->running());
}

// A real kill while copying: the process dies with requests in flight; a new centre reads
// move.json and finishes the move.
TEST_F(MoveCenterTest, AKilledMoveResumesFromMoveJson) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "ThreadSanitizer starts no thread in a child forked from several threads";
#endif
  // The keys go in before the fork: the child's keyring is a copy that dies with it.
  drive::DriveSecrets(*secrets_, kDrive).setS3Credentials(bucketKeys(), "next");
  // The child is forked while this process has one thread (a fork beside running threads can
  // inherit a lock one of them held); it learns the bucket's address through a pipe.
  int address[2];
  ASSERT_EQ(::pipe(address), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(address[1]);
    std::string config;
    char buffer[512];
    for (ssize_t got; (got = ::read(address[0], buffer, sizeof buffer)) > 0;) config.append(buffer, got);
    const auto newline = config.find('\n');
    if (newline == std::string::npos) ::_exit(2);
    makeCenter();
    center_->start(Kind::toOtherBucket,
                   drive::S3Config{config.substr(0, newline), "auto", config.substr(newline + 1), "",
                                   true},
                   std::nullopt, std::nullopt);
    main_.runUntil([] { return false; }, std::chrono::seconds(60));
    ::_exit(0);
  }
  ::close(address[0]);
  FakeS3Server s3;
  s3.closePutGate("c/");
  const std::string told = s3.address() + "\n" + s3.bucket();
  ASSERT_EQ(::write(address[1], told.data(), told.size()), static_cast<ssize_t>(told.size()));
  ::close(address[1]);
  EXPECT_TRUE(s3.waitForGatedPuts(1));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  s3.openPutGate();
  const auto saved = DriveMoveRecord::load(stateDir());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->phase, Phase::copying);

  makeCenter();
  center_->resumeAtLaunch();
  ASSERT_TRUE(runUntilPhase(Phase::done)) << center_->record()->problem.value_or("");
  auto old = source();
  EXPECT_TRUE(driveObjects(old).empty());
  EXPECT_EQ(config_.backend, DriveConfig::Backend(bucketConfig(s3)));
}

// Which failures count as offline, and which pause the move instead of retrying it.
TEST(MoveFailures, OfflineAndPausingFailuresAreTold) {
  using Kind = drive::HttpError::Kind;
  struct Case {
    std::exception_ptr error;
    bool offline;
    std::optional<std::string> pauses;  // the refusal's message
  };
  const auto http = [](Kind kind) { return std::make_exception_ptr(drive::HttpError(kind, 0, "")); };
  using Reason = drive::AccountRefusal::Reason;
  const std::vector<Case> cases = {
      {http(Kind::offline), true, std::nullopt},
      {http(Kind::timedOut), true, std::nullopt},
      {http(Kind::hostNotFound), true, std::nullopt},
      {http(Kind::cannotConnect), true, std::nullopt},
      {http(Kind::connectionLost), true, std::nullopt},
      {http(Kind::secureConnectionFailed), false, std::nullopt},
      {http(Kind::other), false, std::nullopt},
      {std::make_exception_ptr(drive::BlobError::http(503, "busy")), false, std::nullopt},
      {std::make_exception_ptr(drive::AccountRefusal(Reason::signedOut, "Signed out.")), false,
       "Signed out."},
      {std::make_exception_ptr(drive::AccountRefusal(Reason::denied, "No.")), false, "No."},
      {std::make_exception_ptr(drive::AccountRefusal(Reason::tooMany, "Later.")), false,
       std::nullopt},
      {std::make_exception_ptr(drive::BlobError::http(
           401, R"({"reason":"signed-out-remotely","message":"Signed out elsewhere."})")),
       false, "Signed out elsewhere."},
      {std::make_exception_ptr(drive::BlobError::http(401, "signed-out")), false,
       "Sign in again."},
      {std::make_exception_ptr(drive::BlobError::http(403, R"({"reason":"signed-out"})")), false,
       std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(MoveCenter::isOffline(cases[i].error), cases[i].offline);
    const std::exception_ptr refusal = MoveCenter::pausingRefusal(cases[i].error);
    EXPECT_EQ(refusal != nullptr, cases[i].pauses.has_value());
    if (refusal) {
      EXPECT_EQ(failureText([&] { std::rethrow_exception(refusal); }), *cases[i].pauses);
    }
  }
}

// No connection: the move waits with the offline words while its problem says what failed.
TEST_F(MoveCenterTest, AMoveWithoutAConnectionWaitsForOne) {
  makeCenter();
  // Nothing listens on port 1 of the loopback address.
  center_->start(Kind::toOtherBucket, drive::S3Config{"http://127.0.0.1:1", "auto", "b", "", true},
                 bucketKeys(), std::nullopt);
  ASSERT_TRUE(runUntilAsleep());
  EXPECT_EQ(center_->waiting(), "Waiting for a connection. It carries on by itself.");
  ASSERT_TRUE(center_->record()->problem);
  EXPECT_NE(*center_->record()->problem, *center_->waiting());
  EXPECT_EQ(DriveMoveRecord::load(stateDir())->problem, center_->record()->problem);
}

// A removal that stopped half way counts on from what earlier passes removed; a drive that
// was not mounted is neither unmounted nor mounted.
TEST_F(MoveCenterTest, AnInterruptedRemovalCountsOnAndAnUnmountedDriveStaysSo) {
  FakeS3Server s3;
  auto old = source();
  auto now = bucket(s3);
  copyAll(old, now);
  const std::size_t objects = driveObjects(old).size();
  config_.backend = bucketConfig(s3);
  drive::DriveSecrets(*secrets_, kDrive).setS3Credentials(bucketKeys());
  DriveMoveRecord record(Kind::toOtherBucket, DriveConfig::Local{"store"}, bucketConfig(s3),
                         std::nullopt, {});
  record.phase = Phase::removing;
  record.removed = 5;
  record.toRemove = 10;
  record.save(stateDir());
  mounted_ = false;
  makeCenter();
  center_->resumeAtLaunch();
  ASSERT_TRUE(runUntilPhase(Phase::done)) << center_->record()->problem.value_or("");
  EXPECT_EQ(center_->record()->removed, static_cast<std::int64_t>(5 + objects));
  EXPECT_EQ(center_->record()->toRemove, static_cast<std::int64_t>(5 + objects));
  EXPECT_TRUE(driveObjects(old).empty());
  EXPECT_TRUE(calls_.empty());

  // A whole move of a drive that is not mounted.
  FakeS3Server next("next");
  center_->start(Kind::toOtherBucket, bucketConfig(next), bucketKeys("NEXT"), std::nullopt);
  ASSERT_TRUE(runUntilPhase(Phase::done)) << center_->record()->problem.value_or("");
  EXPECT_EQ(calls_, (std::vector<std::string>{"updateConfig"}));
  EXPECT_FALSE(mounted_);
  EXPECT_EQ(slotKeys(*secrets_, "")->secretKey, "NEXT");
}

// An account that may use the account's storage takes a drive in a bucket along.
TEST_F(MoveCenterTest, AnAccountChangeStartsAMoveIntoTheAccountStorage) {
  FakeS3Server s3;
  config_.backend = bucketConfig(s3);
  makeCenter();
  drive::Account account;
  account.id = "account-1";
  account.storage = "managed";
  account.canUseManaged = true;
  center_->accountChanged(account);
  EXPECT_FALSE(center_->record()) << "not an account on its own storage";
  account.storage = "own";
  config_.backend = DriveConfig::Local{"store"};
  center_->accountChanged(account);
  EXPECT_FALSE(center_->record()) << "not a drive in a bucket";
  config_.backend = bucketConfig(s3);
  account.quotaBytes = 0;
  center_->accountChanged(account);
  ASSERT_TRUE(center_->record());
  EXPECT_EQ(center_->record()->kind, Kind::toManaged);
  EXPECT_EQ(center_->record()->to,
            DriveConfig::Backend(drive::AccountStorageConfig{"https://brevanto.example", "account-1"}));
  EXPECT_FALSE(center_->record()->quotaBytes);
  EXPECT_TRUE(center_->sheetShown());
  center_->pause();
}

// Mend: a switch waits while another computer published to the old store after this one.
TEST_F(MoveCenterTest, AnotherComputerStillPublishingHoldsTheSwitch) {
  FakeS3Server s3;
  auto old = source();
  addPublisher(old, 30);
  makeCenter();
  center_->start(Kind::toOtherBucket, bucketConfig(s3), bucketKeys(), std::nullopt);
  ASSERT_TRUE(main_.runUntil([&] { return center_->record()->problem.has_value(); }));
  EXPECT_EQ(*center_->record()->problem,
            "Another computer (\u201cLaptop\u201d) saved changes to the drive after this one "
            "did, so it may still use the old storage. The move switches over once this "
            "computer's changes are the newest.");
  EXPECT_EQ(center_->record()->phase, Phase::switching);
  EXPECT_TRUE(calls_.empty()) << "the drive never left the file manager";
  EXPECT_EQ(drive::DriveConfig::load(stateDir()).backend, DriveConfig::Backend(DriveConfig::Local{"store"}));
  EXPECT_FALSE(driveObjects(old).empty());
}

// Mend: only a missing "next" item counts as keys already moved; a keychain that cannot be
// read fails the step instead of opening the destination with the source's keys.
TEST_F(MoveCenterTest, KeysCountAsMovedOnlyWhenTheNextItemIsMissing) {
  FakeS3Server s3;
  DriveMoveRecord record(Kind::toOtherBucket, DriveConfig::Local{"store"}, bucketConfig(s3),
                         std::nullopt, {});
  EXPECT_TRUE(MoveCenter::keysAlreadyMoved(record, kDrive, *secrets_));
  drive::DriveSecrets(*secrets_, kDrive).setS3Credentials(bucketKeys(), "next");
  EXPECT_FALSE(MoveCenter::keysAlreadyMoved(record, kDrive, *secrets_));
  secrets_->failOn("read", drive::DriveSecrets::s3Name(kDrive, "next"), 36);
  EXPECT_THROW(MoveCenter::keysAlreadyMoved(record, kDrive, *secrets_), drive::SecretError);
  DriveMoveRecord toAccount(Kind::toManaged, DriveConfig::Local{"store"},
                            drive::AccountStorageConfig{"https://x", "a"}, std::nullopt, {});
  EXPECT_FALSE(MoveCenter::keysAlreadyMoved(toAccount, kDrive, *secrets_));
}

// Following another computer's move: the head must open with this drive's key; a failed save
// puts the keys of the bucket in use back.
TEST_F(MoveCenterTest, FollowingChecksTheHeadAndKeepsTheKeysOnAFailedSave) {
  FakeS3Server mine("mine"), other("other"), empty("empty");
  auto minesStore = bucket(mine);
  auto local = source();
  copyAll(local, minesStore);
  // A drive of somebody else in "other": its head opens with another key only.
  {
    const drive::MasterKey otherKey = drive::MasterKey::generate();
    drive::KeyHierarchy keys(otherKey);
    drive::KeyHierarchy own(key_);
    auto bucketStore = bucket(other);
    bucketStore.put("catalog/head", keys.sealHead(own.openHead(minesStore.get("catalog/head"))));
  }
  config_.backend = bucketConfig(empty);
  config_.save(stateDir());
  drive::DriveSecrets(*secrets_, kDrive).setS3Credentials(bucketKeys("INUSE"));
  makeCenter();
  const DriveConfig before = config_;

  struct Case {
    const char* name;
    FakeS3Server* server;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {"no head", &empty,
            "Your drive is not in that storage. Check the bucket and its folder."},
           {"another drive's head", &other, "Your drive is not in that storage."}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failureText([&] {
                center_->follow(bucketConfig(*c.server), bucketKeys("NEW"), std::nullopt);
              }),
              c.text);
    EXPECT_EQ(config_, before);
    EXPECT_EQ(slotKeys(*secrets_, "")->secretKey, "INUSE");
    EXPECT_TRUE(calls_.empty());
  }

  failConfig_ = true;
  EXPECT_EQ(failureText([&] {
              center_->follow(bucketConfig(mine), bucketKeys("NEW"), std::nullopt);
            }),
            "The settings could not be saved.");
  EXPECT_EQ(slotKeys(*secrets_, "")->secretKey, "INUSE");
  EXPECT_EQ(calls_, (std::vector<std::string>{"unmount", "updateConfig", "mount"}));
  EXPECT_EQ(config_, before);

  failConfig_ = false;
  calls_.clear();
  center_->follow(bucketConfig(mine), bucketKeys("NEW"), std::nullopt);
  EXPECT_EQ(slotKeys(*secrets_, "")->secretKey, "NEW");
  EXPECT_EQ(config_.backend, DriveConfig::Backend(bucketConfig(mine)));
  EXPECT_EQ(config_.quotaBytes, 1ull << 40);
  EXPECT_FALSE(fs::exists(stateDir() / "move.json"));
}

// The check restores the catalog into a private folder of the cache, always removed, and
// names the first content without a piece unless it is exempt.
TEST_F(MoveCenterTest, TheMoveCheckFindsAMissingContentAndLeavesNoFolder) {
  auto store = source();
  EXPECT_NO_THROW(MoveCenter::checkNewStore(store, kDrive, {}, *secrets_, cacheDir()));
  store.remove("c/" + contents_[0] + "/0");
  try {
    MoveCenter::checkNewStore(store, kDrive, {}, *secrets_, cacheDir());
    ADD_FAILURE() << "the check passed";
  } catch (const drive::StoreMove::Problem& problem) {
    EXPECT_EQ(problem, drive::StoreMove::Problem::missing("c/" + contents_[0] + "/"));
  }
  EXPECT_NO_THROW(MoveCenter::checkNewStore(store, kDrive, {contents_[0]}, *secrets_, cacheDir()));
  EXPECT_TRUE(fs::is_empty(cacheDir()));

  // The same drive in a bucket whose chunks list for ever: the check ends with the listing's
  // error, after the catalog was restored from it.
  FakeS3Server s3;
  for (const drive::BlobInfo& object : store.list(""))
    s3.putObject(object.key, drive::stringOf(store.get(object.key)));
  s3.setPageSize(100);
  s3.setTokens(FakeS3Server::Tokens::endless);
  s3.setBrokenUnder("c/");
  const drive::detail::LoweredListingBounds lowered({20, drive::kMaxListingBytes});
  drive::S3Store endless({s3.address(), "us-east-1", s3.bucket(), "", true},
                         {FakeS3Server::accessKey, drive::SecretString(FakeS3Server::secretKey)});
  try {
    MoveCenter::checkNewStore(endless, kDrive, {}, *secrets_, cacheDir());
    ADD_FAILURE() << "the check passed";
  } catch (const drive::BlobError& error) {
    EXPECT_EQ(error,
              drive::BlobError::invalidResponse("the bucket listing did not end after 20 pages"));
  }
  EXPECT_TRUE(fs::is_empty(cacheDir()));
  EXPECT_TRUE(MoveCenter::pendingUploadContentIDs(fs::path(home_.path()) / "nothing").empty());
}

// The centre's bookkeeping: refusals of start, unforced saves at most every 3 s, an account
// that the drive does not fit.
TEST_F(MoveCenterTest, StartRefusesAndSavesAreSpaced) {
  FakeS3Server s3;
  makeCenter();
  hasDrive_ = false;
  EXPECT_EQ(failureText([&] { center_->start(Kind::toOwn, bucketConfig(s3), bucketKeys(), {}); }),
            "No drive is set up on this computer.");
  EXPECT_FALSE(slotKeys(*secrets_, "next"));
  hasDrive_ = true;

  DriveMoveRecord record(Kind::toOwn, config_.backend, bucketConfig(s3), std::nullopt, {});
  record.paused = true;
  center_->save(record, true);
  EXPECT_EQ(failureText([&] { center_->start(Kind::toOwn, bucketConfig(s3), bucketKeys(), {}); }),
            "The drive is being moved already.");
  record.doneBytes = 10;
  center_->save(record, false);
  EXPECT_EQ(DriveMoveRecord::load(stateDir())->doneBytes, 0u);
  EXPECT_EQ(center_->record()->doneBytes, 10u);
  clock_->advance(std::chrono::seconds(4));
  record.doneBytes = 20;
  center_->save(record, false);
  EXPECT_EQ(DriveMoveRecord::load(stateDir())->doneBytes, 20u);

  center_->dismiss();
  EXPECT_TRUE(center_->record()) << "only a finished move is dismissed";
  record.phase = Phase::done;
  center_->save(record, true);

  config_.backend = bucketConfig(s3);
  status_.usedBytes = 1'200'000'000'000;
  drive::Account account;
  account.id = "account-1";
  account.storage = "own";
  account.canUseManaged = true;
  account.quotaBytes = 1'000'000'000'000;
  center_->accountChanged(account);
  EXPECT_EQ(center_->blocked(),
            "Your drive holds 1.2 TB, more than your 1 TB plan. Choose a bigger plan to move it "
            "into Brevanto Storage.");
  EXPECT_EQ(center_->record()->phase, Phase::done);
}

}  // namespace
}  // namespace move_center_test
