// Unmounting while uploads wait on a store too slow to take them: the program flushes for a
// bounded time, goes, leaves the files pending, and the next mount finishes their uploads.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DriveCore/config/DriveConfig.h"
#include "DriveCore/engine/DriveStatus.h"
#include "DriveCore/platform/FileSecretStore.h"
#include "DriveCore/platform/Places.h"
#include "support/CatalogRows.h"
#include "support/FakeS3Server.h"
#include "tests/volume/MountedDrive.h"

namespace volume_test {
namespace {

using testing_support::FakeS3Server;

// Every object of the drive lies under "drive/"; its chunks under "drive/c/".
constexpr const char* kChunkPrefix = "drive/c/";

enum class Unmount { fusermount, sigterm };

bool isMounted(const std::string& mountPoint) { return MountedDrive::mountsAt(mountPoint) > 0; }

// Polls `done` every 50 ms for at most `seconds`; whether it came true.
template <typename Condition>
bool waitFor(int seconds, Condition done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// A drive in a fake bucket whose chunk puts wait at a gate, mounted by the built program.
class SlowStoreMount : public MountedDriveTest {
 protected:
  void SetUp() override {
    MountedDriveTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The drive lives in the fake bucket instead of a local folder; its keys go where the
    // program reads them (MountedDrive pointed HOME and the secret store at its home).
    ::drive::DriveConfig config = ::drive::DriveConfig::load(drive->stateDir());
    config.backend = ::drive::S3Config{s3.address(), "us-east-1", s3.bucket(), "drive", true};
    config.save(drive->stateDir());
    const std::string home = std::getenv("HOME");
    ::drive::Places places(home, home + "/data", home + "/cache", home + "/config");
    ::drive::FileSecretStore(places.secretsFolder())
        .setS3Credentials({FakeS3Server::accessKey, FakeS3Server::secretKey}, config.driveID);
  }

  int chunkRequests(const std::string& method) const {
    const std::string chunks = "/" + s3.bucket() + "/" + kChunkPrefix;
    int count = 0;
    for (const auto& request : s3.requests())
      if (request.method == method && request.path.starts_with(chunks)) ++count;
    return count;
  }

  std::size_t chunksStored() const {
    std::size_t count = 0;
    for (const auto& [key, data] : s3.objects())
      if (key.starts_with(kChunkPrefix)) ++count;
    return count;
  }

  std::optional<::drive::DriveStatus> status() const {
    std::ifstream file(drive->stateDir() + "/status.json");
    return ::drive::DriveStatus::decode(
        std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()));
  }

  // The items the catalog still marks as not uploaded, by path.
  std::vector<std::string> dirtyItems() const {
    std::vector<std::string> dirty;
    for (const std::string& line :
         testing_support::describeCatalog(drive->stateDir() + "/catalog.sqlite"))
      if (line.find(" dirty") != std::string::npos) dirty.push_back(line.substr(0, line.find(' ')));
    return dirty;
  }

  // Opens the gate and mounts: the uploads left over finish, and the bucket alone gives back
  // the files listed in ../sums (the local copies are dropped first).
  void expectUploadsFinishAtTheNextMount(std::size_t chunks, const std::string& checked) {
    s3.openPutGate();
    mount();
    EXPECT_TRUE(waitFor(30, [&] {
      const auto now = status();
      return now && now->pending == 0 && now->uploading.empty();
    })) << "the uploads did not finish after the mount";
    ASSERT_TRUE(drive->unmount());
    EXPECT_EQ(dirtyItems(), std::vector<std::string>{});
    EXPECT_GE(chunksStored(), chunks);

    std::filesystem::remove_all(drive->stateDir() + "/cache");
    s3.clearRequests();
    mount();
    EXPECT_EQ(sh("sha256sum -c ../sums"), checked);
    EXPECT_GE(chunkRequests("GET"), static_cast<int>(chunks));
  }

  // The mount goes while the bucket it flushes to is still there.
  void TearDown() override { drive.reset(); }

  FakeS3Server s3;
};

class UnmountTest : public SlowStoreMount, public ::testing::WithParamInterface<Unmount> {};

TEST_P(UnmountTest, TheFlushIsBoundedAndTheNextMountFinishesTheUploads) {
  s3.closePutGate(kChunkPrefix);
  mount();
  // Two files of one chunk each take both upload slots once they are quiet; their puts wait
  // at the gate. A third file, written then, waits for a slot: only a flush starts it.
  sh("head -c 1048576 /dev/urandom > a.bin && head -c 1048576 /dev/urandom > b.bin");
  ASSERT_TRUE(s3.waitForGatedPuts(2)) << "the uploads did not start once the files were quiet";
  sh("head -c 6291456 /dev/urandom > c.bin && sha256sum a.bin b.bin c.bin > ../sums");

  const int pid = drive->daemonPid();
  ASSERT_GT(pid, 0);
  if (GetParam() == Unmount::fusermount)
    ASSERT_EQ(runCommand({"fusermount3", "-u", drive->mountPoint()}).status, 0);
  else
    ASSERT_EQ(kill(pid, SIGTERM), 0);
  // Well inside the flush's 5 s, and long enough for a program that does not flush to have
  // stopped its engine: only a flushing program goes on with the next file.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  s3.letPutsThrough(2);
  EXPECT_TRUE(waitFor(10, [&] { return chunksStored() == 2; }));
  EXPECT_TRUE(s3.waitForGatedPuts(1)) << "the upload of c.bin did not start after the unmount";
  EXPECT_EQ(drive->daemonPid(), pid) << "the program went before its flush ended";

  // The flush gives up after its bound; the program goes, and the mount with it. What was
  // stored is committed; the rest stays pending.
  ASSERT_TRUE(drive->waitUntilReleased()) << "the program did not end";
  EXPECT_FALSE(isMounted(drive->mountPoint()));
  EXPECT_EQ(dirtyItems(), std::vector<std::string>{"c.bin"});

  // A fast store again: the next mount uploads what is left.
  expectUploadsFinishAtTheNextMount(8, "a.bin: OK\nb.bin: OK\nc.bin: OK\n");
}

INSTANTIATE_TEST_SUITE_P(ByEitherWay, UnmountTest,
                         ::testing::Values(Unmount::fusermount, Unmount::sigterm),
                         [](const auto& info) {
                           return info.param == Unmount::fusermount ? "Fusermount" : "Sigterm";
                         });

TEST_F(SlowStoreMount, AProgramKilledWhileUploadingRecoversAtTheNextMount) {
  s3.closePutGate(kChunkPrefix);
  mount();
  sh("mkdir kept && head -c 3145728 /dev/urandom > kept/doc.bin && sha256sum kept/doc.bin > "
     "../sums");
  ASSERT_TRUE(s3.waitForGatedPuts(3));
  const int pid = drive->daemonPid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  ASSERT_TRUE(drive->waitUntilReleased());
  EXPECT_EQ(dirtyItems(), std::vector<std::string>{"kept/doc.bin"});

  // The next mount clears the stale mount point and uploads the file again.
  expectUploadsFinishAtTheNextMount(3, "kept/doc.bin: OK\n");
}

}  // namespace
}  // namespace volume_test
