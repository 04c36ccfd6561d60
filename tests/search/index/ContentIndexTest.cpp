// The content index over a catalog and a plain folder standing in for the mount: passes,
// the failing-file seam, the timer on a manual clock, and the queries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "Brevanto/search/ContentIndex.h"
#include "Brevanto/search/IndexFiles.h"
#include "Brevanto/search/LiteStore.h"
#include "DriveCore/platform/ManualClock.h"
#include "DriveCore/platform/Preferences.h"
#include "support/TempDir.h"
#include "tests/search/SearchFixtures.h"

namespace brevanto::search {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

constexpr std::int64_t kIndexSecond = 1'000'000'000;
constexpr std::int64_t kT0 = 1'767'225'600 * kIndexSecond;

bool fileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

class ContentIndexTest : public ::testing::Test {
 protected:
  ContentIndexTest()
      : preferences(dir.file("preferences.json")),
        mirror(dir.file("catalog.sqlite"), dir.file("mount")) {
    std::filesystem::create_directories(dir.file("mount"));
    preferences.setBool("searchInsideFiles", true);
  }

  std::unique_ptr<ContentIndex> makeIndex() {
    ContentIndex::Services services;
    services.preferences = &preferences;
    services.clock = clock;
    services.mounted = [](const std::string&) { return true; };
    services.read = [this](const std::string& path) {
      {
        std::lock_guard<std::mutex> guard(readsLock);
        reads.push_back(path.substr(dir.file("mount/").size()));
        if (failing.count(reads.back()) != 0) return TextResult::unavailable();
      }
      return readText(path);
    };
    services.publish = [this](const InsideStatus& status) {
      std::lock_guard<std::mutex> guard(readsLock);
      statuses.push_back(status);
    };
    auto index = std::make_unique<ContentIndex>(services);
    index->configure({dir.file("inside.sqlite"), dir.file("catalog.sqlite"), dir.file("mount"),
                      std::nullopt});
    return index;
  }

  std::vector<std::string> takeReads() {
    std::lock_guard<std::mutex> guard(readsLock);
    return std::exchange(reads, {});
  }

  std::vector<std::uint64_t> ids(const std::vector<ContentIndex::Inside>& hits) {
    std::vector<std::uint64_t> result;
    for (const auto& hit : hits) result.push_back(hit.id);
    return result;
  }

  testing_support::TempDir dir;
  drive::Preferences preferences;
  search_test::DriveMirror mirror;
  std::shared_ptr<drive::ManualClock> clock = std::make_shared<drive::ManualClock>();
  std::mutex readsLock;
  std::vector<std::string> reads;
  std::set<std::string> failing;
  std::vector<InsideStatus> statuses;
};

TEST_F(ContentIndexTest, APassReadsNewAndChangedFilesOnceAndDropsGoneOnes) {
  auto a = mirror.file("Work/alpha.txt", "the quarterly budget report", kT0);
  auto b = mirror.file("Work/beta.md", "holiday photos from lisbon", kT0 + kIndexSecond);
  mirror.file("Work/gamma.zip", "not read", kT0);
  auto index = makeIndex();
  index->runNow();
  EXPECT_THAT(takeReads(), ElementsAre("Work/beta.md", "Work/alpha.txt"));
  EXPECT_EQ(index->countRead(), 2);
  EXPECT_THAT(ids(index->snippets({"budget"}, 14)), ElementsAre(a.id));
  EXPECT_EQ(statuses.back(), (InsideStatus{2, 0}));

  // Nothing changed: the stamp ends the pass before the catalog is read.
  index->runNow();
  EXPECT_THAT(takeReads(), IsEmpty());

  mirror.file("Work/alpha.txt", "the annual forecast", kT0 + 5 * kIndexSecond);
  mirror.catalog().remove(b.id);
  index->runNow();
  EXPECT_THAT(takeReads(), ElementsAre("Work/alpha.txt"));
  EXPECT_THAT(index->snippets({"budget"}, 14), IsEmpty());
  EXPECT_THAT(ids(index->snippets({"forecast"}, 14)), ElementsAre(a.id));
  EXPECT_THAT(index->snippets({"lisbon"}, 14), IsEmpty());
  EXPECT_EQ(index->countRead(), 1);
}

TEST_F(ContentIndexTest, ThreeUnreadableFilesInARowStopThePassUnrecorded) {
  for (int i = 0; i < 5; ++i) {
    mirror.file("f" + std::to_string(i) + ".txt", "words of file " + std::to_string(i),
                kT0 + (10 - i) * kIndexSecond);
  }
  // Two in a row are passed over and the pass goes on.
  failing = {"f0.txt", "f1.txt"};
  auto index = makeIndex();
  index->runNow();
  EXPECT_THAT(takeReads(), SizeIs(5));
  EXPECT_EQ(index->countRead(), 3);
  index->runNow();  // recorded: nothing is read again
  EXPECT_THAT(takeReads(), IsEmpty());

  // A third in a row stops the pass, so the next one walks and tries them again.
  mirror.file("f4.txt", "changed words", kT0 + 20 * kIndexSecond);
  failing = {"f4.txt", "f0.txt", "f1.txt"};
  index->runNow();
  EXPECT_THAT(takeReads(), ElementsAre("f4.txt", "f0.txt", "f1.txt"));
  failing.clear();
  index->runNow();
  EXPECT_THAT(takeReads(), ElementsAre("f4.txt", "f0.txt", "f1.txt"));
  EXPECT_EQ(index->countRead(), 5);
}

TEST_F(ContentIndexTest, QueriesNeedThreeLettersAndKeepTypedSyntaxOut) {
  auto a = mirror.file("report.txt", "Quarterly revenue grew; the ab test failed", kT0);
  auto index = makeIndex();
  index->runNow();
  EXPECT_THAT(index->snippets({"ab"}, 14), IsEmpty());
  EXPECT_THAT(ids(index->snippets({"rev"}, 14)), ElementsAre(a.id));
  EXPECT_THAT(ids(index->snippets({"quarterly", "gre"}, 14)), ElementsAre(a.id));
  // FTS5 syntax in the typed words is only letters to match.
  EXPECT_THAT(index->snippets({"revenue\" OR \"x"}, 14), IsEmpty());
  EXPECT_THAT(index->snippets({"NEAR(revenue"}, 14), IsEmpty());
  auto hits = index->snippets({"revenue"}, 14);
  ASSERT_THAT(hits, SizeIs(1));
  EXPECT_EQ(hits[0].snippet, "Quarterly revenue grew; the ab test failed");

  // matching() needs three keywords of the text.
  EXPECT_THAT(index->matching("revenue quarterly", 30), IsEmpty());

  // Letters, not bytes: one or two CJK characters are too short too.
  auto b = mirror.file("tokyo.txt", "東京タワーの夜景", kT0);
  index->runNow();
  EXPECT_THAT(index->snippets({"東"}, 14), IsEmpty());
  EXPECT_THAT(index->snippets({"東京"}, 14), IsEmpty());
  EXPECT_THAT(ids(index->snippets({"東京タ"}, 14)), ElementsAre(b.id));
  EXPECT_THAT(index->matching("quarterly revenue failed badly", 30),
              ElementsAre(static_cast<std::int64_t>(a.id)));
}

// Text set with ligatures (PDFs made by TeX, text copied from them) is found by the letters a
// person types, and by the ligatures too; an index filled before text was folded reads its
// files again.
TEST_F(ContentIndexTest, WordsSetWithLigaturesAreFoundByTheirLetters) {
  const std::string set = "the \uFB01nal \uFB02ow of an e\uFB03cient o\uFB03ce";
  auto a = mirror.file("paper.tex", set, kT0);
  {
    auto index = makeIndex();
    index->runNow();
    for (const char* word : {"final", "flow", "efficient", "office", "\uFB01nal", "o\uFB03"})
      EXPECT_THAT(ids(index->snippets({word}, 14)), ElementsAre(a.id)) << word;
  }
  {
    auto older = LiteStore::open(dir.file("inside.sqlite"));
    ASSERT_TRUE(older);
    older->run("UPDATE body SET text = ? WHERE rowid = ?", {set, static_cast<std::int64_t>(a.id)});
    older->run("PRAGMA user_version = 0");
  }
  takeReads();
  auto index = makeIndex();
  index->runNow();
  EXPECT_THAT(takeReads(), ElementsAre("paper.tex"));
  EXPECT_THAT(ids(index->snippets({"efficient"}, 14)), ElementsAre(a.id));
  index->runNow();
  EXPECT_THAT(takeReads(), IsEmpty()) << "read again once";
}

TEST_F(ContentIndexTest, TheTimerPassesWhileWantedAndTurningOffDeletesTheIndex) {
  mirror.file("note.txt", "timer driven words", kT0);
  auto index = makeIndex();
  index->update();
  // The idle queue already waits on the clock, so its waiting says nothing of the update.
  for (int i = 0; i < 1000 && !index->timerRunning(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(index->timerRunning());
  EXPECT_THAT(takeReads(), IsEmpty());
  clock->advance(std::chrono::seconds(2));
  index->runNow();  // waits for the tick's pass, which ran before it
  EXPECT_THAT(takeReads(), ElementsAre("note.txt"));
  EXPECT_TRUE(fileExists(dir.file("inside.sqlite")));
  EXPECT_TRUE(fileExists(dir.file("inside.sqlite-wal")));

  preferences.setBool("searchInsideFiles", false);
  preferences.setBool("smartSuggestions", false);
  index->update();
  for (int i = 0; i < 500 && fileExists(dir.file("inside.sqlite")); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(index->timerRunning());
  EXPECT_FALSE(fileExists(dir.file("inside.sqlite")));
  EXPECT_FALSE(fileExists(dir.file("inside.sqlite-wal")));
  EXPECT_FALSE(fileExists(dir.file("inside.sqlite-shm")));
  EXPECT_EQ(index->countRead(), 0);
}

TEST_F(ContentIndexTest, OnlyLimitsThePassAndRemovesNothing) {
  mirror.file("Keep/a.txt", "alpha words here", kT0);
  mirror.file("Other/b.txt", "bravo words here", kT0);
  auto index = makeIndex();
  index->runNow();
  auto config = index->config();
  config.only = "Keep";
  index->configure(config);
  mirror.file("Keep/c.txt", "charlie words here", kT0 + kIndexSecond);
  index->runNow();
  EXPECT_THAT(takeReads(), ElementsAre("Other/b.txt", "Keep/a.txt", "Keep/c.txt"));
  EXPECT_EQ(index->countRead(), 3);
}

}  // namespace
}  // namespace brevanto::search
