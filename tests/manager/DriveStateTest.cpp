// The drive manager over a real engine's state: opening a drive with its recovery code on a
// second machine restores the published catalog, and forgetting a drive after a remote
// sign-out moves the files it had not uploaded yet out of the state directory first.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/manager/MountTable.h"
#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/config/DriveConfig.h"
#include "DriveCore/engine/Drive.h"
#include "DriveCore/keys/MasterKey.h"
#include "DriveCore/platform/ManualClock.h"
#include "DriveCore/stores/BlobStore.h"
#include "support/DriveProbe.h"
#include "support/MemoryStore.h"
#include "support/RecordingFileSystem.h"
#include "support/TempDir.h"
#include "support/TestSecretStore.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using drive::Bytes;
using drive::Catalog;
using testing_support::TempDir;

// Answers that nothing is mounted, whatever the path, so the results do not depend on what is
// mounted on the computer running the tests.
class StateNoMounts : public brevanto::MountTable {
 public:
  bool isDriveMounted(const fs::path&) override { return false; }
};

// One list for the whole file. Each new Machine clears it, so in a test with two machines the
// second constructor drops the lines printed for the first.
std::vector<std::string> statePrinted;
void recordState(const std::string& line) { statePrinted.push_back(line); }

Bytes stateBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A file that is missing or cannot be opened gives an empty string, not an error, so comparing
// with a non-empty text also checks that the file is there.
std::string readAllText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// 2026-06-16 12:00 UTC: the same day in every time zone within eleven hours of UTC.
constexpr std::int64_t kMidJune = 1781611200000000000;

// One machine: its own home (and so its own state directory) and secret store.
struct Machine {
  Machine() { statePrinted.clear(); }

  // Each call builds a new manager over the same secret store and clock, so what one manager
  // stored, a later one finds. The manager does not get ownership of `files`: the object must
  // outlive it, so a test declares it before the manager. Null leaves the choice of file system to
  // the manager.
  std::unique_ptr<brevanto::DriveManager> manager(const drive::Places& where,
                                                  drive::FileSystem* files = nullptr) {
    brevanto::DriveManagerEnvironment environment(where);
    environment.fileSystem = files;
    environment.secrets = secrets;
    environment.processes = std::make_shared<brevanto::SystemProcesses>();
    environment.mounts = std::make_shared<StateNoMounts>();
    environment.clock = clock;
    environment.print = &recordState;
    // With no waiting time, a state lock held by someone else shows up at once and does not stall
    // the test.
    environment.stateLockWait = 0ms;
    return std::make_unique<brevanto::DriveManager>(std::move(environment));
  }
  std::unique_ptr<brevanto::DriveManager> manager() { return manager(places()); }
  drive::Places places() const { return drive::Places(home.path()); }
  fs::path stateDir() const { return places().stateDir(); }

  // The engine the mount program would run, stepped by hand.
  std::shared_ptr<drive::Drive> openEngine(std::shared_ptr<drive::BlobStore> store,
                                           const drive::MasterKey& key) {
    // Nothing runs behind the test's back: no worker is started and the network is not watched. A
    // written file therefore stays dirty until uploadAll() runs the passes, which is how the tests
    // below decide what counts as not uploaded.
    drive::DriveOptions options;
    options.snapshotDelay = 0;
    options.watchNetwork = false;
    drive::DriveEnvironment environment;
    environment.clock = clock;
    environment.startWorker = false;
    return drive::Drive::open(stateDir().string(), std::move(store), key, options, environment);
  }

  // Declared first and so destroyed last: the folder outlives the other members.
  TempDir home;
  std::shared_ptr<testing_support::TestSecretStore> secrets =
      std::make_shared<testing_support::TestSecretStore>();
  std::shared_ptr<drive::ManualClock> clock = std::make_shared<drive::ManualClock>(kMidJune);
};

// Leaves the item dirty in the catalog. The engine has to get a pass from uploadAll() before the
// content reaches the store.
drive::ItemID writeFile(drive::Drive& engine, drive::ItemID parent, const std::string& name,
                        const std::string& text) {
  const auto record = engine.create(parent, name, drive::ItemType::file, 0644, {});
  engine.write(record.id, 0, stateBytes(text));
  return record.id;
}

// Lets the worker upload every changed file.
void uploadAll(drive::Drive& engine, drive::ManualClock& clock) {
  clock.advance(3s);  // past the quiet time
  // The deadline uses the real steady clock, because the manual clock stands still between calls
  // to advance() and would never reach a limit.
  const auto limit = std::chrono::steady_clock::now() + 60s;
  do {
    // A new pass starts only when no upload is under way. The loop ends when there are neither
    // active uploads nor dirty items, since either one alone can be empty while work remains.
    if (drive::detail::DriveProbe::activeUploads(engine).empty()) engine.runWorkerPass();
    std::this_thread::sleep_for(2ms);
  } while ((!drive::detail::DriveProbe::activeUploads(engine).empty() ||
            !engine.catalog().items(drive::ItemState::dirty).empty()) &&
           std::chrono::steady_clock::now() < limit);
  // An ASSERT in a helper returns from the helper only. The calling test carries on after this
  // failure, though it is marked as failed.
  ASSERT_TRUE(engine.catalog().items(drive::ItemState::dirty).empty()) << "uploads did not end";
}

// The store is a folder named relative to the state directory, so the test can play the shared
// storage by copying that folder from the first machine to the second. Nothing else is carried
// over but the recovery code.
TEST(OpenWithRecoveryCodeOnASecondMachine, RestoresThePublishedCatalog) {
  Machine first;
  const std::string code = first.manager()->setUpDrive("Work", drive::DriveConfig::Local{"store"},
                                                       std::nullopt, std::nullopt);
  const auto key = drive::MasterKey::fromRecoveryCode(code);
  // A fresh manager, so the configuration comes from what setUpDrive() left in the state directory
  // and not from the memory of the manager that wrote it.
  auto firstManager = first.manager();
  auto store = firstManager->config()->makeStore(first.stateDir(), first.secrets);
  {
    auto engine = first.openEngine(store, key);
    const auto docs = engine->create(Catalog::rootID, "Docs", drive::ItemType::directory, 0755, {});
    writeFile(*engine, docs.id, "a.txt", "hello");
    writeFile(*engine, Catalog::rootID, "b.txt", "world!");
    uploadAll(*engine, *first.clock);
    // The second machine has only the store to go by. The contents must be uploaded and the
    // catalog published there before the shutdown, or there would be nothing to restore.
    engine->snapshotNow();
    engine->shutdown();
  }

  Machine second;
  const drive::DriveConfig::Local local{"store"};
  // Before the store is there (an empty folder), and with a code of another drive, the opening
  // fails and leaves nothing behind.
  const std::string otherCode(drive::MasterKey::generate().recoveryCode().view());
  // The order matters. The first round has the right code but no store; the second has the store
  // but the wrong code. The store copied in the second round stays for the successful opening
  // after the loop.
  for (const std::string& tried : {code, otherCode}) {
    if (tried == otherCode)
      fs::copy(first.stateDir() / "store", second.stateDir() / "store",
               fs::copy_options::recursive);
    auto manager = second.manager();
    EXPECT_ANY_THROW(
        manager->openWithRecoveryCode("Work", local, std::nullopt, tried, std::nullopt));
    EXPECT_FALSE(manager->hasDrive());
    EXPECT_TRUE(second.secrets->items().empty());
    for (const char* left : {"config.json", "catalog.sqlite", "base.sqlite", "incoming.tmp"})
      EXPECT_FALSE(fs::exists(second.stateDir() / left)) << left;
  }

  auto manager = second.manager();
  manager->openWithRecoveryCode("Work", local, std::nullopt, code, std::nullopt);
  ASSERT_TRUE(manager->hasDrive());
  // The two machines share the recovery code, and so the key, but each has a drive ID of its own.
  EXPECT_NE(manager->config()->driveID, firstManager->config()->driveID);
  EXPECT_EQ(manager->recoveryCode(), code);

  auto engine = second.openEngine(manager->config()->makeStore(second.stateDir(), second.secrets),
                                  drive::MasterKey::fromRecoveryCode(code));
  const auto docs = engine->lookup(Catalog::rootID, "Docs");
  ASSERT_TRUE(docs);
  const auto a = engine->lookup(docs->id, "a.txt");
  const auto b = engine->lookup(Catalog::rootID, "b.txt");
  ASSERT_TRUE(a && b);
  // The first machine's working copies were not carried over, so these bytes can only come from
  // the copied store. The lengths 5 and 6 cover the whole files.
  EXPECT_EQ(engine->read(a->id, 0, 5), stateBytes("hello"));
  EXPECT_EQ(engine->read(b->id, 0, 6), stateBytes("world!"));
  engine->shutdown();
}

// Each test starts with a drive set up on an account. The engine in these tests writes to a
// MemoryStore, so no account server is needed for the uploads.
class RemoteSignOutRescue : public testing::Test {
 protected:
  void SetUp() override {
    manager_ = machine_.manager();
    code_ = manager_->setUpDrive(
        "Work", drive::AccountStorageConfig{"https://example.invalid", "acct"}, std::nullopt, 5);
  }
  // The date in the name is the day of the manual clock, which starts at kMidJune and moves only a
  // few seconds in these tests.
  fs::path rescueFolder() const { return machine_.home.path() + "/Brevanto Recovered 2026-06-16"; }

  // Must stay above manager_: members are destroyed in reverse order, so the manager goes before
  // the home folder it works in.
  Machine machine_;
  std::unique_ptr<brevanto::DriveManager> manager_;
  std::string code_;
};

TEST_F(RemoteSignOutRescue, FilesNotUploadedYetMoveToAFolderInTheHomeBeforeTheStateGoes) {
  {
    auto engine = machine_.openEngine(std::make_shared<testing_support::MemoryStore>(),
                                      drive::MasterKey::fromRecoveryCode(code_));
    writeFile(*engine, Catalog::rootID, "uploaded.txt", "safe in the cloud");
    uploadAll(*engine, *machine_.clock);
    // Made after uploadAll() and followed by no further pass, so the two files below are still
    // dirty at the shutdown.
    const auto docs = engine->create(Catalog::rootID, "Docs", drive::ItemType::directory, 0755, {});
    writeFile(*engine, docs.id, "draft.txt", "not uploaded");
    // Working copies lie in the staging folder under numbers, as the next test shows with 12. A
    // file whose real name is a number must still be rescued under that name.
    writeFile(*engine, Catalog::rootID, "7", "a name like a number");
    engine->shutdown();
  }
  // A rescue folder of that day already exists from an earlier sign-out.
  fs::create_directory(rescueFolder());

  manager_->forgetAfterRemoteSignOut();
  EXPECT_FALSE(manager_->hasDrive());
  EXPECT_TRUE(fs::is_empty(machine_.stateDir()));
  EXPECT_TRUE(machine_.secrets->items().empty());

  // The plain name is taken, so the folder gets the suffix " 2". The older folder must stay as it
  // was, which the check for emptiness below confirms.
  const fs::path rescued = rescueFolder().string() + " 2";
  EXPECT_EQ(readAllText(rescued / "Docs" / "draft.txt"), "not uploaded");
  EXPECT_EQ(readAllText(rescued / "7"), "a name like a number");
  EXPECT_FALSE(fs::exists(rescued / "uploaded.txt"));
  EXPECT_TRUE(fs::is_empty(rescueFolder()));
  EXPECT_EQ(manager_->message(),
            "This computer was signed out from another of your devices, so your drive was removed "
            "from it. Everything it had uploaded is safe in the cloud. Files it had not uploaded "
            "yet were moved to \u201c" +
                rescued.string() + "\u201d.");
  // The user's message gives no number, while the printed line counts the files: draft.txt and 7
  // make 2, and the folder Docs is not counted.
  EXPECT_EQ(statePrinted.back(), "files not uploaded yet (2) were moved to " + rescued.string());
}

TEST_F(RemoteSignOutRescue, WithoutACatalogEveryWorkingCopyIsRescuedAndAFailureForgetsNothing) {
  const fs::path staging = machine_.stateDir() / "staging";
  fs::create_directories(staging);
  // The stream is a temporary and closes at the end of the statement, so the text is on disk
  // before a manager reads it.
  std::ofstream(machine_.stateDir() / "catalog.sqlite") << "not a catalog";
  std::ofstream(staging / "12") << "twelve";
  std::ofstream(staging / "12.map") << "engine's own";

  // A home in which no folder can be made: the copies cannot leave, so nothing goes.
  const fs::path homeFile = machine_.home.path() + "/not-a-folder";
  std::ofstream(homeFile) << "";
  // The home is a regular file, so no folder can be made below it, while the data home stays the
  // real one. This manager therefore works on the same state directory as manager_.
  const drive::Places elsewhere(homeFile, machine_.places().dataHome(), homeFile, homeFile);
  auto blocked = machine_.manager(elsewhere);
  blocked->forgetAfterRemoteSignOut();
  EXPECT_TRUE(blocked->hasDrive());
  EXPECT_TRUE(fs::exists(machine_.stateDir() / "config.json"));
  EXPECT_EQ(readAllText(staging / "12"), "twelve");
  EXPECT_FALSE(machine_.secrets->items().empty());
  // Only the beginning is compared, because the reason after the colon comes from the failure
  // itself.
  EXPECT_EQ(blocked->message()->rfind("This computer was signed out from another of your devices. "
                                      "Your drive stays on this computer because files it had not "
                                      "uploaded yet could not be moved out of it: ",
                                      0),
            0u)
      << *blocked->message();

  manager_->forgetAfterRemoteSignOut();
  EXPECT_FALSE(manager_->hasDrive());
  EXPECT_TRUE(fs::is_empty(machine_.stateDir()));
  // Without a readable catalog the real name is unknown, so the copy is named after its number.
  EXPECT_EQ(readAllText(rescueFolder() / "item 12"), "twelve");
  // Exactly one entry: 12.map is no working copy and is not rescued, but it goes with the rest of
  // the state.
  EXPECT_EQ(std::distance(fs::directory_iterator(rescueFolder()), fs::directory_iterator()), 1);
}

TEST_F(RemoteSignOutRescue, AMoveThatFailsHalfwayPutsEveryCopyBackAndCopiesCrossFileSystems) {
  {
    auto engine = machine_.openEngine(std::make_shared<testing_support::MemoryStore>(),
                                      drive::MasterKey::fromRecoveryCode(code_));
    const auto docs = engine->create(Catalog::rootID, "Docs", drive::ItemType::directory, 0755, {});
    writeFile(*engine, docs.id, "one.txt", "first");
    writeFile(*engine, Catalog::rootID, "two.txt", "second");
    engine->shutdown();
  }
  const fs::path staging = machine_.stateDir() / "staging";
  // Reads the folder anew on each call and pairs names with contents, so a copy put back under the
  // wrong name or with changed bytes is noticed. A set makes the order of the directory entries
  // irrelevant.
  auto listing = [&] {
    std::set<std::string> names;
    // The working copies (the engine's empty spares lie in a folder of their own).
    for (const auto& entry : fs::directory_iterator(staging))
      if (entry.is_regular_file())
        names.insert(entry.path().filename().string() + "=" + readAllText(entry.path()));
    return names;
  };
  const auto before = listing();

  testing_support::RecordingFileSystem files;
  int renames = 0;
  files.beforeCall([&](const std::string& line) {
    // Only the second rename fails. By then one copy has left the staging folder and has to come
    // back; the renames that bring it back are the third and later, and pass.
    if (line.rfind("rename", 0) == 0 && ++renames == 2) throw drive::DriveError(ENOSPC);
  });
  auto manager = machine_.manager(machine_.places(), &files);
  manager->forgetAfterRemoteSignOut();
  EXPECT_TRUE(manager->hasDrive());
  EXPECT_EQ(listing(), before);
  EXPECT_FALSE(fs::exists(rescueFolder()));
  EXPECT_FALSE(machine_.secrets->items().empty());
  EXPECT_NE(manager->message()->find("Your drive stays on this computer"), std::string::npos);

  // Across file systems the copies are copied, synced, and only then removed.
  files.beforeCall([&](const std::string& line) {
    // Every rename now fails with EXDEV, the error for a move between file systems, which forces
    // the way by copying.
    if (line.rfind("rename", 0) == 0) throw drive::DriveError(EXDEV);
  });
  // The same manager tries again, so the failed attempt must have left it able to finish.
  manager->forgetAfterRemoteSignOut();
  EXPECT_FALSE(manager->hasDrive());
  EXPECT_EQ(readAllText(rescueFolder() / "Docs" / "one.txt"), "first");
  EXPECT_EQ(readAllText(rescueFolder() / "two.txt"), "second");
  EXPECT_TRUE(fs::is_empty(machine_.stateDir()));
}

// No engine was opened, so there are no working copies. The message then ends without the sentence
// about moved files.
TEST_F(RemoteSignOutRescue, NothingToRescueMakesNoFolder) {
  manager_->forgetAfterRemoteSignOut();
  EXPECT_FALSE(manager_->hasDrive());
  EXPECT_FALSE(fs::exists(rescueFolder()));
  EXPECT_EQ(manager_->message(),
            "This computer was signed out from another of your devices, so your drive was removed "
            "from it. Everything it had uploaded is safe in the cloud.");
}

}  // namespace
