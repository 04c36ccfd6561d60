// The upload log over a manual clock and a temporary "activity.json".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "Brevanto/activity/UploadLog.h"
#include "DriveCore/engine/DriveStatus.h"
#include "DriveCore/platform/ManualClock.h"
#include "tests/support/RecordingFileSystem.h"
#include "tests/support/TempDir.h"

namespace brevanto {
namespace {

// Feeds drive statuses to the upload log by hand and checks the bursts it keeps and the file it
// writes. A status with items pending opens a burst, the highest pending count becomes its number
// of files, and a count of zero or less closes it. Its bytes are the growth in used space since
// the status that opened it, never below zero. Closing dates the burst by the manual clock and
// writes the list, so a burst still open is in no file. start() comes first, as it loads the
// stored list and takes the present status.
drive::DriveStatus status(std::int64_t pending, std::uint64_t used) {
  drive::DriveStatus s;
  s.pending = pending;
  s.usedBytes = used;
  return s;
}

// A file that can't be opened gives an empty string, not an error.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class UploadLogTest : public ::testing::Test {
 protected:
  // Stands at the start of 2026 in UTC until a test advances it, as the date expected 90 seconds
  // later shows.
  std::shared_ptr<drive::ManualClock> clock = std::make_shared<drive::ManualClock>();
  testing_support::TempDir dir;
  std::filesystem::path file() const { return std::filesystem::path(dir.path()) / "activity.json"; }
};

TEST_F(UploadLogTest, StatusesMakeBurstsByTheRule) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::int64_t, std::uint64_t>> statuses;  // after start with (0, 0)
    std::vector<std::pair<std::int64_t, std::uint64_t>> bursts;   // files, bytes
  };
  // In the first case the burst opens at 1000 used bytes and closes at 9000, giving 8000; the 1000
  // already there when it opened don't count. Its files are the peak of 9, not the sum of the
  // counts.
  const std::vector<Case> cases = {
      {"peak of 5, 9, 3 closes at 0", {{5, 1000}, {9, 4000}, {3, 6000}, {0, 9000}}, {{9, 8000}}},
      {"nothing waits: no burst", {{0, 10}, {0, 20}}, {}},
      {"-1 closes like 0", {{4, 100}, {-1, 300}}, {{4, 200}}},
      {"a drive that shrank grew by 0", {{2, 1000}, {0, 800}}, {{2, 0}}},
      {"two stretches, two bursts", {{1, 0}, {0, 5}, {3, 5}, {0, 7}}, {{1, 5}, {3, 2}}},
  };
  for (const Case& c : cases) {
    UploadLog log(clock);
    // The case's name makes the file its own; with a shared one, start() would load the bursts of
    // the case before.
    log.start(file().string() + "-" + c.name, status(0, 0));
    for (const auto& [pending, used] : c.statuses) log.note(status(pending, used));
    std::vector<std::pair<std::int64_t, std::uint64_t>> got;
    // Only files and bytes are compared, as the ids are made by the log.
    for (const auto& burst : log.bursts()) got.emplace_back(burst.files, burst.bytes);
    EXPECT_EQ(got, c.bursts) << c.name;
  }
}

TEST_F(UploadLogTest, ABurstIsDatedWhenItClosesAndWrittenInTheFilesForm) {
  UploadLog log(clock);
  log.start(file(), status(12, 1'000'000));
  EXPECT_EQ(log.peak(), 12) << "the present status opens a burst at start";
  clock->advance(std::chrono::seconds(90));
  log.note(status(0, 4'145'728));
  ASSERT_EQ(log.bursts().size(), 1u);
  const UploadLog::Burst& burst = log.bursts()[0];
  // 4,145,728 at the close less the 1,000,000 in use at start.
  EXPECT_EQ(burst.bytes, 3'145'728u);
  // 2026-01-01 00:01:30 UTC is 788'918'490 s after 2001-01-01.
  EXPECT_EQ(readFile(file()), "[{\"id\":\"" + burst.id +
                                  "\",\"date\":788918490.0,\"files\":12,\"bytes\":3145728}]");
  EXPECT_EQ(burst.id.size(), 36u);
  EXPECT_EQ(burst.id, [&] {
    std::string upper = burst.id;
    // toupper() is undefined for negative values, hence the step through unsigned char.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
  }());
  // The file reads back as what was written.
  UploadLog again(clock);
  again.start(file(), status(0, 0));
  EXPECT_EQ(again.bursts(), log.bursts());
}

TEST_F(UploadLogTest, AFileOf250LoadsWhole_AndTheNextCloseKeepsTheNewest200) {
  std::vector<UploadLog::Burst> stored;
  for (int i = 0; i < 250; ++i) {
    // Holds the 36 characters of an id and the closing null.
    char id[37];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
    // The dates rise by a second each, so the stored list runs from oldest to newest, and every
    // entry differs from the rest.
    stored.push_back({id, UploadLog::Date(std::chrono::seconds(1'700'000'000 + i)), i + 1,
                      static_cast<std::uint64_t>(i)});
  }
  std::ofstream(file()) << UploadLog::encode(stored);
  UploadLog log(clock);
  log.start(file(), status(0, 0));
  EXPECT_EQ(log.bursts().size(), 250u) << "not cut at load";
  log.note(status(1, 0));
  log.note(status(0, 0));
  ASSERT_EQ(log.bursts().size(), 200u);
  // The 250 loaded and the new one make 251; keeping 200 drops the oldest 51, which are entries 0
  // to 50.
  EXPECT_EQ(log.bursts().front(), stored[51]);
  const auto written = UploadLog::decode(readFile(file()));
  ASSERT_TRUE(written);
  EXPECT_EQ(written->size(), 200u);
  EXPECT_EQ(written->back(), log.bursts().back());
}

TEST_F(UploadLogTest, ADamagedFileLoadsEmpty_AndIsReplacedByTheNextBurst) {
  // Runs from text that is no JSON, through JSON of the wrong shape, to a burst with a missing
  // field, a malformed id or a negative size.
  const std::vector<std::string> damaged = {
      "not json",
      "{}",
      "[1]",
      R"([{"id":"3F2504E0-4F89-41D3-9A0C-0305E82C3301","date":1.5,"files":2}])",  // no bytes
      R"([{"id":"nope","date":1.5,"files":2,"bytes":3}])",
      R"([{"id":"3F2504E0-4F89-41D3-9A0C-0305E82C3301","date":1.5,"files":2,"bytes":-3}])",
  };
  for (const std::string& text : damaged) {
    // Overwrites the good file left by the turn before, so each turn starts from damaged text.
    std::ofstream(file(), std::ios::trunc) << text;
    UploadLog log(clock);
    log.start(file(), status(0, 0));
    EXPECT_TRUE(log.bursts().empty()) << text;
    log.note(status(2, 0));
    log.note(status(0, 10));
    const auto written = UploadLog::decode(readFile(file()));
    ASSERT_TRUE(written) << text;
    // Just the new burst: nothing of the damaged text is carried over.
    EXPECT_EQ(written->size(), 1u) << text;
  }
  // Keys in another order still read.
  EXPECT_TRUE(UploadLog::decode(
      R"([{"bytes":3,"files":2,"date":1.5,"id":"3f2504e0-4f89-41d3-9a0c-0305e82c3301"}])"));
}

TEST_F(UploadLogTest, StartsOnce_AndAnOpenBurstLeavesNoTrace) {
  UploadLog log(clock);
  log.start(file(), status(0, 0));
  log.note(status(1, 0));
  log.note(status(0, 0));
  // Changing the file behind the log's back makes a second load visible: it would empty the list,
  // which must still hold one burst.
  std::ofstream(file(), std::ios::trunc) << "[]";
  log.start(file(), status(5, 0));  // neither reads again nor notes
  EXPECT_EQ(log.bursts().size(), 1u);
  EXPECT_EQ(log.peak(), 0);
  log.note(status(4, 0));  // the app quits here
  // The text put there by hand is unchanged, so opening a burst wrote nothing.
  EXPECT_EQ(readFile(file()), "[]");
  UploadLog next(clock);
  next.start(file(), status(0, 0));
  EXPECT_TRUE(next.bursts().empty());
}

TEST_F(UploadLogTest, AFailedWriteKeepsTheBurstsForTheNextOne) {
  const auto folder = std::filesystem::path(dir.path()) / "gone";
  UploadLog log(clock);
  // The parent folder doesn't exist yet, so the write at the first close fails.
  log.start(folder / "activity.json", status(0, 0));
  log.note(status(1, 0));
  log.note(status(0, 0));
  EXPECT_EQ(log.bursts().size(), 1u);
  std::filesystem::create_directory(folder);
  log.note(status(1, 0));
  log.note(status(0, 0));
  const auto written = UploadLog::decode(readFile(folder / "activity.json"));
  ASSERT_TRUE(written);
  // The write holds the whole list, not just the latest burst, so the one that failed to be
  // written is stored now too.
  EXPECT_EQ(written->size(), 2u);
}

TEST_F(UploadLogTest, TheFileIsWrittenPrivatelyAndDurably) {
  testing_support::RecordingFileSystem files;
  UploadLog log(clock, &files);
  // One item is already pending, so the single note below both closes the burst and causes the
  // write.
  log.start(file(), status(1, 0));
  log.note(status(0, 10));

  std::vector<std::string> steps;
  for (const std::string& call : files.calls(dir.path()))
    if (call.starts_with("sync ") || call.starts_with("rename ")) steps.push_back(call);
  // The order is the point: the temporary file is synced before it takes the real name, so that
  // name never leads to content not yet on disk, and the folder is synced last so that the rename
  // itself lasts.
  EXPECT_EQ(steps,
            (std::vector<std::string>{"sync .tmp-*", "rename .tmp-* -> activity.json", "sync ."}));
  // Hides the status() helper from here on, so calls to it must come before.
  struct stat status;
  ASSERT_EQ(::stat(file().c_str(), &status), 0);
  // The mask drops the file type and keeps the permission, set-id and sticky bits, so none of
  // those may be set beyond the owner's read and write.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(UploadLog::decode(readFile(file())), log.bursts());
}

TEST(UploadLogFile, LiesBesideTheStateFolder) {
  EXPECT_EQ(UploadLog::fileFor("/home/ann/.local/share/Brevanto/drive"),
            "/home/ann/.local/share/Brevanto/activity.json");
  // A path ending in a slash has an empty last part, so simply taking its parent would give the
  // drive folder itself and put the file inside it.
  EXPECT_EQ(UploadLog::fileFor("/home/ann/.local/share/Brevanto/drive/"),
            "/home/ann/.local/share/Brevanto/activity.json");
}

}  // namespace
}  // namespace brevanto
