// The content index over a catalog and a plain folder standing in for the mount: passes,
// the failing-file seam, the timer on a manual clock, and the queries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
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

  // Not in scripts written without spaces, where one or two letters make most words.
  auto b = mirror.file("tokyo.txt", "東京タワーの夜景", kT0);
  index->runNow();
  EXPECT_THAT(ids(index->snippets({"東"}, 14)), ElementsAre(b.id));
  EXPECT_THAT(ids(index->snippets({"東京"}, 14)), ElementsAre(b.id));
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

// Chinese, Japanese and Korean put no spaces between words: a word is found inside its
// sentence, by one letter, two or more, in text files, documents and PDFs, and across a line
// break inside a sentence; letters that are not neighbours in the text find nothing.
TEST_F(ContentIndexTest, WordsWrittenWithoutSpacesAreFoundInsideTheirSentences) {
  const std::string docx = dir.file("scratch.docx");
  search_test::writeDocx(docx, {"本季度的销售额增长了百分之十"});
  const std::map<std::string, std::string> files = {
      {"zh.txt", "我们明天下午三点在会议室开会，讨论明年的预算。"},
      {"ja.md", "昨日は東京タワーの夜景を見ました"},
      {"ko.txt", "우리는 회의실에서 예산을 논의했습니다"},
      {"wrapped.txt", "项目的进度报告已经完\n成了"},
      {"mixed.txt", "用iPhone拍的照片"},
      {"thanks.txt", "谢谢你的帮助"},
      {"zh.pdf", search_test::unicodePdf({"请在星期五之前提交报销", "单据。"})},
      {"zh.docx", search_test::readFile(docx)}};
  std::map<std::uint64_t, std::string> names;
  std::int64_t t = kT0;
  for (const auto& [name, bytes] : files)
    names[mirror.file(name, bytes, t += kIndexSecond).id] = name;
  auto index = makeIndex();
  index->runNow();
  ASSERT_EQ(index->countRead(), static_cast<std::int64_t>(files.size()));

  const std::vector<std::pair<std::vector<std::string>, std::set<std::string>>> cases = {
      {{"会议室"}, {"zh.txt"}},
      {{"会"}, {"zh.txt"}},
      {{"预算"}, {"zh.txt"}},
      {{"开会", "预算"}, {"zh.txt"}},
      {{"的"}, {"zh.txt", "wrapped.txt", "mixed.txt", "thanks.txt", "zh.docx"}},
      {{"谢"}, {"thanks.txt"}},  // two pairs in a row begin with it
      {{"夜景"}, {"ja.md"}},
      {{"タワー"}, {"ja.md"}},
      {{"東"}, {"ja.md"}},
      {{"예산"}, {"ko.txt"}},
      {{"完成"}, {"wrapped.txt"}},
      {{"照片"}, {"mixed.txt"}},
      {{"iphone", "照片"}, {"mixed.txt"}},
      {{"拍", "iphone"}, {"mixed.txt"}},
      {{"报销单据"}, {"zh.pdf"}},
      {{"销售额"}, {"zh.docx"}},
      {{"会预"}, {}},
      {{"东京"}, {}},  // 东 is not 東
  };
  for (const auto& [words, expected] : cases) {
    std::set<std::string> found;
    for (const auto& hit : index->snippets(words, 14)) {
      found.insert(names[hit.id]);
      // Every letter once, in the file's order: the pairs' places in the text do not overlap,
      // or a snippet over two neighbouring hits repeats what follows them.
      std::string shown = hit.snippet;
      for (std::size_t at; (at = shown.find("\u2026")) != std::string::npos;) shown.erase(at, 3);
      const std::string text = foldCompatibility(readText(dir.file("mount/" + names[hit.id])).text);
      EXPECT_NE(text.find(shown), std::string::npos) << shown;
    }
    EXPECT_EQ(found, expected) << words[0];
  }
}

// A word a line end broke after a hyphen is found whole and, as the hyphen may be the word's
// own, by its halves; after a soft hyphen, which only a line end shows, it is found whole. In
// a PDF of two columns drawn line by line across them, each column's lines meet.
TEST_F(ContentIndexTest, WordsBrokenAtLineEndsAreFoundWholeAndByTheirHalves) {
  auto pdf = mirror.file(
      "paper.pdf",
      search_test::typesetPdf(
          {{"Search systems keep an inverted", "index of every word, so the retrie-",
            "val of documents stays fast when", "collections grow to millions of files."},
           {"Typesetting programs justify lines", "by widening spaces and by hyphen-",
            "ation at line ends, which splits a", "well-", "known word across two lines."}}),
      kT0);
  auto soft = mirror.file("notes.txt", "the meeting about infra\u00AD\nstructure", kT0);
  auto hard = mirror.file("plan.md", "the new infra-\nstructure plan", kT0);
  auto index = makeIndex();
  index->runNow();
  for (const char* word : {"retrieval", "retrie", "hyphenation", "well", "known", "wellknown"})
    EXPECT_THAT(ids(index->snippets({word}, 14)), ElementsAre(pdf.id)) << word;
  EXPECT_THAT(ids(index->snippets({"documents", "retrieval"}, 14)), ElementsAre(pdf.id));
  EXPECT_THAT(ids(index->snippets({"infrastructure"}, 14)),
              ::testing::UnorderedElementsAre(soft.id, hard.id));
  EXPECT_THAT(ids(index->snippets({"structure"}, 14)), ElementsAre(hard.id));
  auto hits = index->snippets({"plan"}, 14);
  ASSERT_THAT(hits, SizeIs(1));
  EXPECT_EQ(hits[0].snippet, "the new infra-\u00ADstructure plan");
}

// An index made before the word tokenizer opens: its table is made again with it from the
// stored text, which answers at once, and its files are read again.
TEST_F(ContentIndexTest, AnIndexOfAnEarlierFormatIsRebuiltWhenOpened) {
  auto a = mirror.file("old.txt", "昨日は東京タワーの夜景を見ました", kT0);
  {
    auto older = LiteStore::open(dir.file("inside.sqlite"));
    ASSERT_TRUE(older);
    older->run(
        "CREATE VIRTUAL TABLE body USING fts5(text, tokenize = 'unicode61 remove_diacritics 2')");
    older->run(
        "CREATE TABLE seen(item INTEGER PRIMARY KEY, stamp TEXT NOT NULL, words INTEGER "
        "NOT NULL)");
    const auto item = static_cast<std::int64_t>(a.id);
    older->run("INSERT INTO body(rowid, text) VALUES(?, ?)",
               {item, "昨日は東京タワーの夜景を見ました"});
    older->run("INSERT INTO seen(item, stamp, words) VALUES(?, ?, 1)", {item, itemStamp(a)});
    older->run("PRAGMA user_version = 1");
  }
  auto index = makeIndex();
  EXPECT_THAT(index->snippets({"夜景"}, 14), IsEmpty()) << "unicode61 keeps the run whole";
  failing = {"old.txt"};
  index->runNow();
  EXPECT_THAT(takeReads(), ElementsAre("old.txt"));
  EXPECT_THAT(ids(index->snippets({"夜景"}, 14)), ElementsAre(a.id)) << "the stored row answers";
  {
    auto store = LiteStore::open(dir.file("inside.sqlite"));
    EXPECT_EQ(store->count("PRAGMA user_version"), 3);
    auto made = store->rows("SELECT sql FROM sqlite_master WHERE name = 'body'");
    ASSERT_THAT(made, SizeIs(1));
    EXPECT_THAT(LiteStore::text(made[0][0]), ::testing::HasSubstr("textwords unicode61"));
  }
  // Read again once the catalog changes, as any file a finished pass could not read.
  failing.clear();
  mirror.file("old.txt", "昨日は東京タワーの夜景を見ました", kT0 + kIndexSecond);
  index->runNow();
  EXPECT_THAT(takeReads(), ElementsAre("old.txt"));
  index->runNow();
  EXPECT_THAT(takeReads(), IsEmpty());
  EXPECT_THAT(ids(index->snippets({"東京"}, 14)), ElementsAre(a.id));
}

// An index of the word tokenizer's first version: its rows are tokenized again as queries now
// are (the dotless i folded), so they answer at once, and every file is read again, those
// recorded without words too (a UTF-16 text, a scan), which the readers may read now.
TEST_F(ContentIndexTest, AnIndexOfTheLastFormatFoldsItsRowsAgainAndReadsEveryFile) {
  auto a = mirror.file("rapor.txt", "Bilvorak\u0131\u015f raporu", kT0);
  auto b = mirror.file("scan.pdf", "%PDF-1.4 not read then", kT0);
  {
    auto index = makeIndex();
    index->runNow();
  }
  {
    auto older = LiteStore::open(dir.file("inside.sqlite"));
    ASSERT_TRUE(older);
    // The tokens as the earlier tokenizer made them, the dotless i kept, under the name the
    // table had then.
    older->run("DROP TABLE body");
    older->run(
        "CREATE VIRTUAL TABLE body USING fts5(text, tokenize = 'unicode61 "
        "remove_diacritics 2')");
    older->run("INSERT INTO body(rowid, text) VALUES(?, ?)",
               {static_cast<std::int64_t>(a.id), "Bilvorak\u0131\u015f raporu"});
    older->run("PRAGMA writable_schema = ON");
    older->run(
        "UPDATE sqlite_master SET sql = replace(sql, 'unicode61', 'textwords unicode61') "
        "WHERE name = 'body'");
    older->run("PRAGMA user_version = 2");
  }
  takeReads();
  failing = {"rapor.txt", "scan.pdf"};
  auto index = makeIndex();
  EXPECT_THAT(index->snippets({"bilvorakis"}, 14), IsEmpty());
  index->runNow();
  EXPECT_THAT(takeReads(), ::testing::UnorderedElementsAre("rapor.txt", "scan.pdf"));
  EXPECT_THAT(ids(index->snippets({"bilvorakis"}, 14)), ElementsAre(a.id));
  EXPECT_THAT(ids(index->snippets({"Bilvorak\u0131\u015f"}, 14)), ElementsAre(a.id));
  (void)b;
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
