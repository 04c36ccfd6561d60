// A drive in a fake bucket whose chunk puts can wait at a gate, mounted by the built program:
// the tests of what the volume does while its store is too slow to take new objects.
#pragma once

#include <gtest/gtest.h>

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
#include "DriveCore/config/DriveSecrets.h"
#include "DriveCore/engine/DriveStatus.h"
#include "DriveCore/platform/FileSecretStore.h"
#include "DriveCore/platform/Places.h"
#include "support/CatalogRows.h"
#include "support/FakeS3Server.h"
#include "tests/volume/MountedDrive.h"

namespace volume_test {

using testing_support::FakeS3Server;

// Every object of the drive lies under "drive/"; its chunks under "drive/c/".
constexpr const char* kChunkPrefix = "drive/c/";

inline bool isMounted(const std::string& mountPoint) { return MountedDrive::mountsAt(mountPoint) > 0; }

// Polls `done` every 50 ms for at most `seconds`; whether it came true.
template <typename Condition>
inline bool waitFor(int seconds, Condition done) {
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
    ::drive::DriveSecrets(::drive::FileSecretStore(places.secretsFolder()), config.driveID)
        .setS3Credentials({FakeS3Server::accessKey, FakeS3Server::secretKey});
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

}  // namespace volume_test
