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

#include "tests/volume/SlowStoreMount.h"

namespace volume_test {
namespace {

enum class Unmount { fusermount, sigterm };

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
