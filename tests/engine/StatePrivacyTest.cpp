// The state folder names every file of the drive (catalog, recent paths, devices, kept
// items): another local user reads none of it, whether the folder came from a restore or
// was opened up by hand since.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/engine/Drive.h"
#include "engine/UploadTestKit.h"
#include "support/ChildProcess.h"
#include "support/DriveProbe.h"
#include "support/EngineFixture.h"

namespace {

using drive::detail::DriveProbe;
using namespace testing_support;
using namespace std::chrono_literals;

// Runs argv as the unprivileged user "nobody"; its exit status.
int asAnotherUser(const std::vector<std::string>& argv) {
  std::vector<std::string> command = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                      "--"};
  command.insert(command.end(), argv.begin(), argv.end());
  return ChildProcess::run(command);
}

TEST(StatePrivacy, AnotherUserReadsNothingOfARestoredDrive) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  EngineFixture f;
  {
    auto& first = f.open(testOptions());
    f.storedFile(drive::Catalog::rootID, "Tax return 2025.pdf");
    first.snapshotNow();
    f.close();
  }
  // mkdtemp made the temporary folder 0700: open it as a home folder often is, so that only
  // the state's own modes stand in the way.
  ASSERT_EQ(::chmod(f.temp.path().c_str(), 0755), 0);
  const std::string parent = f.temp.path() + "/joined";
  const std::string dir = parent + "/drive";
  drive::Drive::restoreCatalog(dir, *f.store, f.masterKey);

  auto openRestored = [&] {
    drive::DriveEnvironment environment;
    environment.clock = f.clock;
    environment.startWorker = false;
    return drive::Drive::open(dir, f.store, f.masterKey, testOptions(), environment);
  };
  auto d = openRestored();
  const auto file = d->catalog().lookup(drive::Catalog::rootID, "Tax return 2025.pdf");
  ASSERT_TRUE(file);
  d->setKept(file->id, true);  // pins.json
  d->runWorkerPass();          // status.json
  for (int put = 0; put < 2; ++put) {  // the first window began idle at open: no sample
    DriveProbe::notePutStarted(*d);
    f.clock->advance(4000ms);
    DriveProbe::saveUploadRate(*d, 40000000);  // upload-rate
  }
  const std::vector<std::string> files = {"status.json", "pins.json", "upload-rate",
                                          "catalog.sqlite"};
  for (const std::string& name : files) ASSERT_TRUE(fileExists(dir + "/" + name)) << name;

  EXPECT_EQ(modeOf(parent), 0700u);
  EXPECT_EQ(modeOf(dir), 0700u);
  for (const char* folder : {"staging", "cache", "kept"})
    EXPECT_EQ(modeOf(dir + "/" + folder), 0700u) << folder;
  EXPECT_NE(asAnotherUser({"ls", dir}), 0);
  EXPECT_NE(asAnotherUser({"cat", dir + "/status.json"}), 0);
  ASSERT_EQ(asAnotherUser({"ls", f.temp.path()}), 0) << "the other user cannot run here";

  // Folders opened up by hand: the files themselves still refuse, and the next open closes
  // the folders again.
  for (const std::string& folder : {parent, dir, dir + "/staging", dir + "/cache"})
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  for (const char* name : {"status.json", "pins.json", "upload-rate"}) {
    EXPECT_EQ(modeOf(dir + "/" + name), 0600u) << name;
    EXPECT_NE(asAnotherUser({"cat", dir + "/" + name}), 0) << name;
  }
  d->shutdown();
  d.reset();
  d = openRestored();
  for (const std::string& folder : {dir, dir + "/staging", dir + "/cache"})
    EXPECT_EQ(modeOf(folder), 0700u) << folder;
  EXPECT_NE(asAnotherUser({"ls", dir}), 0);
  d->shutdown();
}

}  // namespace
