// The content index on a real mount of the drive: the catalog of the running engine, files
// read through FUSE, the bin, and the files of the index itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "Brevanto/search/ContentIndex.h"
#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/platform/Preferences.h"
#include "DriveCore/sqlite/SQLiteDB.h"
#include "support/TempDir.h"
#include "tests/volume/MountedDrive.h"

namespace brevanto::search {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The engine fills the catalog by itself, so a test changes files in the mount, waits until the
// catalog shows the change, and only then runs a pass. The index keeps its own database in a
// separate temporary folder, outside the drive.
class ContentIndexMountTest : public volume_test::MountedDriveTest {
 protected:
  void SetUp() override {
    MountedDriveTest::SetUp();
    // A skip in the base SetUp returns only from that function, so this one has to stop as well.
    if (IsSkipped()) return;
    preferences = std::make_unique<drive::Preferences>(files.file("preferences.json"));
    preferences->setBool("searchInsideFiles", true);
  }

  // The index holds a plain pointer to the preferences, and its reader captures the fixture, so it
  // must be gone before either of them. Each test keeps it in a local variable for that reason.
  std::unique_ptr<ContentIndex> makeIndex() {
    ContentIndex::Services services;
    services.preferences = preferences.get();
    // Counted before the file is read, so a read that fails counts too.
    services.read = [this](const std::string& path) {
      ++reads;
      return readText(path);
    };
    auto index = std::make_unique<ContentIndex>(services);
    index->configure({files.file("inside.sqlite"), drive->stateDir() + "/catalog.sqlite",
                      drive->mountPoint(), std::nullopt});
    return index;
  }

  // Waits until the catalog lists exactly these files (local-only files are not searched).
  void waitForFiles(std::set<std::string> expected) {
    std::set<std::string> listed;
    // 300 rounds with a 200 ms sleep give the engine at least a minute to catch up.
    for (int i = 0; i < 300; ++i) {
      // Emptied each round, or a file that has since been removed would stay in the set and the
      // comparison could not succeed.
      listed.clear();
      try {
        drive::Catalog catalog(drive->stateDir() + "/catalog.sqlite", drive::Catalog::Mode::readOnly);
        // One page of 1,000 hits is enough for the few files listed here; a larger drive would
        // need paging.
        for (const auto& hit : catalog.findPage(drive::Catalog::Filter{}, 1000, std::nullopt,
                                                std::string("Recently Deleted")).hits) {
          if (!hit.item.isDirectory()) listed.insert(hit.path);
        }
      } catch (const std::exception&) {
      }
      if (listed == expected) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // FAIL returns from this helper alone, so the calling test still runs on after a timeout.
    FAIL() << "the catalog lists " << listed.size() << " files";
  }

  std::vector<std::uint64_t> found(ContentIndex& index, const std::string& word) {
    std::vector<std::uint64_t> ids;
    for (const auto& hit : index.snippets({word}, 14)) ids.push_back(hit.id);
    return ids;
  }

  testing_support::TempDir files;
  std::unique_ptr<drive::Preferences> preferences;
  std::atomic<int> reads{0};
};

TEST_F(ContentIndexMountTest, AChangedFileIsReadAgainAndOneInTheBinDropsOut) {
  mount();
  sh("mkdir Notes && echo 'the harbour inspection report' > Notes/a.txt && "
     "echo 'minutes about the lighthouse' > Notes/b.md && echo 'not read' > Notes/c.bin");
  waitForFiles({"Notes/a.txt", "Notes/b.md", "Notes/c.bin"});
  auto index = makeIndex();
  index->runNow();
  // Two reads for three listed files: c.bin is in the catalog, but its kind is not read.
  EXPECT_EQ(reads.load(), 2);
  EXPECT_EQ(index->countRead(), 2);
  EXPECT_EQ(found(*index, "harbour").size(), 1u);
  EXPECT_EQ(found(*index, "lighthouse").size(), 1u);

  sh("echo 'the orchard survey' > Notes/a.txt && rm Notes/b.md && test -e 'Recently Deleted'");
  // a.txt keeps its name, so what ends this wait is b.md leaving the list. The write to a.txt came
  // before the rm in the same chain.
  waitForFiles({"Notes/a.txt", "Notes/c.bin"});
  reads = 0;
  index->runNow();
  EXPECT_EQ(reads.load(), 1);
  EXPECT_THAT(found(*index, "harbour"), IsEmpty());
  EXPECT_EQ(found(*index, "orchard").size(), 1u);
  EXPECT_THAT(found(*index, "lighthouse"), IsEmpty());
  EXPECT_EQ(index->countRead(), 1);

  // Both switches off: the timer stops and the index goes with its side files.
  index->update();
  preferences->setBool("searchInsideFiles", false);
  preferences->setBool("smartSuggestions", false);
  index->update();
  // The files may still be there when update() returns, so this polls for about 5 seconds.
  for (int i = 0; i < 500 && exists(files.file("inside.sqlite")); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (const char* suffix : {"", "-wal", "-shm"}) {
    EXPECT_FALSE(exists(files.file(std::string("inside.sqlite") + suffix))) << suffix;
  }
  EXPECT_FALSE(index->timerRunning());
}

TEST_F(ContentIndexMountTest, FilesSharingOneTimeBesideNewerFilesInTheBinAreAllIndexed) {
#if defined(__SANITIZE_THREAD__)
  // The paging runs on one thread; 5,000 reads through a mount built for the thread checker
  // outlast the time limit, so only the other builds run it.
  GTEST_SKIP() << "single-threaded paging, run in the sanitized build";
#endif
  // Made in the catalog before the drive mounts: stored, empty files (no piece to fetch).
  {
    // The block closes this catalog before mount() starts the engine on the same database.
    drive::Catalog catalog(drive->stateDir() + "/catalog.sqlite");
    auto add = [&](drive::ItemID parent, const std::string& name, drive::ItemType type,
                   std::int64_t mtime) {
      auto item = catalog.insert(parent, name, type, type == drive::ItemType::directory ? 0755 : 0644,
                                 std::nullopt, drive::ItemState::clean);
      // insert() takes no times, so they are set on the returned item and written back with
      // update().
      item.modifyTime = mtime;
      item.birthTime = mtime;
      catalog.update(item);
      return item.id;
    };
    constexpr std::int64_t kShared = 1'700'000'000'000'000'000;
    constexpr std::int64_t kNewer = 1'800'000'000'000'000'000;
    drive::ItemID docs = add(drive::Catalog::rootID, "Docs", drive::ItemType::directory, kShared);
    drive::ItemID bin = add(drive::Catalog::rootID, "Recently Deleted", drive::ItemType::directory, kNewer);
    // With 5,000 equal times, a page that resumed by time alone would skip or repeat files.
    for (int i = 0; i < 5000; ++i) add(docs, "f" + std::to_string(i) + ".txt", drive::ItemType::file, kShared);
    // Times from kNewer to kNewer + 1,499 put every bin file ahead of Docs in a newest-first walk,
    // yet none may be read: 5,000 reads, not 6,500.
    for (int i = 0; i < 1500; ++i) add(bin, "g" + std::to_string(i) + ".txt", drive::ItemType::file, kNewer + i);
  }
  mount();
  auto index = makeIndex();
  index->runNow();
  EXPECT_EQ(reads.load(), 5000);
  // The read count alone would also be 5,000 if one file were read twice and another missed, so
  // the rows recorded per item are counted too.
  drive::SQLiteDB db(files.file("inside.sqlite"), drive::SQLiteDB::Access::readOnly);
  auto seen = db.query("SELECT count(*) FROM seen", {},
                       [](sqlite3_stmt* s) { return drive::SQLiteDB::columnInt(s, 0); });
  EXPECT_EQ(seen.at(0), 5000);
}

}  // namespace
}  // namespace brevanto::search
