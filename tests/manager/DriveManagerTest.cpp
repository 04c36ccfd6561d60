// The drive manager over fake processes and a fake mount table: where the drive mounts, how
// mounts and unmounts end, setting up, forgetting, the status poll and the settings.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <atomic>
#include <thread>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/manager/MountTable.h"
#include "DriveCore/account/Account.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/config/DriveConfig.h"
#include "DriveCore/engine/Drive.h"
#include "DriveCore/platform/ManualClock.h"
#include "manager/ToolAnswerPrinting.h"
#include "support/TempDir.h"
#include "support/TestSecretStore.h"

namespace {

namespace fs = std::filesystem;
using brevanto::CommandResult;
using brevanto::DriveManager;
using brevanto::ToolAnswer;
using testing_support::TempDir;
using testing_support::TestSecretStore;

// A folder counts as mounted exactly while its path is in the set, so a test must insert the path
// the manager itself would build. The set is shared with the manager, and a change shows at its
// next look.
class FakeMounts : public brevanto::MountTable {
 public:
  bool isDriveMounted(const fs::path& folder) override { return mounted.count(folder) != 0; }
  std::set<fs::path> mounted;
};

// Stands in for running programs. A call is recorded before it is answered, with the program's
// path first and its arguments after it, so call[0] names the program and call.back() is the last
// argument. With no answer set, a run reports status 0 and empty output and mounts nothing.
class FakeProcesses : public brevanto::Processes {
 public:
  CommandResult run(const std::string& path, const std::vector<std::string>& arguments) override {
    std::vector<std::string> call{path};
    call.insert(call.end(), arguments.begin(), arguments.end());
    calls.push_back(call);
    return answer ? answer(call) : CommandResult{0, ""};
  }
  std::vector<std::vector<std::string>> calls;
  std::function<CommandResult(const std::vector<std::string>&)> answer;
};

// The print hook is given as the address of a plain function, which carries no reference to the
// fixture, so the lines land in this file-wide list. The fixture's constructor empties it, or one
// test would see the lines of the test before.
std::vector<std::string> printed;
void record(const std::string& line) { printed.push_back(line); }

class DriveManagerTest : public testing::Test {
 protected:
  DriveManagerTest() { printed.clear(); }

  // Builds a new manager over the same home folder, secrets, processes, mounts and clock. A second
  // call therefore acts like a restart: it finds what an earlier manager left on disk, but holds
  // nothing that manager had in memory.
  std::unique_ptr<DriveManager> makeManager() {
    brevanto::DriveManagerEnvironment environment(drive::Places(home_.path()));
    environment.secrets = secrets_;
    environment.processes = processes_;
    environment.mounts = mounts_;
    environment.clock = clock_;
    environment.mountProgram = "/opt/mountelle";
    environment.print = &record;
    // With no wait, a state directory whose lock is held gives its refusal at once, which keeps
    // the tests that hold the lock quick.
    environment.stateLockWait = std::chrono::milliseconds(0);
    return std::make_unique<DriveManager>(std::move(environment));
  }
  // A drive in a local folder, recorded as set up.
  std::unique_ptr<DriveManager> managerWithDrive(const std::string& name = "Work") {
    // The two empty values are the bucket credentials and the quota. Leaving out the quota gives
    // the drive the default one, which the set-up test checks.
    auto manager = makeManager();
    manager->setUpDrive(name, drive::DriveConfig::Local{"store"}, std::nullopt, std::nullopt);
    return manager;
  }
  fs::path home() const { return home_.path(); }
  fs::path stateDir() const { return drive::Places(home_.path()).stateDir(); }
  // Puts a status where the mount program would leave it. The stream is a temporary, so the file
  // is flushed and closed when its statement ends and a refresh right after reads it whole.
  void writeStatus(const drive::DriveStatus& status) {
    fs::create_directories(stateDir());
    std::ofstream(stateDir() / "status.json") << status.encode();
  }
  // The mount program mounts at the folder it is given.
  void mountProgramMounts() {
    // The mount command is program, state directory, folder, so the folder is call[2]. A command
    // for another program is taken for an unmount, whose last argument is the folder. This
    // replaces whatever answer the test had set before.
    processes_->answer = [this](const std::vector<std::string>& call) {
      if (call[0] == "/opt/mountelle") mounts_->mounted.insert(call[2]);
      if (call[0] != "/opt/mountelle") mounts_->mounted.erase(call.back());
      return CommandResult{0, ""};
    };
  }

  TempDir home_;
  // These are held by shared pointer so that a test can go on changing and reading the same
  // objects it handed to a manager.
  std::shared_ptr<TestSecretStore> secrets_ = std::make_shared<TestSecretStore>();
  std::shared_ptr<FakeProcesses> processes_ = std::make_shared<FakeProcesses>();
  std::shared_ptr<FakeMounts> mounts_ = std::make_shared<FakeMounts>();
  std::shared_ptr<drive::ManualClock> clock_ = std::make_shared<drive::ManualClock>();
};

// The candidates are the drive's name with " Drive", then the same with 2 and with 3. A folder
// with files in it is passed over. When the third is full as well it is still the answer, and the
// refusal comes from mountDrive.
TEST_F(DriveManagerTest, MountPointTakesTheFirstFreeOfThreeNames) {
  auto manager = managerWithDrive("Work");
  EXPECT_EQ(manager->mountPoint(), home() / "Work Drive");
  fs::create_directory(home() / "Work Drive");
  std::ofstream(home() / "Work Drive" / "notes.txt") << "x";
  EXPECT_EQ(manager->mountPoint(), home() / "Work Drive 2");
  fs::create_directory(home() / "Work Drive 2");
  // A lone .DS_Store does not count as content, so the second name stays free until the file "b"
  // is written.
  std::ofstream(home() / "Work Drive 2" / ".DS_Store") << "x";
  EXPECT_EQ(manager->mountPoint(), home() / "Work Drive 2");
  std::ofstream(home() / "Work Drive 2" / "b") << "x";
  fs::create_directory(home() / "Work Drive 3");
  std::ofstream(home() / "Work Drive 3" / "c") << "x";
  EXPECT_EQ(manager->mountPoint(), home() / "Work Drive 3");
  EXPECT_FALSE(manager->mountDrive());
  EXPECT_EQ(manager->message(), (home() / "Work Drive 3").string() +
                                    " already has files in it, so the drive was not put there.");
  // The refusal comes before the mount program is started, so nothing is mounted over somebody's
  // files.
  EXPECT_TRUE(processes_->calls.empty());

  // A volume already mounted at the plain name is found and reused.
  mounts_->mounted.insert(home() / "Work");
  EXPECT_EQ(manager->mountPoint(), home() / "Work");
}

// The ending is matched without regard to case: "My drive" is left alone and does not become "My
// drive Drive".
TEST_F(DriveManagerTest, NamesEndingInDriveAreUsedAsTheyAre) {
  auto manager = managerWithDrive("My drive");
  EXPECT_EQ(manager->mountPoint(), home() / "My drive");
}

TEST_F(DriveManagerTest, MountRunsTheMountProgramAndReportsWhereItFailed) {
  auto manager = managerWithDrive();
  mountProgramMounts();
  ASSERT_TRUE(manager->mountDrive());
  EXPECT_TRUE(manager->mounted());
  ASSERT_EQ(processes_->calls.size(), 1u);
  // The order of the arguments matters: the state directory comes first and the folder to mount at
  // second.
  EXPECT_EQ(processes_->calls[0], (std::vector<std::string>{"/opt/mountelle", stateDir().string(),
                                                            (home() / "Work Drive").string()}));
  // Already mounted: no command, busy untouched.
  EXPECT_TRUE(manager->mountDrive());
  EXPECT_EQ(processes_->calls.size(), 1u);

  // Unmounting as a user goes through fusermount3 and removes the empty folder.
  ASSERT_TRUE(manager->unmount());
  EXPECT_FALSE(fs::exists(home() / "Work Drive"));
}

// The exit status alone does not decide. After the run the mount table is asked, and a status of 0
// with nothing mounted is handled as a failure, with a message for the user and a line in the log.
TEST_F(DriveManagerTest, ASuccessWithoutAMountIsAFailureWithAMessage) {
  auto manager = managerWithDrive();
  processes_->answer = [](const auto&) { return CommandResult{0, ""}; };
  EXPECT_FALSE(manager->mountDrive());
  EXPECT_TRUE(manager->mountFailed());
  EXPECT_FALSE(manager->needsApproval());
  ASSERT_TRUE(manager->message());
  EXPECT_NE(manager->message()->find("Your drive didn\u2019t start this time."), std::string::npos);
  ASSERT_EQ(printed.size(), 1u);
  // Calling rfind with position 0 can match only at the start, so this is a test for a prefix. The
  // number in brackets is the program's exit status.
  EXPECT_EQ(printed[0].rfind("mount failed (0): the mount program reported success, but", 0), 0u);
  EXPECT_FALSE(fs::exists(home() / "Work Drive"));  // the empty folder is removed again
  EXPECT_FALSE(manager->busy());
}

// The reverse of the test above: the program reports 1, but the mount table lists the folder, so
// the mount counts as done and nothing is logged.
TEST_F(DriveManagerTest, AFailedStatusWithAMountInPlaceIsASuccess) {
  auto manager = managerWithDrive();
  processes_->answer = [this](const std::vector<std::string>& call) {
    mounts_->mounted.insert(call[2]);
    return CommandResult{1, "fuse: warning"};
  };
  EXPECT_TRUE(manager->mountDrive());
  EXPECT_TRUE(printed.empty());
}

// The program's output goes two ways. The log line keeps its text with the line break turned into
// " | ", so one failure stays one line, while the user gets a sentence picked by what the output
// says.
TEST_F(DriveManagerTest, MountOutputDecidesTheSentenceAndLinesAreJoined) {
  auto manager = managerWithDrive();
  processes_->answer = [](const auto&) {
    return CommandResult{1, "mountelle: cannot mount\nDevice or resource busy"};
  };
  EXPECT_FALSE(manager->mountDrive());
  EXPECT_EQ(printed.at(0), "mount failed (1): mountelle: cannot mount | Device or resource busy");
  EXPECT_EQ(manager->message()->rfind("The system is still holding on to your drive", 0), 0u);
}

TEST_F(DriveManagerTest, NoDriveNoMount) {
  auto manager = makeManager();
  EXPECT_FALSE(manager->mountDrive());
  // With no drive there is no volume name to build on, so a fixed default name is used.
  EXPECT_EQ(manager->mountPoint(), home() / "Brevanto Drive");
  EXPECT_TRUE(processes_->calls.empty());
}

TEST_F(DriveManagerTest, UnmountThatFailsWhileMountedSaysTheDriveIsInUse) {
  auto manager = managerWithDrive();
  mounts_->mounted.insert(home() / "Work Drive");
  // The mount program did not run in this test, so the folder it would have been given has to be
  // made by hand.
  fs::create_directory(home() / "Work Drive");
  processes_->answer = [](const auto&) { return CommandResult{1, "busy\nreally"}; };
  EXPECT_FALSE(manager->unmount());
  EXPECT_EQ(manager->message(),
            "Your drive is in use, so it wasn\u2019t ejected. Close files and apps that use it, "
            "then try again.");
  EXPECT_EQ(printed.at(0), "unmount failed: busy | really");

  // The same failure with the volume gone counts as done.
  mounts_->mounted.clear();
  // The program still answers with status 1. What differs is the mount table, which no longer
  // lists the folder, and that is enough for success and for removing the empty folder.
  EXPECT_TRUE(manager->unmount());
  EXPECT_FALSE(fs::exists(home() / "Work Drive"));
}

// A document the app's own index has open keeps the mount busy: the eject waits for that read
// to end, and no read of the drive begins until the unmount program has run.
TEST_F(DriveManagerTest, AnEjectWaitsForTheAppsOwnReadOfTheDriveAndHoldsOffNewOnes) {
  auto manager = managerWithDrive();
  const fs::path point = home() / "Work Drive";
  mounts_->mounted.insert(point);
  fs::create_directory(point);
  std::atomic<bool> reading = false, released = false;
  // Plays the index on a thread of its own. Its hold lasts until the lambda ends, so it covers the
  // whole probing loop, and the eject has to wait for this thread rather than for a probe.
  std::thread index([&] {
    auto hold = manager->use().enter();
    EXPECT_TRUE(hold) << "a drive that no eject closes let no read in";
    reading = true;
    // The read goes on until the eject has begun: a look in meanwhile still gets in.
    while (auto probe = manager->use().enter()) {
      // The probe is given back before yielding, so that it does not keep the drive in use while
      // the thread stands aside.
      probe.reset();
      std::this_thread::yield();
    }
    // Set while the hold is still in place, since the hold is given back when the lambda returns.
    // An unmount that really waited for the hold must therefore find this flag true.
    released = true;
  });
  while (!reading) std::this_thread::yield();
  // Starts as true so that the check at the end fails if the unmount program did not run at all.
  bool readDuringUnmount = true;
  processes_->answer = [&](const std::vector<std::string>& call) {
    readDuringUnmount = manager->use().enter().has_value();
    EXPECT_TRUE(released) << "the unmount ran while the index had a file of the drive open";
    mounts_->mounted.erase(call.back());
    return CommandResult{0, ""};
  };
  const auto job = manager->beginUnmount();
  ASSERT_TRUE(job);
  const CommandResult result = DriveManager::runUnmountJob(*job);
  index.join();
  EXPECT_TRUE(manager->finishUnmount(*job, result)) << manager->message().value_or("");
  EXPECT_FALSE(readDuringUnmount);
  // Finishing the eject opens the drive's reads again. Otherwise the next mount would find the
  // index locked out.
  EXPECT_TRUE(manager->use().enter()) << "the drive's reads stayed closed after the eject";
}

// One manager goes through both rounds, so the second also shows that the message from the first
// eject does not linger.
TEST_F(DriveManagerTest, AnEjectThatLeftChangesUnpublishedSaysSoAndOneThatDidNotSaysNothing) {
  auto manager = managerWithDrive();
  for (const bool unpublished : {true, false}) {
    SCOPED_TRACE(unpublished ? "unpublished" : "published");
    // Set again in each round, because the answer below replaces it with one that takes the mount
    // away, and the second mount would then fail.
    mountProgramMounts();
    ASSERT_TRUE(manager->mountDrive());
    // The mount program's last status, written as it ends.
    processes_->answer = [&](const std::vector<std::string>& call) {
      drive::DriveStatus last;
      if (unpublished) last.unpublished = true;
      // The status is written before the mount goes, so it is in place when the command returns.
      // The test does not call refreshStatus: the unmount reads this last status by itself.
      writeStatus(last);
      mounts_->mounted.erase(call.back());
      return CommandResult{0, ""};
    };
    ASSERT_TRUE(manager->unmount()) << "the eject itself succeeded";
    if (unpublished) {
      EXPECT_EQ(manager->message(),
                "Your drive was ejected before its latest changes reached your other computers. "
                "They will get them once the drive is mounted again on this computer.");
    } else {
      EXPECT_EQ(manager->message(), std::nullopt);
    }
  }
}

// An eject is split so that the slow command can run off the main thread. beginUnmount marks the
// manager busy and hands out a job, the static runUnmountJob works from that job alone, and
// finishUnmount takes the result, clears busy and tidies up the folder.
TEST_F(DriveManagerTest, EjectingInThreePartsRunsTheProgramWhereItIsAsked) {
  auto manager = managerWithDrive();
  mountProgramMounts();
  ASSERT_TRUE(manager->mountDrive());
  const auto job = manager->beginUnmount();
  ASSERT_TRUE(job);
  EXPECT_TRUE(manager->busy());
  EXPECT_FALSE(manager->beginUnmount());  // one at a time
  std::thread::id ranOn;
  processes_->answer = [&](const std::vector<std::string>& call) {
    ranOn = std::this_thread::get_id();
    mounts_->mounted.erase(call.back());
    return CommandResult{0, ""};
  };
  CommandResult result;
  // The worker writes result and ranOn, and the test reads them after the join, so neither needs a
  // lock.
  std::thread worker([&] { result = DriveManager::runUnmountJob(*job); });
  worker.join();
  EXPECT_NE(ranOn, std::this_thread::get_id());
  EXPECT_TRUE(manager->busy());  // until the main thread takes the outcome
  EXPECT_TRUE(manager->finishUnmount(*job, result));
  EXPECT_FALSE(manager->busy());
  EXPECT_FALSE(manager->mounted());
  EXPECT_FALSE(fs::exists(home() / "Work Drive"));
}

TEST_F(DriveManagerTest, SetUpRecordsTheDriveOnceWithItsKey) {
  auto manager = makeManager();
  const std::string code =
      manager->setUpDrive("Work", drive::DriveConfig::Local{"store"}, std::nullopt, std::nullopt);
  ASSERT_TRUE(manager->config());
  // With no quota given the drive gets 2^40 bytes, which is 1 TiB.
  EXPECT_EQ(manager->config()->quotaBytes, 1099511627776ULL);
  // The default is 2^31 bytes, or 2 GiB, the same 2 that cacheBudgetGB reports for a new drive.
  EXPECT_EQ(manager->config()->cacheBudgetBytes, 2147483648ULL);
  // The recovery code is not shown just once: the manager can give the same code again later.
  EXPECT_EQ(manager->recoveryCode(), code);
  EXPECT_EQ(drive::DriveConfig::load(stateDir()), *manager->config());
  // Counted before the second attempt, so that a refused set-up which had already stored a key
  // would show up as a larger count.
  const auto items = secrets_->items().size();
  try {
    manager->setUpDrive("Other", drive::DriveConfig::Local{"s"}, std::nullopt, 5);
    FAIL();
  } catch (const drive::DriveError& error) {
    EXPECT_EQ(error, drive::DriveError(EEXIST, "A drive is already set up"));
  }
  EXPECT_EQ(secrets_->items().size(), items);
  // A fresh manager finds the drive again.
  EXPECT_EQ(makeManager()->config(), manager->config());
}

// A volume name becomes the name of a folder, so it has to be a single path component. Refusal
// must come before anything is stored, hence the checks that there is neither a drive nor a secret
// afterwards.
TEST_F(DriveManagerTest, VolumeNamesThatAreNotOneFolderAreRefused) {
  for (const std::string& name :
       std::vector<std::string>{"", ".", "..", "a/b", std::string("a\0b", 3)}) {
    auto manager = makeManager();
    EXPECT_ANY_THROW(
        manager->setUpDrive(name, drive::DriveConfig::Local{"s"}, std::nullopt, std::nullopt))
        << name;
    EXPECT_FALSE(manager->hasDrive());
    EXPECT_TRUE(secrets_->items().empty());
  }
}

TEST_F(DriveManagerTest, UpdateConfigRefusesAnotherDrive) {
  auto manager = managerWithDrive();
  drive::DriveConfig other("11111111-2222-3333-4444-555555555555", "X",
                           drive::DriveConfig::Local{"s"}, 1, 1);
  // The saved settings are compared as text before and after, so a change to any encoded setting
  // would be noticed, not just one to the name or quota.
  const std::string before = drive::DriveConfig::load(stateDir()).encoded();
  try {
    manager->updateConfig(other);
    FAIL();
  } catch (const drive::DriveError& error) {
    EXPECT_EQ(error, drive::DriveError(EINVAL, "That is not this drive's settings"));
  }
  EXPECT_EQ(drive::DriveConfig::load(stateDir()).encoded(), before);
}

TEST_F(DriveManagerTest, FollowAccountKeepsOnlyItsOwnStorageDriveAtTheAccountsQuota) {
  auto manager = makeManager();
  manager->setUpDrive("Work", drive::AccountStorageConfig{"https://example.invalid", "acct"},
                      std::nullopt, 5);
  auto account = [](const std::string& id, std::int64_t quota) {
    drive::Account result;
    result.id = id;
    result.quotaBytes = quota;
    return result;
  };
  // Four reasons to leave the quota at 5: the account is another one, its quota is zero, its quota
  // is negative, or the quota is already the same.
  for (const drive::Account& unchanged :
       {account("other", 100), account("acct", 0), account("acct", -1), account("acct", 5)}) {
    manager->followAccount(unchanged);
    EXPECT_EQ(manager->config()->quotaBytes, 5u) << unchanged.id << unchanged.quotaBytes;
  }
  manager->followAccount(account("acct", 200));
  EXPECT_EQ(manager->config()->quotaBytes, 200u);
  // The new quota must reach the saved settings too, or a restart would bring back the old one.
  EXPECT_EQ(drive::DriveConfig::load(stateDir()).quotaBytes, 200u);

  // A drive in a local folder or a bucket keeps the quota it was given.
  fs::remove_all(stateDir());
  // The state directory was cleared first because setUpDrive refuses while a drive is recorded
  // there.
  auto local = managerWithDrive("Other");
  local->followAccount(account("acct", 300));
  EXPECT_EQ(local->config()->quotaBytes, 1099511627776u);
}

TEST_F(DriveManagerTest, ForgetTestDriveRefusesBucketsAndDrivesWithItems) {
  {
    // A drive in a bucket is refused on its kind of storage alone, before a mount is tried to
    // count its items.
    auto manager = makeManager();
    manager->setUpDrive("B", drive::S3Config{"http://127.0.0.1:1", "r", "b", "", true},
                        drive::S3Credentials{"a", drive::SecretString("s")}, std::nullopt);
    EXPECT_EQ(manager->forgetTestDrive(),
              ToolAnswer::notDone("refused: this drive stores its data in a bucket"));
    EXPECT_TRUE(processes_->calls.empty());
    fs::remove_all(stateDir());
    // The bucket drive's secrets would otherwise still be in the store, and the check at the end
    // that it is empty would fail.
    secrets_ = std::make_shared<TestSecretStore>();
  }
  auto manager = managerWithDrive();
  // Mounted, with a visible name and a hidden one.
  mountProgramMounts();
  // The earlier answer is copied into the lambda before the lambda takes its place. Calling
  // processes_->answer from inside would call this lambda again without end.
  processes_->answer = [this, inner = processes_->answer](const std::vector<std::string>& call) {
    auto result = inner(call);
    if (call[0] == "/opt/mountelle") {
      // The manager has already made the folder when the mount program runs, so the files can be
      // written straight into it.
      std::ofstream(fs::path(call[2]) / "a.txt") << "x";
      std::ofstream(fs::path(call[2]) / ".hidden") << "x";
    }
    return result;
  };
  // One item and not two, because hidden names are left out of the count.
  EXPECT_EQ(manager->forgetTestDrive(),
            ToolAnswer::notDone("refused: the drive still has 1 item(s) in it"));
  EXPECT_TRUE(manager->hasDrive());
  // The refused drive stays mounted, so removing the file here lasts. A second mount would write
  // a.txt again and the next count would be 2.
  fs::remove(home() / "Work Drive" / "a.txt");
  // The trash folder counts only with something in it.
  fs::create_directories(home() / "Work Drive" / "Recently Deleted");
  std::ofstream(home() / "Work Drive" / "Recently Deleted" / "old.txt") << "x";
  EXPECT_EQ(manager->forgetTestDrive(),
            ToolAnswer::notDone("refused: the drive still has 1 item(s) in it"));
  fs::remove(home() / "Work Drive" / "Recently Deleted" / "old.txt");
  // The hidden file and the empty trash folder are still there, and neither stands in the way.
  EXPECT_EQ(manager->forgetTestDrive(), ToolAnswer::done("test drive removed"));
  EXPECT_FALSE(fs::exists(stateDir()));
  EXPECT_TRUE(secrets_->items().empty());
  EXPECT_FALSE(manager->hasDrive());
}

// With the mount program failing, the manager cannot look into the drive and falls back on the
// item count in the last status. A missing or unreadable status means unknown, not zero, since
// removing the key of a drive that still has items would lose them.
TEST_F(DriveManagerTest, AnUnmountableTestDriveGoesOnlyWhenItsCountIsKnownToBeZero) {
  auto manager = managerWithDrive();
  processes_->answer = [](const auto&) { return CommandResult{1, "no"}; };
  // No status yet, or one that cannot be read: the count is unknown, so the key stays.
  EXPECT_EQ(manager->forgetTestDrive(),
            ToolAnswer::notDone("refused: the drive's items could not be counted"));
  // The text is cut off in the middle, like a file caught half written, so it does not decode.
  std::ofstream(stateDir() / "status.json") << "{\"itemCount\": ";
  manager->refreshStatus();
  EXPECT_EQ(manager->forgetTestDrive(),
            ToolAnswer::notDone("refused: the drive's items could not be counted"));
  EXPECT_FALSE(secrets_->items().empty());

  drive::DriveStatus status;
  status.itemCount = 3;
  writeStatus(status);
  manager->refreshStatus();
  EXPECT_EQ(manager->forgetTestDrive(), ToolAnswer::notDone("refused: the drive is not empty"));

  status.itemCount = 0;
  writeStatus(status);
  manager->refreshStatus();
  // A "store" folder inside the state directory does not hold up the removal once the count is
  // known to be 0.
  fs::create_directories(stateDir() / "store");
  EXPECT_EQ(manager->forgetTestDrive(), ToolAnswer::done("test drive removed"));
  EXPECT_TRUE(secrets_->items().empty());
}

TEST_F(DriveManagerTest, NothingIsRemovedWhileAMountProgramHoldsTheStateDirectory) {
  auto manager = makeManager();
  manager->setUpDrive("Work", drive::AccountStorageConfig{"https://example.invalid", "acct"},
                      std::nullopt, 5);
  // What the mount program holds until its last flush is done.
  const int held = ::open(stateDir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A flock belongs to the open file description, not to the process, so the manager's own attempt
  // on the same directory conflicts with this one even inside one test program.
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  manager->forgetAfterRemoteSignOut();
  EXPECT_TRUE(manager->hasDrive());
  EXPECT_FALSE(secrets_->items().empty());
  ::close(held);
  // Closing the descriptor gave up the lock, and nothing else has changed since the refused
  // attempt.
  manager->forgetAfterRemoteSignOut();
  EXPECT_FALSE(manager->hasDrive());
  EXPECT_TRUE(secrets_->items().empty());
}

TEST_F(DriveManagerTest, ForgetTestDriveWaitsForTheMountProgramToLetGo) {
  auto manager = managerWithDrive();
  drive::DriveStatus status;
  // The default status has an item count of 0, so the count is not what refuses the removal below.
  writeStatus(status);
  manager->refreshStatus();
  // The program fails and the fake mount table is empty, so by the table the drive is not mounted.
  // The held lock is the one sign that a mount program is still at work.
  processes_->answer = [](const auto&) { return CommandResult{1, "already mounted"}; };
  const int held = ::open(stateDir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(manager->forgetTestDrive(),
            ToolAnswer::notDone("refused: the drive could not be ejected"));
  EXPECT_TRUE(fs::exists(stateDir() / "config.json"));
  EXPECT_FALSE(secrets_->items().empty());
  ::close(held);
  EXPECT_EQ(manager->forgetTestDrive(), ToolAnswer::done("test drive removed"));
}

TEST_F(DriveManagerTest, RemoteSignOutForgetsOnlyAnAccountDriveThatIsNotMounted) {
  {
    // A drive in a local folder does not depend on the account, so signing out leaves it and its
    // settings in place.
    auto manager = managerWithDrive();
    manager->forgetAfterRemoteSignOut();
    EXPECT_TRUE(manager->hasDrive());
    EXPECT_TRUE(fs::exists(stateDir() / "config.json"));
    fs::remove_all(stateDir());
    secrets_ = std::make_shared<TestSecretStore>();
  }
  auto manager = makeManager();
  manager->setUpDrive("Work", drive::AccountStorageConfig{"https://example.invalid", "acct"},
                      std::nullopt, 5);
  // Stands for the engine's own files in the state directory, which must survive as long as the
  // drive may still be mounted.
  std::ofstream(stateDir() / "catalog.sqlite") << "x";
  mounts_->mounted.insert(home() / "Work Drive");
  manager->refreshStatus();
  // The forced unmount fails: the engine still writes here, so nothing is removed.
  processes_->answer = [](const auto&) { return CommandResult{1, "busy"}; };
  manager->forgetAfterRemoteSignOut();
  EXPECT_TRUE(manager->hasDrive());
  EXPECT_TRUE(fs::exists(stateDir() / "catalog.sqlite"));
  // The last command ends with the mount folder, which shows that an unmount was tried before
  // giving up.
  EXPECT_EQ(processes_->calls.back().back(), (home() / "Work Drive").string());

  mountProgramMounts();
  manager->forgetAfterRemoteSignOut();
  EXPECT_FALSE(manager->hasDrive());
  // The directory itself stays and is merely emptied, unlike after forgetTestDrive, where it is
  // gone as well.
  EXPECT_TRUE(fs::exists(stateDir()));
  EXPECT_TRUE(fs::is_empty(stateDir()));
  EXPECT_TRUE(secrets_->items().empty());
  EXPECT_EQ(manager->message(),
            "This computer was signed out from another of your devices, so your drive was removed "
            "from it. Everything it had uploaded is safe in the cloud.");
}

TEST_F(DriveManagerTest, ThePollFollowsStatusPinsAndRoomLeft) {
  auto manager = managerWithDrive();
  // roomLeft is static, so it is asked of the class and not of one manager. It has no value until
  // a status with a quota has been read.
  EXPECT_EQ(DriveManager::roomLeft(), std::nullopt);
  EXPECT_TRUE(manager->uploadLeft().empty());

  drive::DriveStatus status;
  status.quotaBytes = 10;
  status.usedBytes = 3;
  // The fields are id, name, size and bytes uploaded so far. The second entry has 50 sent of 10,
  // which is the overshoot case.
  status.uploading = {{7, "a", 1000, 0}, {8, "b", 10, 50}};
  writeStatus(status);
  std::ofstream(stateDir() / "pins.json") << R"([{"id":5,"path":"/k","remaining":2}])";
  manager->refreshStatus();
  // 10 bytes of quota less 3 used leaves 7.
  EXPECT_EQ(DriveManager::roomLeft(), 7u);
  EXPECT_EQ(manager->keptItems(), (std::vector<brevanto::KeptItem>{{5, "/k", 2}}));

  // Four seconds later 400 bytes more were sent: 600 left at 100 bytes a second. The file
  // whose upload count passed its size is fully sent and has no estimate.
  clock_->advance(std::chrono::seconds(4));
  status.uploading[0].uploaded = 400;
  writeStatus(status);
  manager->refreshStatus();
  EXPECT_EQ(manager->uploadLeft(), (std::map<std::uint64_t, double>{{7, 6.0}}));

  // A status that does not decode keeps the last one, and the estimates go on from it: no
  // growth for four more seconds halves the rate.
  std::ofstream(stateDir() / "status.json") << "{broken";
  fs::remove(stateDir() / "pins.json");
  clock_->advance(std::chrono::seconds(4));
  manager->refreshStatus();
  EXPECT_EQ(manager->status(), status);
  // A missing pins file means that nothing is kept, while a status that cannot be decoded leaves
  // the previous one standing.
  EXPECT_TRUE(manager->keptItems().empty());
  // There are still 600 bytes to send, now at 50 a second: 600 / 50 = 12 seconds.
  EXPECT_EQ(manager->uploadLeft(), (std::map<std::uint64_t, double>{{7, 12.0}}));

  status.usedBytes = 12;
  writeStatus(status);
  manager->refreshStatus();
  // 12 used of 10 is more than the quota. The result stops at 0, where a plain unsigned
  // subtraction would wrap round to a huge number.
  EXPECT_EQ(DriveManager::roomLeft(), 0u);
  status.quotaBytes = 0;
  writeStatus(status);
  manager->refreshStatus();
  // A quota of 0 means that the room is not known, which must not be mistaken for a full drive.
  EXPECT_EQ(DriveManager::roomLeft(), std::nullopt);
}

// Touching is how a folder is made to look changed: a marker file is created in it and removed
// again, which moves the folder's modification time. The folder paths come from the status file,
// so those that lead out of the drive must be ignored.
TEST_F(DriveManagerTest, ChangedFoldersAreTouchedInsideTheDriveOnly) {
  auto manager = managerWithDrive();
  const fs::path mount = home() / "Work Drive";
  fs::create_directories(mount / "docs");
  fs::create_directories(mount / "sub");
  fs::create_directories(home() / "outside");
  fs::create_directory_symlink(home() / "outside", mount / "link");
  // A marker that already exists is somebody's file: it stays.
  std::ofstream(mount / "docs" / "._tessaly-look-again") << "mine";
  // The times are set back after the contents are made, because creating an entry updates the time
  // of the folder that holds it. Any later touch then stands out against a day-old time.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (const fs::path& folder : {mount, mount / "docs", mount / "sub", home() / "outside"})
    fs::last_write_time(folder, old);
  auto touched = [&](const fs::path& folder) { return fs::last_write_time(folder) != old; };

  drive::DriveStatus status;
  // Paths are relative to the drive, and the empty one is its top folder. The list mixes two that
  // should be touched with one that has a marker already, one with ".." and one that is a link.
  status.folderChanges = {{1, ""}, {2, "docs"}, {3, "../outside"}, {4, "link"}, {5, "sub"}};
  writeStatus(status);
  // Not mounted: nothing is touched, and the changes wait for the mount.
  manager->refreshStatus();
  manager.reset();  // joins any touching
  EXPECT_FALSE(touched(mount));

  // A new manager reads the same status file with the drive now mounted, and the changes that were
  // left waiting are carried out.
  manager = makeManager();
  mounts_->mounted.insert(mount);
  manager->refreshStatus();
  manager.reset();
  EXPECT_TRUE(touched(mount));
  EXPECT_TRUE(touched(mount / "sub"));
  EXPECT_FALSE(fs::exists(mount / "._tessaly-look-again"));
  EXPECT_FALSE(fs::exists(mount / "sub" / "._tessaly-look-again"));
  EXPECT_FALSE(touched(home() / "outside"));  // neither through ".." nor through a link
  // The marker's name was taken here, so the folder is left alone rather than having someone's
  // file replaced and then deleted.
  EXPECT_FALSE(touched(mount / "docs"));
  std::string text;
  std::ifstream(mount / "docs" / "._tessaly-look-again") >> text;
  EXPECT_EQ(text, "mine");
}

TEST_F(DriveManagerTest, UploadSpeedAndCacheBudgetRoundTrip) {
  auto manager = managerWithDrive();
  using Speed = DriveManager::UploadSpeed;
  using Kind = DriveManager::SpeedKind;
  // Limits are stored in bytes a second and shown in Mbit/s, rounded to the nearest: 125000 * 8 is
  // 1 Mbit, 62500 is exactly half and rounds up to 1, and 62499 rounds down to 0.
  const std::vector<std::pair<std::uint64_t, Speed>> reads = {
      {125000, {Kind::limit, 1}}, {62500, {Kind::limit, 1}}, {62499, {Kind::limit, 0}}};
  for (const auto& [limit, speed] : reads) {
    drive::DriveSettings settings;
    settings.uploadLimit = limit;
    settings.save(stateDir().string());
    EXPECT_EQ(makeManager()->uploadSpeed(), speed) << limit;
  }
  // Asking for a limit of 0 is taken as no limit, so uploads run at full speed instead of
  // stopping.
  manager->setUploadSpeed({Kind::limit, 0});
  EXPECT_EQ(manager->uploadSpeed(), (Speed{Kind::full, 0}));
  manager->setUploadSpeed({Kind::gentle, 0});
  EXPECT_EQ(manager->uploadSpeed().label(), "Gentle (about half speed)");
  EXPECT_TRUE(manager->setUploadSpeed({Kind::limit, 12}));
  EXPECT_EQ(manager->uploadSpeed().label(), "12 Mbit/s");
  // 12 Mbit/s is 12 * 125000 = 1500000 bytes a second.
  EXPECT_EQ(drive::DriveSettings::load(stateDir().string())->uploadLimit, 1500000u);

  EXPECT_EQ(makeManager()->cacheBudgetGB(), 2);
  manager->setCacheBudget(3);
  // Changing the cache budget must leave the upload limit alone, as both are kept in the same
  // settings.
  EXPECT_EQ(manager->settings().uploadLimit, 1500000u);
  EXPECT_EQ(*manager->settings().cacheBudget, 3u << 30);
  drive::DriveSettings settings = manager->settings();
  // A budget of one byte would round to 0 GB, but the value shown does not go below 1.
  settings.cacheBudget = 1;
  settings.save(stateDir().string());
  EXPECT_EQ(makeManager()->cacheBudgetGB(), 1);
  settings.cacheBudget = 3758096384ULL;  // 3.5 GiB
  settings.save(stateDir().string());
  // 3.5 rounds up to 4, so the figure shown is the nearest whole number and not a cut-off one.
  EXPECT_EQ(makeManager()->cacheBudgetGB(), 4);

  // Nowhere to save it: the speed stays as it was, and the message says why.
  fs::remove_all(stateDir());
  EXPECT_FALSE(manager->setUploadSpeed({Kind::gentle, 0}));
  EXPECT_EQ(manager->uploadSpeed().label(), "12 Mbit/s");
  ASSERT_TRUE(manager->message());
  EXPECT_EQ(manager->message()->rfind("The upload speed could not be saved: ", 0), 0u);
}

TEST_F(DriveManagerTest, KeepRefusesWhatIsNotOnTheMountedDrive) {
  auto manager = managerWithDrive();
  const fs::path mount = home() / "Work Drive";
  // The drive is not mounted yet, so even its own mount folder is refused.
  EXPECT_EQ(manager->keep(mount, true), "That is not on the drive.");
  fs::create_directories(mount);
  fs::create_directories(home() / "Work Drive Old");
  mounts_->mounted.insert(mount);
  manager->refreshStatus();
  // This path begins with the same letters as the mount folder. It must be compared by whole
  // folder names, since a plain text prefix would let it through.
  EXPECT_EQ(manager->keep(home() / "Work Drive Old", true), "That is not on the drive.");
  // As spelled, this path starts inside the mount, but the ".." leads out of it again, so it has
  // to be resolved before it is compared.
  EXPECT_EQ(manager->keep(mount / ".." / "Work Drive Old", true), "That is not on the drive.");
}

TEST_F(DriveManagerTest, KeepChosenAsksBeforeWhatDoesNotFitAndGoesOnPastFailures) {
  auto manager = managerWithDrive();
  const fs::path mount = home() / "Work Drive";
  fs::create_directories(mount);
  mounts_->mounted.insert(mount);
  manager->refreshStatus();
  // A sparse file larger than any disk here: the not-fit question.
  const fs::path huge = mount / "huge.bin";
  std::ofstream(huge).close();
  // Growing the file this way sets its length without writing the data, so the 4 TiB take up
  // hardly any real space.
  fs::resize_file(huge, 1ULL << 42);  // 4 TiB
  const fs::path outside = home() / "elsewhere.txt";
  std::ofstream(outside) << "x";

  std::vector<std::string> asked;
  manager->keepChosen({huge, outside}, [&](const DriveManager::KeepQuestion& question) {
    asked.push_back(question.title + " / " + question.got);
    // Answers no to the question, which skips this item but does not stop the rest of the list.
    return false;
  });
  // Just one question was asked: the file outside the drive is refused without asking whether it
  // fits.
  EXPECT_EQ(asked,
            std::vector<std::string>{"\u201Chuge.bin\u201D will not all fit on this computer / "
                                     "Keep What Fits"});
  // The declined item was skipped; the next one failed and said so.
  EXPECT_EQ(manager->message(), "elsewhere.txt: That is not on the drive.");
  // With no one to ask, the item that needs the question is skipped, not kept.
  manager->setMessage(std::nullopt);
  manager->keepChosen({huge}, nullptr);
  EXPECT_EQ(manager->message(), std::nullopt);
  const std::string attribute = std::string("user.") + drive::Drive::keepAttribute;
  // With a size of 0, getxattr returns the length of the value, or -1 when it cannot be read. A
  // negative result here means the file was not marked to be kept.
  EXPECT_LT(::getxattr(huge.c_str(), attribute.c_str(), nullptr, 0), 0);
}

// Some outputs of the mount program mean that the system has yet to allow the file system. Such a
// failure sets needsApproval instead of mountFailed and starts a watch, and each approvalTick then
// tries the mount again.
TEST_F(DriveManagerTest, TheApprovalWatchRetriesUntilTheMountWorksOrTimeRunsOut) {
  auto manager = managerWithDrive();
  processes_->answer = [](const auto&) { return CommandResult{1, "error while probing resource"}; };
  EXPECT_FALSE(manager->mountDrive());
  EXPECT_TRUE(manager->needsApproval());
  EXPECT_FALSE(manager->mountFailed());
  ASSERT_TRUE(manager->approvalWatching());
  manager->approvalTick();
  // One run from mountDrive and one from the tick.
  EXPECT_EQ(processes_->calls.size(), 2u);
  // A failure with the same reason does not start a second watch, and the allowed file
  // system mounts at the next tick, which ends the watch.
  mountProgramMounts();
  manager->approvalTick();
  EXPECT_TRUE(manager->mounted());
  EXPECT_FALSE(manager->needsApproval());
  EXPECT_FALSE(manager->approvalWatching());

  // Never allowed: 300 attempts, then the watch ends.
  auto other = makeManager();
  mounts_->mounted.clear();
  processes_->calls.clear();
  processes_->answer = [](const auto&) { return CommandResult{1, "is disabled"}; };
  EXPECT_FALSE(other->mountDrive());
  // The bound of 400 is above the expected 300 so that a watch which failed to end would fail the
  // test rather than loop for ever.
  for (int tick = 0; tick < 400 && other->approvalWatching(); ++tick) other->approvalTick();
  EXPECT_FALSE(other->approvalWatching());
  // The first mountDrive and 300 ticks make 301 runs.
  EXPECT_EQ(processes_->calls.size(), 301u);
}

}  // namespace
