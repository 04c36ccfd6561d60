// The tray's copy, follower and removal on a real mount of the drive.
#include <sys/mount.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "Brevanto/tray/TrayModel.h"
#include "Brevanto/tray/TrayPreferences.h"
#include "Brevanto/tray/TraySpace.h"
#include "DriveCore/config/DriveConfig.h"
#include "DriveCore/engine/DriveStatus.h"
#include "DriveCore/platform/Preferences.h"
#include "support/TempDir.h"
#include "tests/tray/ManualRunLoop.h"
#include "tests/tray/TrayFixture.h"
#include "tests/volume/SlowStoreMount.h"

namespace {

using namespace brevanto::tray;
using tray_test::ManualRunLoop;
using tray_test::readFile;
using tray_test::writeFile;
using Target = TrayModel::Target;
using Kind = Target::Kind;
namespace fs = std::filesystem;

// The drive itself as the target: what is dropped on it lands at the top level of the mount.
const Target kMountDrive{Kind::drive, "Brevanto", false, std::nullopt, false};

bool stored(const fs::path& path) {
  // lgetxattr reads the attribute of the path itself, not of what a link points to. It returns -1
  // when the attribute is missing or longer than the buffer, and adds no terminator, so the length
  // is checked first and then used to build the string.
  char value[64];
  const ssize_t length = ::lgetxattr(path.c_str(), "user.com.orvane.drive.stored", value, sizeof value);
  return length == 3 && std::string(value, 3) == "yes";
}

// Every file and folder below `item`, and the item, reads stored.
bool allStored(const fs::path& item) {
  if (!stored(item)) return false;
  // symlink_status keeps a link to a folder from being walked as a folder. Links found inside are
  // passed over, since Linux does not allow user attributes on them. An empty folder counts as
  // soon as it is stored itself.
  if (fs::is_directory(fs::symlink_status(item)))
    for (const auto& entry : fs::recursive_directory_iterator(item))
      if (!entry.is_symlink() && !stored(entry.path())) return false;
  return true;
}

// The tray of the app over a mounted drive, on a loop the test advances.
struct MountTray {
  MountTray(const std::string& mountPoint, const std::string& stateDir)
      : mountPoint(mountPoint), stateDir(stateDir) {
    // The links capture `this`, so the object must stay where it was built. Inside them `this->`
    // reaches the members, because the constructor's parameters have the same names.
    DropStoreLinks storeLinks;
    storeLinks.stateDir = [this] { return fs::path(this->stateDir); };
    storeLinks.mounted = [] { return true; };
    storeLinks.mountPoint = [this] { return fs::path(this->mountPoint); };
    storeLinks.refreshStatus = [] {};
    // The store must exist before the model, which is handed a reference to it.
    store = std::make_unique<DropStore>(loop, storeLinks);
    TrayLinks links;
    links.mountPoint = [this] { return fs::path(this->mountPoint); };
    links.reduceMotion = [] { return false; };
    // Reads the status file anew on every call, so the answer follows the running drive. A status
    // that cannot be decoded, or a quota of 0, gives no answer instead of no room.
    links.roomLeft = [this]() -> std::optional<std::uint64_t> {
      std::ifstream file(this->stateDir + "/status.json");
      const auto status = drive::DriveStatus::decode(
          std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()));
      if (!status || status->quotaBytes == 0) return std::nullopt;
      // The comparison keeps the unsigned subtraction from wrapping: 70,000 used of a 65,536 quota
      // gives 0, not a huge number.
      return status->usedBytes < status->quotaBytes ? status->quotaBytes - status->usedBytes : 0;
    };
    model = std::make_unique<TrayModel>(loop, *store, preferences, links);
    // As the controller wires it.
    store->onUploaded = [this](const DropRecord& record) {
      // The id goes into the queue before the model is asked to show the next result, so this drop
      // can be the one shown.
      model->results.push_back(record.id);
      model->showNextResult();
    };
  }

  // Returns a snapshot of the newest record, taken after one turn of the loop. It does not follow
  // later changes, so tests look the record up again by its id. The drop must have added a record,
  // since back() needs one.
  DropRecord drop(const std::vector<fs::path>& urls, const Target& target) {
    model->drop(urls, target);
    loop.turn();
    return store->records.back();
  }

  // Follows the uploads (real time passes between the polls) until `done` or 60 s.
  template <typename Done>
  bool follow(Done done) {
    // 300 rounds of 200 ms make the 60 s. The loop's own time moves 1.2 s a round, while the sleep
    // gives the mounted drive real time to upload.
    for (int round = 0; round < 300; ++round) {
      if (done()) return true;
      loop.advance(1.2);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // One last look, since the final sleep may have brought the result.
    return done();
  }

  // Members are destroyed in reverse order, so the model goes before the store, and both before
  // the loop and the preferences they were given. prefsHome must also stand above `preferences`,
  // whose path is built from it.
  std::string mountPoint, stateDir;
  testing_support::TempDir prefsHome;
  drive::Preferences preferences{fs::path(prefsHome.path()) / "preferences.json"};
  ManualRunLoop loop;
  std::unique_ptr<DropStore> store;
  std::unique_ptr<TrayModel> model;
};

class TraySlowStoreTest : public volume_test::SlowStoreMount {};

TEST_F(TraySlowStoreTest, ADroppedFolderIsUploadedOnlyOnceEveryFileIsStoredThenRemoved) {
  // The gate closes before the drive is mounted, so no chunk can slip through before the checks on
  // the uploading state.
  s3.closePutGate(volume_test::kChunkPrefix);
  mount();
  testing_support::TempDir originals;
  const fs::path album = fs::path(originals.path()) / "Album";
  // Sizes of 200,000, 200,001 and 200,002 bytes and a letter of its own make every file distinct.
  // Together they are the 600,003 bytes named in the note at the end.
  for (int i = 0; i < 3; ++i)
    writeFile(album / ("photo" + std::to_string(i) + ".jpg"), std::string(200'000 + i, 'a' + i));
  MountTray tray(drive->mountPoint(), drive->stateDir());
  tray.preferences.setString(kTrayAfterUploadKey, "remove");

  const DropRecord dropped = tray.drop({album}, kMountDrive);
  ASSERT_EQ(dropped.state, DropRecord::State::uploading) << dropped.problem.value_or("");
  const fs::path copy = fs::path(drive->mountPoint()) / "Album";
  ASSERT_EQ(dropped.destinations, std::vector<std::string>{copy.string()});

  // The store takes the chunks one at a time: until the last is in, the drop stays uploading.
  ASSERT_TRUE(s3.waitForGatedPuts(1));
  for (int round = 0; round < 3; ++round) {
    tray.loop.advance(1.2);
    tray.loop.turn();
    EXPECT_EQ(tray.store->record(dropped.id)->state, DropRecord::State::uploading);
    EXPECT_LT(tray.store->progress[dropped.id], 1);
  }
  bool uploadedTooEarly = false;
  // Compares state and files in the very call that reports the change. A look between polls could
  // come late, when the last file had been stored in the meantime, and miss a record that turned
  // too early.
  tray.store->onChange = [&] {
    if (tray.store->record(dropped.id)->state == DropRecord::State::uploaded && !allStored(copy))
      uploadedTooEarly = true;
  };
  s3.openPutGate();
  // Waits for the end of uploading, not for success, so a failed drop shows at once instead of
  // after 60 s.
  ASSERT_TRUE(tray.follow([&] { return tray.store->record(dropped.id)->state != DropRecord::State::uploading; }));
  EXPECT_FALSE(uploadedTooEarly);
  EXPECT_EQ(tray.store->record(dropped.id)->state, DropRecord::State::uploaded);
  EXPECT_EQ(tray.store->progress[dropped.id], 1);

  // The after-upload step removes the originals, checked against the stored copies.
  tray.loop.advance(1.7);
  ASSERT_TRUE(tray.follow([&] { return tray.store->record(dropped.id)->state == DropRecord::State::freed; }));
  EXPECT_FALSE(fs::exists(album));
  EXPECT_EQ(tray.model->note, byteWords(600'003) + " freed on this computer");
  EXPECT_EQ(readFile(copy / "photo2.jpg"), std::string(200'002, 'c'));
}

class TrayMountTest : public volume_test::MountedDriveTest {
 protected:
  void SetUp() override {
    MountedDriveTest::SetUp();
    // A skip or a fatal failure in the base SetUp only returns from that function, so it has to be
    // asked for here before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    outside = fs::path(originals.path());
  }

  testing_support::TempDir originals;
  fs::path outside;
};

// Six originals go into the record. One can be removed and the other five must stay, each set up
// differently.
TEST_F(TrayMountTest, RemovalLeavesAndCountsWhatItCannotProve) {
  mount();
  MountTray tray(drive->mountPoint(), drive->stateDir());
  const fs::path mountPoint = drive->mountPoint();
  writeFile(outside / "good.txt", "good");
  writeFile(outside / "target.txt", "t");
  fs::create_symlink(outside / "target.txt", outside / "link");
  writeFile(mountPoint / "Inside/inside.txt", "in");
  writeFile(outside / "Resources/._icon", "r");
  writeFile(outside / "Resources/icon", "i");
  writeFile(outside / "differs.txt", "12345");
  writeFile(outside / "later.txt", "early");

  // Calls the copy step directly, so the test can write the record itself and alter files between
  // copying and removing.
  const auto copied = TrayModel::copy({outside / "good.txt", outside / "link", outside / "Resources",
                                       outside / "differs.txt", outside / "later.txt"},
                                      TrayModel::Target{Kind::newFolder, "New Folder", false, std::nullopt, false},
                                      mountPoint);
  ASSERT_EQ(copied.pairs.size(), 5u);
  DropRecord record;
  record.id = "REMOVAL";
  record.state = DropRecord::State::uploaded;
  // later.txt was written last, so its time stands for the whole drop. It is measured before the
  // rewrite below, which must then count as a later change.
  record.changed = measure(outside / "later.txt", {}).changed;
  for (const auto& [from, to] : copied.pairs) {
    // The two lists run in parallel: an original and its destination share an index.
    record.originals.push_back(from.string());
    record.destinations.push_back(to.string());
  }
  // An original inside the drive is never removed, even with a stored copy.
  record.originals.push_back((mountPoint / "Inside/inside.txt").string());
  record.destinations.push_back((mountPoint / "Inside").string());
  // A copy one byte different; an original changed after the drop.
  writeFile(copied.folder / "differs.txt", "123456");
  // The pause gives the rewrite a clearly newer file time, even where timestamps are coarse.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // "later" is as long as "early", so the size alone does not give the change away.
  writeFile(outside / "later.txt", "later");
  // Waits until the copies are stored, so that an item left behind is not left merely because its
  // upload was still running.
  ASSERT_TRUE(tray.follow([&] { return allStored(copied.folder) && allStored(mountPoint / "Inside"); }));

  tray.store->add(record);
  // The outer optional tells whether the callback ran at all, the inner one whether it named a
  // problem.
  std::optional<std::pair<std::uint64_t, std::optional<std::string>>> answer;
  tray.store->removeOriginals("REMOVAL", [&](std::uint64_t freed, std::optional<std::string> problem) {
    answer.emplace(freed, problem);
  });
  tray.loop.turn();
  ASSERT_TRUE(answer);
  // The 4 bytes of good.txt are the only ones freed, and the other five of the six originals are
  // counted in the message.
  EXPECT_EQ(answer->first, 4u);
  EXPECT_EQ(answer->second, "5 items were left on this computer because they changed after "
                            "being added, or could not be checked.");
  EXPECT_FALSE(fs::exists(outside / "good.txt"));
  // symlink_status looks at the link itself, so the check does not depend on the file it points
  // to.
  for (const auto& left : {outside / "link", outside / "Resources", outside / "differs.txt",
                           outside / "later.txt", mountPoint / "Inside/inside.txt"})
    EXPECT_TRUE(fs::exists(fs::symlink_status(left))) << left;
}

TEST_F(TrayMountTest, NameClashesAndTheSelfCopyOnTheMount) {
  mount();
  MountTray tray(drive->mountPoint(), drive->stateDir());
  const fs::path mountPoint = drive->mountPoint();
  writeFile(mountPoint / "Papers/Report.pdf", "1");
  writeFile(mountPoint / "Papers/Report 2.pdf", "2");
  writeFile(mountPoint / "Papers/archive.tar.gz", "a");
  writeFile(outside / "Report.pdf", "3");
  writeFile(outside / "archive.tar.gz", "b");
  const Target papers{Kind::folder, "Papers", false, std::nullopt, false};
  const DropRecord record = tray.drop({outside / "Report.pdf", outside / "archive.tar.gz"}, papers);
  // Report.pdf and Report 2.pdf are taken, so the next free number is 3. The number goes before
  // the last extension only, which turns archive.tar.gz into "archive.tar 2.gz".
  EXPECT_EQ(record.destinations,
            (std::vector<std::string>{(mountPoint / "Papers/Report 3.pdf").string(),
                                      (mountPoint / "Papers/archive.tar 2.gz").string()}));
  EXPECT_EQ(readFile(mountPoint / "Papers/Report 3.pdf"), "3");
  EXPECT_EQ(readFile(mountPoint / "Papers/Report.pdf"), "1");

  // A folder dropped onto itself must fail before anything is created, or the copy would land
  // inside its own source.
  const DropRecord self = tray.drop({mountPoint / "Papers"}, papers);
  EXPECT_EQ(self.state, DropRecord::State::failed);
  EXPECT_EQ(self.problem, TrayModel::kIntoItself);
  EXPECT_FALSE(fs::exists(mountPoint / "Papers/Papers"));
}

TEST_F(TrayMountTest, AQuotaBelowTheDropRefusesIt) {
  // The quota is saved before mount(), so the drive starts with it: 65,536 bytes against a drop of
  // 300,000.
  auto config = drive::DriveConfig::load(drive->stateDir());
  config.quotaBytes = 64 * 1024;
  config.save(drive->stateDir());
  mount();
  MountTray tray(drive->mountPoint(), drive->stateDir());
  // Until the drive has written a status with its quota, roomLeft() has no value and there is
  // nothing to hold the drop against.
  ASSERT_TRUE(tray.follow([&] { return tray.model->links().roomLeft().has_value(); }));
  writeFile(outside / "big.bin", std::string(300'000, 'x'));
  const DropRecord record = tray.drop({outside / "big.bin"}, kMountDrive);
  EXPECT_EQ(record.state, DropRecord::State::failed);
  ASSERT_TRUE(record.problem);
  // The amounts in the middle depend on what the drive already uses, so just the fixed ends of the
  // sentence are compared.
  EXPECT_TRUE(record.problem->starts_with("It is ")) << *record.problem;
  EXPECT_TRUE(record.problem->ends_with(" left, so nothing was copied.")) << *record.problem;
  EXPECT_FALSE(fs::exists(fs::path(drive->mountPoint()) / "big.bin"));
}

// The drive's state directory on a small file system: the copy runs out of room half-way.
class TraySmallStateTest : public TrayMountTest {
 protected:
  void SetUp() override {
    TrayMountTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    const fs::path state = drive->stateDir();
    // Mounting over the state directory hides what it holds, so its contents are set aside first
    // and copied into the new file system afterwards. All this comes before the test mounts the
    // drive.
    aside = fs::path(originals.path()) / "state aside";
    fs::create_directories(aside);
    fs::copy(state, aside, fs::copy_options::recursive);
    ASSERT_EQ(::mount("tmpfs", state.c_str(), "tmpfs", 0, "size=3m,mode=0700"), 0) << std::strerror(errno);
    // Set once the mount has worked. TearDown also runs after a skip or a failed SetUp and must
    // not unmount a directory that was never mounted.
    tmpfs = true;
    stateDirPath = state;
    fs::copy(aside, state, fs::copy_options::recursive);
  }
  void TearDown() override {
    if (tmpfs) {
      // The drive goes first, since files it holds open in the state directory would keep the
      // tmpfs busy.
      drive->unmount();
      ::umount(stateDirPath.c_str());
    }
    drive.reset();
  }

  fs::path aside;
  bool tmpfs = false;
  std::string stateDirPath;
};

TEST_F(TraySmallStateTest, AFullStateDirectoryFailsTheCopyAndLeavesNothing) {
  mount();
  MountTray tray(drive->mountPoint(), drive->stateDir());
  // Four parts of 2,000,000 bytes against 3 MiB: one part is below the limit, but the whole folder
  // is far above it.
  for (int i = 0; i < 4; ++i)
    writeFile(outside / ("Big/part" + std::to_string(i)), std::string(2'000'000, 'a' + i));
  const DropRecord record = tray.drop({outside / "Big"}, kMountDrive);
  EXPECT_EQ(record.state, DropRecord::State::failed);
  EXPECT_EQ(record.problem, TrayModel::kDriveFull);
  // Only the drive's own entries stay: nothing of the drop, in place or in the bin.
  std::vector<std::string> left;
  // The walk is recursive and compares bare names. The bin's own entry is passed over, yet
  // anything lying inside it would still be listed.
  for (const auto& entry : fs::recursive_directory_iterator(drive->mountPoint())) {
    const std::string name = entry.path().filename();
    if (name != "Recently Deleted" && name != ".metadata_never_index") left.push_back(name);
  }
  EXPECT_EQ(left, std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(fs::path(drive->mountPoint()) / "Big"));
}

}  // namespace
