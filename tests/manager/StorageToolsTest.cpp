// The storage report and the sweep on a real drive in a local folder store, with a catalog
// that names one of the stored contents.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/manager/MountTable.h"
#include "DriveCore/common/Bytes.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/config/DriveConfig.h"
#include "DriveCore/keys/MasterKey.h"
#include "DriveCore/stores/BlobStore.h"
#include "manager/ToolAnswerPrinting.h"
#include "support/CatalogRows.h"
#include "support/TempDir.h"
#include "support/TestSecretStore.h"

namespace {

namespace fs = std::filesystem;
using brevanto::ToolAnswer;
using testing_support::TempDir;

// Sets up a real drive in a temporary home and compares the exact answers of the storage report,
// the sweep and the opening of a drive by recovery code. The fixture writes the catalog and puts
// objects into the store directly, so the tools meet a known mix of named, unnamed and oddly keyed
// objects. The tests steer the sweep through the status file, a lock on the state directory and
// single objects in the store. The recovery test builds its own managers, with a stub in place of
// the catalog's restore.
class ToolsNoMounts : public brevanto::MountTable {
 public:
  bool isDriveMounted(const fs::path&) override { return false; }
};

drive::Bytes toolBytes(const std::string& text) { return drive::Bytes(text.begin(), text.end()); }

class StorageTools : public testing::Test {
 protected:
  // The drive must be set up first: the state directory and the configuration that makeStore reads
  // come from it.
  StorageTools() {
    manager_ = makeManager();
    manager_->setUpDrive("Work", drive::DriveConfig::Local{"store"}, std::nullopt, std::nullopt);
    // The catalog names the content "kept" (hex 6b657074) and nothing else.
    auto rows = testing_support::CatalogRows::withRoot();
    rows.items[10] = testing_support::fileRow(10, 2, "a.txt", "kept");
    testing_support::writeCatalog((stateDir() / "catalog.sqlite").string(), rows);
    // Made from the drive's own configuration, so the test writes and reads the same folder that
    // the manager's tools list.
    store_ = manager_->config()->makeStore(stateDir(), secrets_);
    // A key counts as a chunk when it is c/, a hex content id and a number. The three of that
    // shape hold 5 + 3 + 4 = 12 bytes in two contents, of which the catalog names one.
    store_->put("c/6b657074/0", toolBytes("12345"));
    store_->put("c/dead/0", toolBytes("123"));
    store_->put("c/dead/1", toolBytes("1234"));
    // These lie under c/ but lack the shape of a chunk key, so the report lists them as other and
    // the sweep leaves them alone.
    store_->put("c/x", toolBytes("12"));
    store_->put("c/a/b/c", toolBytes("1"));
    store_->put("move/started", toolBytes("1"));
  }

  // Each manager shares the home and the secrets of the fixture, so both must be initialised
  // before this is called.
  std::unique_ptr<brevanto::DriveManager> makeManager() {
    brevanto::DriveManagerEnvironment environment(drive::Places(home_.path()));
    environment.secrets = secrets_;
    environment.processes = std::make_shared<brevanto::SystemProcesses>();
    environment.mounts = std::make_shared<ToolsNoMounts>();
    // With no wait, a sweep that meets the held lock answers at once.
    environment.stateLockWait = std::chrono::milliseconds(0);
    return std::make_unique<brevanto::DriveManager>(std::move(environment));
  }
  fs::path stateDir() const { return drive::Places(home_.path()).stateDir(); }
  // Replaces the whole file. The temporary stream closes at the end of the statement, so the
  // status is on disk before the next sweep reads it.
  void writeStatus(const drive::DriveStatus& status) {
    std::ofstream(stateDir() / "status.json") << status.encode();
  }

  // Declared first and so destroyed last, after the store and the manager that work inside it.
  TempDir home_;
  std::shared_ptr<testing_support::TestSecretStore> secrets_ =
      std::make_shared<testing_support::TestSecretStore>();
  std::unique_ptr<brevanto::DriveManager> manager_;
  std::shared_ptr<drive::BlobStore> store_;
};

TEST_F(StorageTools, TheReportSortsChunksFromOtherObjects) {
  // Six objects are three chunks and three others. The unnamed content is dead, with 3 + 4 = 7
  // bytes; the others are not counted in that last line.
  EXPECT_EQ(manager_->storageReport(),
            ToolAnswer::done("objects: 6\n"
                             "chunks: 3 in 2 contents, 12 bytes\n"
                             "other: c/a/b/c (1 bytes), c/x (2 bytes), move/started (1 bytes)\n"
                             "not referred to by the catalog: 1 contents, 7 bytes"));
}

TEST_F(StorageTools, TheSweepRemovesOnlyWhatTheCatalogNoLongerNames) {
  drive::DriveStatus status;
  // One device is a count the sweep accepts; with two it refuses.
  status.devices = std::vector<drive::DriveDevice>(1);
  writeStatus(status);
  EXPECT_EQ(manager_->sweepStorage(), ToolAnswer::done("removed 1 contents (2 objects, 7 bytes)"));
  EXPECT_FALSE(store_->list("c/dead/").size());
  EXPECT_EQ(store_->get("c/6b657074/0"), toolBytes("12345"));
  // Left are the chunk of the kept content, c/x, c/a/b/c and move/started.
  EXPECT_EQ(store_->list("").size(), 4u);
  EXPECT_EQ(manager_->sweepStorage(), ToolAnswer::done("nothing to remove"));
}

// Each cause is undone before the next is set up, so each expected sentence can come only from its
// own cause.
TEST_F(StorageTools, TheSweepRefusesWhereContentsMayStillBeInUse) {
  drive::DriveStatus status;
  status.pending = 1;
  writeStatus(status);
  EXPECT_EQ(manager_->sweepStorage(), ToolAnswer::notDone("refused: files are still uploading"));
  status.pending = 0;
  status.devices = std::vector<drive::DriveDevice>(2);
  writeStatus(status);
  EXPECT_EQ(manager_->sweepStorage(),
            ToolAnswer::notDone("refused: more than one computer uses this drive"));
  // With no device list and nothing pending, the status gives no reason to refuse, and the sweep
  // gets as far as the lock.
  status.devices.reset();
  writeStatus(status);

  // A running mount program holds the state directory: its engine may be uploading.
  const int held = ::open(stateDir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A flock belongs to the open file, not to the process, so this descriptor shuts out the
  // manager's own one even within the same test program. Closing it frees the lock.
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(manager_->sweepStorage(), ToolAnswer::notDone("refused: eject the drive first"));
  ::close(held);

  // A published catalog may name what this catalog does not.
  store_->put("catalog/head", toolBytes("h"));
  EXPECT_EQ(
      manager_->sweepStorage(),
      ToolAnswer::notDone("refused: the storage holds changes this computer has not merged yet"));
  store_->remove("catalog/head");

  // Without a catalog every content would look unreferenced.
  fs::remove(stateDir() / "catalog.sqlite");
  EXPECT_EQ(manager_->sweepStorage(),
            ToolAnswer::notDone(
                "could not clean the storage: this computer has no catalog of the drive"));
  // The report removes nothing but needs the catalog too, for its line on contents that are not
  // referred to.
  EXPECT_EQ(
      manager_->storageReport(),
      ToolAnswer::notDone("could not read the storage: this computer has no catalog of the drive"));
  // No refusal removed anything: the chunk of kept, the two of dead, c/x and c/a/b/c are still
  // there.
  EXPECT_EQ(store_->list("c/").size(), 5u);
}

TEST(StorageToolsWithoutDrive, AnswerThatNoDriveIsSetUp) {
  TempDir home;
  brevanto::DriveManagerEnvironment environment(drive::Places(home.path()));
  environment.secrets = std::make_shared<testing_support::TestSecretStore>();
  environment.processes = std::make_shared<brevanto::SystemProcesses>();
  environment.mounts = std::make_shared<ToolsNoMounts>();
  brevanto::DriveManager manager(std::move(environment));
  EXPECT_EQ(manager.sweepStorage(), ToolAnswer::notDone("no drive is set up"));
  EXPECT_EQ(manager.storageReport(), ToolAnswer::notDone("no drive is set up"));
}

TEST(OpenWithRecoveryCode, RecordsTheDriveOnlyWhenItsCatalogWasRestored) {
  TempDir home;
  auto secrets = std::make_shared<testing_support::TestSecretStore>();
  const fs::path stateDir = drive::Places(home.path()).stateDir();
  int restores = 0;
  bool failRestore = true;
  // The flag and the counter are captured by reference, so changing failRestore later also changes
  // what a manager built earlier does.
  auto makeManager = [&] {
    brevanto::DriveManagerEnvironment environment(drive::Places(home.path()));
    environment.secrets = secrets;
    environment.processes = std::make_shared<brevanto::SystemProcesses>();
    environment.mounts = std::make_shared<ToolsNoMounts>();
    environment.restoreCatalog = [&](const fs::path& dir, drive::BlobStore& store,
                                     const drive::MasterKey&) {
      ++restores;
      // Written before the throw, so that a failed restore leaves a partial catalog which the
      // manager has to clear away.
      std::ofstream(dir / "catalog.sqlite") << "partial";
      if (failRestore) throw drive::DriveError(ENOENT, "This storage has no catalog backup yet");
      store.list("");
    };
    return std::make_unique<brevanto::DriveManager>(std::move(environment));
  };
  const std::string code(drive::MasterKey::generate().recoveryCode().view());
  auto manager = makeManager();

  // An unreadable code must fail before anything is touched. The check is on calls, not items,
  // because a secret saved and then removed again would leave no item.
  EXPECT_ANY_THROW(manager->openWithRecoveryCode("Work", drive::DriveConfig::Local{"store"},
                                                 std::nullopt, "not-a-code", std::nullopt));
  EXPECT_TRUE(secrets->calls().empty());
  EXPECT_EQ(restores, 0);

  try {
    manager->openWithRecoveryCode("Work", drive::DriveConfig::Local{"store"}, std::nullopt, code,
                                  std::nullopt);
    // Reached only when the call did not throw; a failed restore must come through to the caller
    // with its own message.
    FAIL();
  } catch (const drive::DriveError& error) {
    EXPECT_EQ(error.message(), "This storage has no catalog backup yet");
  }
  // This attempt had a valid code, so what counts is what remains: no secret, no configuration and
  // no partial catalog that a later start could take for a drive.
  EXPECT_TRUE(secrets->items().empty());
  EXPECT_FALSE(fs::exists(stateDir / "config.json"));
  EXPECT_FALSE(fs::exists(stateDir / "catalog.sqlite"));
  EXPECT_FALSE(manager->hasDrive());

  failRestore = false;
  // The same manager tries again, which shows that the failure left no state in it that blocks a
  // second attempt.
  manager->openWithRecoveryCode("Work", drive::DriveConfig::Local{"store"}, std::nullopt, code,
                                std::nullopt);
  ASSERT_TRUE(manager->hasDrive());
  EXPECT_EQ(manager->recoveryCode(), code);
  // A fresh manager knows the drive only from the disk, so equal configurations show that it was
  // saved.
  EXPECT_EQ(makeManager()->config(), manager->config());
}

}  // namespace
