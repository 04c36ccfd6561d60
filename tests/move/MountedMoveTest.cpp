// A mounted drive moved by the move centre, wired to the real drive manager as the app wires
// it: files written through the mount into a local folder store, a file held open at the
// switch, the switch over to the fake S3, the remount on the new store with the same files,
// the old copies gone and the keyring as a finished move leaves it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <thread>
#include <sstream>

#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/manager/MountTable.h"
#include "Brevanto/move/MoveWiring.h"
#include "DriveCore/common/Uuid.h"
#include "DriveCore/config/DriveSecrets.h"
#include "DriveCore/platform/FileSecretStore.h"
#include "DriveCore/platform/Places.h"
#include "move/MoveCenterFixture.h"

namespace move_center_test {
namespace {

// Moves a real mounted drive from a local folder into a bucket and checks it through its mount
// point. The fixture builds a home folder, secrets and a drive manager, and the move centre works
// on that manager. The centre's waits follow a clock the test moves by hand, while uploads and
// mounts take real time and are awaited with limits. Unmounts and mounts run on worker threads
// that post their completion to a queue, so the test has to keep running that queue until the
// state it wants is reached.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text repeats every 61 bytes, which does not divide a mebibyte: offset 1,048,576 is 47 bytes
// into the pattern. Content put back a mebibyte out of place therefore compares unequal.
std::string patterned(std::size_t size, char seed) {
  std::string text(size, ' ');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(seed + i % 61);
  return text;
}

class MountedMove : public testing::Test {
 protected:
  void SetUp() override {
    // A skip here leaves manager_ empty, and TearDown still runs, which is why it tests the
    // pointer first.
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "/dev/fuse cannot be used";
    const fs::path home = home_.path();
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("BREVANTO_SECRET_STORE", "file", 1);
    // Places is built from the environment, so this has to follow the variables set above for the
    // drive to stay inside the temporary home.
    places_ = std::make_unique<drive::Places>(drive::Places::fromEnvironment());
    secrets_ = std::make_shared<drive::FileSecretStore>(places_->secretsFolder());
    driveID_ = drive::newUUIDString();
    drive::DriveConfig(driveID_, "Drive", drive::DriveConfig::Local{"store"}, 0, 1ull << 30)
        .save(places_->stateDir());
    drive::DriveSecrets(*secrets_, driveID_).setMasterKey(drive::MasterKey::generate());

    brevanto::DriveManagerEnvironment environment(*places_);
    environment.secrets = secrets_;
    environment.processes = std::make_shared<brevanto::SystemProcesses>();
    environment.mounts = std::make_shared<brevanto::ProcMountTable>();
    environment.mountProgram = std::string(BREVANTO_BINARY_DIR) + "/FileSystemExtension/mountelle";
    environment.print = [](const std::string&) {};
    manager_ = std::make_unique<brevanto::DriveManager>(std::move(environment));
  }
  void TearDown() override {
    // The centre goes first, then the threads, then the mount. Destroying a std::thread that is
    // still joinable ends the process, so the join matters when a test stops early; one that ran
    // to its end has joined them already.
    center_.reset();
    for (std::thread& worker : workers_)
      if (worker.joinable()) worker.join();
    if (manager_ && manager_->mounted()) manager_->unmount();
  }

  fs::path mountPoint() const { return manager_->mountPoint(); }

  // Waits until the engine uploaded every file and published them.
  bool settled(const std::function<bool()>& stored) {
    // 600 tries a tenth of a second apart give about a minute. Empty queues alone do not end the
    // wait: stored() must also find the data in the store.
    for (int i = 0; i < 600; ++i) {
      manager_->refreshStatus();
      if (manager_->status().pending == 0 && manager_->status().uploading.empty() && stored())
        return true;
      ::usleep(100'000);
    }
    return false;
  }

  // Members are destroyed from last to first, so the temporary home outlives the manager and the
  // centre.
  testing_support::TempDir home_;
  std::unique_ptr<drive::Places> places_;
  std::shared_ptr<drive::FileSecretStore> secrets_;
  std::string driveID_;
  std::unique_ptr<brevanto::DriveManager> manager_;
  std::shared_ptr<drive::ManualClock> clock_ = std::make_shared<drive::ManualClock>();
  MainQueue main_;
  std::vector<std::thread> workers_;
  std::shared_ptr<MoveCenter> center_;
};

TEST_F(MountedMove, AMountedDriveMovesIntoABucketAndComesBackOnIt) {
  testing_support::FakeS3Server s3;
  ASSERT_TRUE(manager_->mountDrive()) << manager_->message().value_or("");
  const std::map<std::string, std::string> files = {
      {"notes.txt", "a few words"},
      {"big one.bin", patterned(3 * 1048576 + 17, 'a')},
      {"folder/inner.txt", patterned(5000, 'k')},
  };
  fs::create_directories(mountPoint() / "folder");
  for (const auto& [name, content] : files) {
    std::ofstream out(mountPoint() / name, std::ios::binary);
    out << content;
  }
  // A second store on the drive's own folder shows what lies behind the mount.
  drive::LocalFolderStore old(places_->stateDir() / "store");
  // Settled once the published catalog names all three files' contents.
  ASSERT_TRUE(settled([&] {
    std::size_t chunks = 0;
    // Only chunk numbers ending in 0 are counted, so chunks 1, 2 and 3 of the big file cannot
    // stand in for a small file still missing.
    for (const drive::BlobInfo& object : old.list("c/")) chunks += object.key.back() == '0';
    return chunks >= 3 && !old.list("catalog/head").empty();
  }));

  MoveCenter::Environment environment = brevanto::moveEnvironment(
      *manager_, secrets_, "https://brevanto.example", false);
  environment.clock = clock_;
  // The unmount and the mount run on threads of their own, as in the app.
  std::vector<std::thread>& workers = workers_;
  center_ = MoveCenter::make(
      environment,
      brevanto::moveNeighbours(
          *manager_, nullptr, [this](std::function<void()> job) { main_.post(job); },
          [this, &workers](std::function<void()> work, std::function<void()> done) {
            // The worker posts done instead of calling it, so the completion runs with the queue's
            // other jobs.
            workers.emplace_back([this, work = std::move(work), done = std::move(done)] {
              work();
              main_.post(done);
            });
          }));

  // A file held open keeps the drive in the file manager.
  const int held = ::open((mountPoint() / "notes.txt").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  center_->start(DriveMoveRecord::Kind::toOtherBucket,
                 drive::S3Config{s3.address(), "auto", s3.bucket(), "", true},
                 drive::S3Credentials{testing_support::FakeS3Server::accessKey, "fake-secret"},
                 std::nullopt);
  ASSERT_TRUE(main_.runUntil(
      [&] { return center_->waiting() == "Waiting to switch over: a file on the drive is open."; },
      std::chrono::seconds(60)))
      << center_->record()->problem.value_or("");
  // The retry must be waiting on the clock before the clock moves, or the advance would find
  // nothing to wake.
  ASSERT_TRUE(main_.runUntil([&] { return clock_->waiting() >= 1; }));
  EXPECT_TRUE(manager_->mounted());
  EXPECT_EQ(readAll(mountPoint() / "notes.txt"), "a few words");
  ::close(held);

  // The file is closed by now, so the retry that this sets off can unmount the drive.
  clock_->advance(std::chrono::seconds(60));
  ASSERT_TRUE(main_.runUntil(
      [&] { return center_->record()->phase == DriveMoveRecord::Phase::done; },
      std::chrono::seconds(120)))
      << center_->record()->problem.value_or("");

  EXPECT_TRUE(manager_->mounted());
  for (std::thread& worker : workers) worker.join();
  EXPECT_GE(workers.size(), 3u) << "an unmount refused, an unmount and a mount";
  EXPECT_TRUE(std::holds_alternative<drive::S3Config>(manager_->config()->backend));
  EXPECT_TRUE(std::holds_alternative<drive::S3Config>(
      drive::DriveConfig::load(places_->stateDir()).backend));
  for (const auto& [name, content] : files) EXPECT_EQ(readAll(mountPoint() / name), content) << name;
  // Only keys of the drive's own kind are counted; a foreign object left in the folder would not
  // fail this.
  std::size_t left = 0;
  for (const drive::BlobInfo& object : old.list(""))
    left += drive::StoreMove::isDrives(object.key) ? 1 : 0;
  EXPECT_EQ(left, 0u);
  EXPECT_FALSE(s3.objects().empty());
  EXPECT_EQ(s3.objects().count("move/started"), 0u);
  // The bucket's keys have become the current ones, and neither spare slot may keep a copy.
  EXPECT_EQ(drive::DriveSecrets(*secrets_, driveID_).s3Credentials().secretKey, "fake-secret");
  EXPECT_FALSE(secrets_->get(drive::DriveSecrets::s3Name(driveID_, "next")));
  EXPECT_FALSE(secrets_->get(drive::DriveSecrets::s3Name(driveID_, "old")));

  // A file written after the move lands in the bucket.
  {
    // The block closes the stream, so the file is complete before its upload is awaited.
    std::ofstream out(mountPoint() / "after.txt", std::ios::binary);
    out << "written on the new store";
  }
  drive::S3Store bucket(drive::S3Config{s3.address(), "auto", s3.bucket(), "", true},
                        drive::S3Credentials{testing_support::FakeS3Server::accessKey, "x"});
  const std::size_t before = bucket.list("c/").size();
  EXPECT_TRUE(settled([&] { return bucket.list("c/").size() > before; }));
}

}  // namespace
}  // namespace move_center_test
