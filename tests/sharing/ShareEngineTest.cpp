// The sharing engine's set-up and records: its files as found on disk (missing, damaged,
// duplicated), stopping shares (hostile ids included), the lists, and saves that overlap.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/sharing/ShareEngine.h"
#include "sharing/ShareFixture.h"
#include "support/MemoryStore.h"
#include "support/RecordingFileSystem.h"
#include "support/TempDir.h"

namespace drive {
namespace {

using share_test::readText;

namespace fs = std::filesystem;
using testing_support::RecordingFileSystem;
using testing_support::TempDir;

// Everything but the id, and the name built from it, is fixed. Two calls with the same id
// therefore compare equal, and tests use that to check a whole record after its trip through the
// file.
ShareRecord makeRecord(const std::string& id) {
  ShareRecord r;
  r.id = id;
  r.kind = ShareKind::link;
  r.item = 7;
  r.name = "Photos " + id;
  r.created = ShareDate(std::chrono::milliseconds(1'700'000'000'000));
  r.secret = SecretBytes(16, 3);
  r.salt = Bytes(16, 4);
  r.iterations = 600'000;
  return r;
}

// The unnamed stream is destroyed at the end of the statement, which flushes and closes it. An
// engine opened on the next line therefore reads the complete text.
void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Order and duplicates are kept, so comparing these ids also checks the order of the list and how
// many copies of an id it holds.
std::vector<std::string> idsOf(const std::vector<ShareRecord>& records) {
  std::vector<std::string> ids;
  for (const ShareRecord& r : records) ids.push_back(r.id);
  return ids;
}

// Each test first writes the files it wants found, then calls open(), since the engine takes its
// lists from disk as it opens. The engine is a local of the test body and so is destroyed before
// dir_ and changes_, which its callback reaches through this.
class ShareEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(app());
    const Catalog created(catalogPath());  // the drive's catalog exists before sharing starts
  }

  std::string app() const { return dir_.file("app"); }
  std::string file() const { return app() + "/shares.json"; }
  std::string inbox() const { return app() + "/inbox"; }
  std::string catalogPath() const { return dir_.file("catalog.sqlite"); }

  // Each call gives the engine a fresh master key and an empty store. The callback is attached
  // only after construction, so changes_ counts nothing from the opening itself. Tests passing
  // their own file system declare it before the engine, so that it is destroyed later.
  std::unique_ptr<ShareEngine> open(FileSystem& fileSystem = FileSystem::standard()) {
    auto engine =
        std::make_unique<ShareEngine>(file(), inbox(), catalogPath(), MasterKey::generate(),
                                      std::make_shared<testing_support::MemoryStore>(), fileSystem);
    engine->setOnChange([this] { ++changes_; });
    return engine;
  }

  // The text after the prefix varies, so names are matched by their start: rfind with position 0
  // can match nowhere else. Full paths are returned so that a test can read the copy.
  std::vector<std::string> damagedCopies() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(app())) {
      const std::string name = entry.path().filename();
      if (name.rfind("shares.json.damaged-", 0) == 0) names.push_back(entry.path());
    }
    return names;
  }

  TempDir dir_;
  // Atomic because the callback can run on whichever thread stops a share, and one test stops
  // eight at once.
  std::atomic<int> changes_{0};
};

TEST_F(ShareEngineTest, WithoutFilesItOpensEmptyAndTheFirstSaveWritesAPrivateFile) {
  auto engine = open();
  EXPECT_TRUE(engine->all().empty());
  EXPECT_TRUE(engine->retired().empty());
  // SetUp makes only the app folder, so the inbox must come from opening the engine.
  EXPECT_TRUE(fs::is_directory(inbox()));
  engine->save();
  EXPECT_EQ(readText(file()), "[]");
  // The mask leaves just the read, write and execute bits, and the equality then demands exactly
  // 0600: a bit for group or others fails as surely as a missing owner bit.
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Records are written to this neighbour before they replace the real file; after a finished save
  // it must be gone.
  EXPECT_FALSE(fs::exists(file() + ".new"));
  EXPECT_EQ(changes_, 1);
  EXPECT_TRUE(damagedCopies().empty());
}

TEST_F(ShareEngineTest, RecordsAndListsAreReadBack) {
  // The repeated id is deliberate: loading keeps both copies in place, and the removal below has
  // to drop them together.
  writeText(file(), encodeShareRecords({makeRecord("aaaaaaaaaa"), makeRecord("bbbbbbbbbb"),
                                        makeRecord("aaaaaaaaaa")}));
  writeText(app() + "/shares-stopped.json", R"(["cccccccccc"])");
  // Listed out of order on purpose; filedOnline gives a set, so 00aa comes before 00ff.
  writeText(app() + "/shares-filed.json", R"(["aaaaaaaaaa/00ff","aaaaaaaaaa/00aa"])");
  auto engine = open();
  EXPECT_EQ(idsOf(engine->all()),
            (std::vector<std::string>{"aaaaaaaaaa", "bbbbbbbbbb", "aaaaaaaaaa"}));
  EXPECT_EQ(engine->record("bbbbbbbbbb"), makeRecord("bbbbbbbbbb"));
  EXPECT_FALSE(engine->record("dddddddddd"));
  EXPECT_EQ(engine->retired(), std::vector<std::string>{"cccccccccc"});
  EXPECT_EQ(engine->filedOnline(), (std::set<std::string>{"aaaaaaaaaa/00aa", "aaaaaaaaaa/00ff"}));

  engine->remove("aaaaaaaaaa");  // both copies
  EXPECT_EQ(idsOf(engine->all()), std::vector<std::string>{"bbbbbbbbbb"});
  // Decoding the file again proves that remove saved by itself, as the test never calls save.
  EXPECT_EQ(idsOf(decodeShareRecords(readText(file()))), std::vector<std::string>{"bbbbbbbbbb"});
}

TEST_F(ShareEngineTest, ADamagedRecordsFileIsSetAsideBeforeTheNextSaveReplacesIt) {
  std::string text = encodeShareRecords({makeRecord("aaaaaaaaaa"), makeRecord("bbbbbbbbbb")});
  // The quoted key is 7 characters, five letters and two quotes, and its replacement is as long.
  // Only the first match changes, so the second record stays valid; the empty list below shows
  // that one bad record rejects the whole file.
  text.replace(text.find("\"opens\""), 7, "\"Opens\"");  // one record lacks a required key
  writeText(file(), text);
  writeText(app() + "/shares-stopped.json", "not json");
  auto engine = open();
  EXPECT_TRUE(engine->all().empty());
  EXPECT_TRUE(engine->retired().empty());

  engine->save();
  EXPECT_EQ(readText(file()), "[]");
  const std::vector<std::string> aside = damagedCopies();
  ASSERT_EQ(aside.size(), 1u);
  // The copy must equal the damaged text byte for byte, so the record that was still good is not
  // lost when the save writes an empty list.
  EXPECT_EQ(readText(aside[0]), text);
}

TEST_F(ShareEngineTest, RemoveTouchesOnlyTheInboxFolderOfAWellFormedId) {
  fs::create_directories(inbox() + "/aaaaaaaaaa/upload");
  fs::create_directories(app() + "/precious");
  writeText(app() + "/precious/keep.txt", "mine");
  writeText(inbox() + "/other.txt", "waiting");
  auto engine = open();
  // With a site set, a stopped id goes on the retired list. Without one that list stays empty for
  // any id, and the checks after the loop would prove nothing.
  engine->setSite("https://site.example");

  // Joined to the inbox path, these would reach a sibling folder, the app folder, the inbox itself
  // or a folder inside another share. None has the form of a share id, so each call must leave the
  // disk and the retired list alone.
  for (const char* hostile : {"../precious", "..", ".", "", "/", "../precious/keep.txt",
                              "aaaaaaaaaa/upload", "../../app/pr"}) {
    engine->remove(hostile);
  }
  EXPECT_EQ(readText(app() + "/precious/keep.txt"), "mine");
  EXPECT_EQ(readText(inbox() + "/other.txt"), "waiting");
  EXPECT_TRUE(fs::exists(inbox() + "/aaaaaaaaaa/upload"));
  EXPECT_TRUE(engine->retired().empty());
  EXPECT_FALSE(fs::exists(app() + "/shares-stopped.json"));

  // No record has this id, yet its form is valid: its inbox folder is deleted with all it holds,
  // and the id is still listed as stopped.
  engine->remove("aaaaaaaaaa");
  EXPECT_FALSE(fs::exists(inbox() + "/aaaaaaaaaa"));
  EXPECT_TRUE(fs::exists(inbox()));
  EXPECT_EQ(engine->retired(), std::vector<std::string>{"aaaaaaaaaa"});
  EXPECT_EQ(readText(app() + "/shares-stopped.json"), R"(["aaaaaaaaaa"])");
}

TEST_F(ShareEngineTest, RemovingAnUnknownIdRewritesTheFileAndListsItOnlyWithASite) {
  writeText(file(), encodeShareRecords({makeRecord("bbbbbbbbbb")}));
  auto engine = open();
  // The id matches no record, but the call still saves and tells the owner once. With no site set,
  // nothing is put on the retired list.
  engine->remove("zzzzzzzzzz");
  EXPECT_EQ(idsOf(engine->all()), std::vector<std::string>{"bbbbbbbbbb"});
  EXPECT_EQ(changes_, 1);
  EXPECT_TRUE(engine->retired().empty());
  EXPECT_EQ(decodeShareRecords(readText(file())),
            std::vector<ShareRecord>{makeRecord("bbbbbbbbbb")});

  engine->setSite("https://site.example");
  engine->remove("zzzzzzzzzz");
  // The repeat must not add a second entry, so the list stays free of duplicates.
  engine->remove("zzzzzzzzzz");
  EXPECT_EQ(engine->retired(), std::vector<std::string>{"zzzzzzzzzz"});
}

TEST_F(ShareEngineTest, AFailedWriteKeepsTheOldFileAndStillTellsTheOwner) {
  const std::string before =
      encodeShareRecords({makeRecord("aaaaaaaaaa"), makeRecord("bbbbbbbbbb")});
  writeText(file(), before);
  RecordingFileSystem recording;
  auto engine = open(recording);
  // The failure is armed by the text of the call, here a full disk while the neighbouring .new
  // file is written. That is before the step that replaces shares.json, so the old file survives.
  recording.failNext("write " + file() + ".new", ENOSPC);
  // The call does not throw. Memory has already dropped the record while the file still holds
  // both, and the two agree again only after the later save.
  engine->remove("aaaaaaaaaa");
  EXPECT_EQ(readText(file()), before);
  EXPECT_FALSE(fs::exists(file() + ".new"));
  EXPECT_EQ(changes_, 1);
  engine->save();  // the next save writes what memory holds
  EXPECT_EQ(idsOf(decodeShareRecords(readText(file()))), std::vector<std::string>{"bbbbbbbbbb"});
}

TEST_F(ShareEngineTest, TheFiledListIsPrivateSortedAndRemovedWhenEmpty) {
  auto engine = open();
  // Each mark is stored as the share id, a slash and the upload's hex id. The marks arrive as b,
  // a, b and the file must hold a, b: sorted, with the repeat dropped.
  engine->markFiled("bbbbbbbbbb", "0f");
  engine->markFiled("aaaaaaaaaa", "ff");
  engine->markFiled("bbbbbbbbbb", "0f");
  EXPECT_EQ(readText(app() + "/shares-filed.json"), R"(["aaaaaaaaaa/ff","bbbbbbbbbb/0f"])");
  EXPECT_EQ(fs::status(app() + "/shares-filed.json").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  // An empty set deletes the file, whereas an empty records list is written as [].
  engine->saveFiled({});
  EXPECT_FALSE(fs::exists(app() + "/shares-filed.json"));
}

TEST_F(ShareEngineTest, KeysAreDerivedOnceAndMatchTheRecord) {
  ShareRecord r = makeRecord("aaaaaaaaaa");
  r.password = SecretString("long password");
  // Lowered from the 600'000 of makeRecord, because with a password every derivation pays for
  // these rounds, and this test derives the keys directly as well as through the engine.
  r.iterations = 1000;
  auto engine = open();
  const ShareKeys first = engine->keys(r);
  EXPECT_TRUE(first == ShareKeys(r.secret, r.salt, r.password, r.iterations));
  // Without the password a fresh derivation would give other keys, so equality shows that the
  // engine looks them up by id alone. Changing a record's password under the same id does not
  // change the keys it hands out.
  r.password.reset();  // the remembered keys stay those of the id
  EXPECT_TRUE(engine->keys(r) == first);
}

TEST_F(ShareEngineTest, OpeningFailsOnlyForTheCatalogOrTheInbox) {
  // The catalog's parent folder does not exist, so it cannot be opened. Any exception type will do
  // here, while the inbox case below requires a DriveError.
  EXPECT_ANY_THROW(ShareEngine(file(), inbox(), dir_.file("missing/catalog.sqlite"),
                               MasterKey::generate(),
                               std::make_shared<testing_support::MemoryStore>()));
  // A plain file stands where the inbox's parent folder should be, so the inbox cannot be created.
  writeText(dir_.file("plain"), "x");
  EXPECT_THROW(ShareEngine(file(), dir_.file("plain/inbox"), catalogPath(), MasterKey::generate(),
                           std::make_shared<testing_support::MemoryStore>()),
               DriveError);
}

// A save that took its copy earlier must not land after one that took it later: the first
// save is held inside its write until the second has had its chance to run.
TEST_F(ShareEngineTest, OverlappingSavesLeaveTheNewestList) {
  writeText(file(), encodeShareRecords({makeRecord("aaaaaaaaaa"), makeRecord("bbbbbbbbbb"),
                                        makeRecord("cccccccccc")}));
  RecordingFileSystem recording;
  std::mutex mutex;
  std::condition_variable changed;
  // once limits the hold to the first matching write; later saves pass straight through. All three
  // flags are guarded by mutex.
  bool held = false, released = false, once = false;
  // The hook runs on the thread that is saving and receives the text of each call. Other calls,
  // and writes to other files, return before the lock is touched.
  recording.beforeCall([&](const std::string& line) {
    if (line.rfind("write ", 0) != 0 || line.find("shares.json.new") == std::string::npos) return;
    std::unique_lock<std::mutex> lock(mutex);
    if (once) return;
    once = true;
    held = true;
    changed.notify_all();
    // Ordered saves keep the second one waiting behind this: give up after a while.
    changed.wait_for(lock, std::chrono::milliseconds(500), [&] { return released; });
  });
  auto engine = open(recording);

  std::thread first([&] { engine->remove("aaaaaaaaaa"); });
  {
    // Waits until the first save is inside its write, so its copy of the list, b and c, is already
    // taken. Landing last, it would bring b back into the file.
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return held; });
  }
  // If saves are ordered, this call waits behind the held write until the 500 ms run out. Released
  // is set only after it returns, so a hold without a time limit would never end.
  engine->remove("bbbbbbbbbb");
  {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
  }
  changed.notify_all();
  first.join();

  EXPECT_EQ(idsOf(engine->all()), std::vector<std::string>{"cccccccccc"});
  EXPECT_EQ(idsOf(decodeShareRecords(readText(file()))), std::vector<std::string>{"cccccccccc"});
  EXPECT_FALSE(fs::exists(file() + ".new"));
}

TEST_F(ShareEngineTest, ManyThreadsStoppingSharesAndFilingLeaveFilesThatMatchMemory) {
  std::vector<ShareRecord> records;
  // Sixteen records, of which the eight threads stop the first half and derive keys for the
  // second. The threads only read this vector, so it needs no lock.
  for (int i = 0; i < 16; ++i) records.push_back(makeRecord(newShareID()));
  writeText(file(), encodeShareRecords(records));
  auto engine = open();
  engine->setSite("https://site.example");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      engine->remove(records[t].id);
      engine->markFiled(records[t].id, std::to_string(t));
      (void)engine->keys(records[8 + t]);
      (void)engine->all();
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(engine->all().size(), 8u);
  // Compares whole records in order, not just the count, so a save that landed late with an older
  // list would show.
  EXPECT_EQ(decodeShareRecords(readText(file())), engine->all());
  EXPECT_EQ(engine->retired().size(), 8u);
  EXPECT_EQ(engine->filedOnline().size(), 8u);
  const std::set<std::string> filedSet = engine->filedOnline();
  const std::vector<std::string> filed(filedSet.begin(), filedSet.end());
  std::string expected = "[";
  // Builds the exact text from the set's own order, with a comma before each entry but the first:
  // two marks give ["a/0","b/1"].
  for (std::size_t i = 0; i < filed.size(); ++i) {
    expected += (i ? ",\"" : "\"") + filed[i] + "\"";
  }
  EXPECT_EQ(readText(app() + "/shares-filed.json"), expected + "]");
  // One change for each remove; filing an upload does not call the owner.
  EXPECT_EQ(changes_, 8);
}

TEST(OneAtATime, RunsJobsInOrderAndAFailureStopsNoLaterJob) {
  OneAtATime queue;
  std::vector<int> order;
  std::mutex mutex;
  auto first = queue.run([&] {
    // The delay gives a queue that ran jobs side by side time to let the third push its 3 before
    // this one pushes 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard<std::mutex> lock(mutex);
    order.push_back(1);
    return 1;
  });
  // The exception is kept for this job's own future and thrown by its get; the worker goes on to
  // the third job.
  auto failing = queue.run([&]() -> int { throw std::runtime_error("no"); });
  auto third = queue.run([&] {
    std::lock_guard<std::mutex> lock(mutex);
    order.push_back(3);
  });
  EXPECT_EQ(first.get(), 1);
  EXPECT_THROW(failing.get(), std::runtime_error);
  // Waits for the last job, so order can then be read without the lock.
  third.get();
  EXPECT_EQ(order, (std::vector<int>{1, 3}));
  queue.close();
  // After close, run still hands back a future, but no result will ever be set, and the caller
  // learns of it only from get.
  EXPECT_THROW(queue.run([] { return 0; }).get(), std::future_error);
}

}  // namespace
}  // namespace drive
