// Rules from a hand-written rules.json: what a rule takes, moves that never replace, the file
// kept aside when it does not decode, a scan on a real mount, and scans that ask the drive
// manager about the mount while its poll runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/manager/MountTable.h"
#include "Brevanto/rules/RulesCenter.h"
#include "DriveCore/platform/ManualClock.h"
#include "DriveCore/platform/Preferences.h"
#include "support/TempDir.h"
#include "tests/search/SearchFixtures.h"
#include "tests/volume/MountedDrive.h"

namespace brevanto::search {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Time = Rule::Time;

// Counts from the epoch of Time, so at(0) is the oldest moment used here.
Time at(std::int64_t seconds) { return Time(std::chrono::seconds(seconds)); }

TEST(RuleTest, WhatARuleTakes) {
  Rule invoices;
  invoices.words = {"invoice", "receipt"};
  invoices.from = "Requests";
  invoices.to = "Finance";
  Rule screenshots;
  screenshots.kinds = {"png"};
  screenshots.olderThanDays = 30;
  screenshots.to = "Archive";
  // Now is day 100, which makes a file modified at at(0) 100 days old, well past the 30 days the
  // screenshots rule asks for. Where such a file is refused, its age is not the reason.
  Time now = at(100 * 86'400);
  struct Case {
    const Rule* rule;
    std::string path;
    Time modified;
    bool takes;
  };
  // A name may cut a rule's word short: "invo" is taken for "invoice", but the three letters of
  // "inv" are not. Folders match as whole path parts, so "Old Requests" is not "Requests", and
  // "Archive Old" is not the target "Archive", whose own files are left alone. Extensions ignore
  // case. The age limit is inclusive: exactly 30 days is taken, one second less is not.
  std::vector<Case> cases = {
      {&invoices, "Requests/Invoice 2026-016.pdf", now, true},
      {&invoices, "Requests/a/Receipts.pdf", now, true},
      {&invoices, "Requests/inv.pdf", now, false},
      {&invoices, "Requests/invo.pdf", now, true},
      {&invoices, "Requests.pdf", now, false},
      {&invoices, "Old Requests/invoice.pdf", now, false},
      {&invoices, "Requests/.invoice.pdf", now, false},
      {&invoices, "Recently Deleted/Requests/invoice.pdf", now, false},
      {&screenshots, "Shared with Me/shot.png", at(0), false},
      {&screenshots, "Archive/shot.png", at(0), false},
      {&screenshots, "Archive Old/shot.png", at(0), true},
      {&screenshots, "shot.PNG", now - std::chrono::hours(24 * 30), true},
      {&screenshots, "shot.png", now - std::chrono::hours(24 * 30) + std::chrono::seconds(1), false},
      {&screenshots, "shot.jpg", at(0), false},
  };
  for (const auto& c : cases) {
    std::string name = std::filesystem::path(c.path).filename().string();
    EXPECT_EQ(c.rule->matches(name, c.path, c.modified, now), c.takes) << c.path;
  }
  // A rule with a target but no words and no kinds takes nothing, rather than every file.
  Rule nothing;
  nothing.to = "X";
  EXPECT_FALSE(nothing.matches("a.pdf", "a.pdf", at(0), now));
}

// There is no "from" and no "olderThanDays" here: both may be missing from a rule that decodes.
const char* kRulesFile = R"({"rules":[{"id":"0F6B1A2C-3D4E-4F50-8A9B-0C1D2E3F4A5B",
  "sentence":"scans go to paperwork","what":"scans","words":["scan"],"kinds":[],
  "to":"Paperwork","auto":true,"on":true,"moved":0,"created":700000000.5}],"left":[]})";

TEST(RulesFileTest, AFileThatDoesNotDecodeIsKeptAsideBeforeAnySave) {
  testing_support::TempDir dir;
  // The state directory is app/drive, and rules.json lies one level above it, in app.
  std::filesystem::create_directories(dir.file("app/drive"));
  // The rule has no "to", so the file is valid JSON that still does not decode as rules.
  std::string broken = R"({"rules":[{"id":"X","sentence":"no target"}],"left":[]})";
  search_test::writeFile(dir.file("app/rules.json"), broken);
  drive::Preferences preferences(dir.file("preferences.json"));
  RulesCenter::Services services;
  services.preferences = &preferences;
  services.clock = std::make_shared<drive::ManualClock>();
  services.stateDir = dir.file("app/drive");
  RulesCenter center(services);
  center.load();
  EXPECT_THAT(center.rules(), IsEmpty());
  // The centre now holds no rules, so this save would write an empty list over the broken file had
  // it not been put aside; the copy must hold the same bytes.
  center.save();
  EXPECT_EQ(search_test::readFile(dir.file("app/rules.json.unreadable-1")), broken);

  // A good file in the same place loads through a second centre, which shares the services of the
  // first.
  search_test::writeFile(dir.file("app/rules.json"), kRulesFile);
  RulesCenter again(services);
  again.load();
  ASSERT_EQ(again.rules().size(), 1u);
  EXPECT_EQ(again.rules()[0].to, "Paperwork");
  EXPECT_FALSE(again.rules()[0].olderThanDays.has_value());
  // The rule is on and automatic, but the aiRules preference was not set; the mount test below
  // sets it and expects the timer to run.
  EXPECT_FALSE(again.timerRunning());
}

class RulesMountTest : public volume_test::MountedDriveTest {};

TEST_F(RulesMountTest, AHandWrittenRuleMovesNewFilesOnTheMountWithoutReplacing) {
  mount();
  // Only Inbox/Scan.pdf is due to move: the second Scan.pdf already lies in the target and takes
  // the name, and letter.pdf lacks the word "scan".
  sh("mkdir -p Inbox Paperwork && echo one > 'Inbox/Scan.pdf' && echo old > 'Paperwork/Scan.pdf'"
     " && echo keep > 'Inbox/letter.pdf'");
  // Searched rows are stored ones: wait for the uploads.
  for (int i = 0; i < 300; ++i) {
    // Looks up to 300 times, 200 ms apart, which gives the three uploads about a minute.
    auto files = RulesCenter::driveFiles(drive->stateDir());
    if (files.size() == 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  testing_support::TempDir dir;
  // The rules file belongs beside the drive's state directory, so it goes into the parent.
  std::filesystem::path app = std::filesystem::path(drive->stateDir()).parent_path();
  search_test::writeFile((app / "rules.json").string(), kRulesFile);
  drive::Preferences preferences(dir.file("preferences.json"));
  // Must be set before load(), which starts the scan only with this preference on.
  preferences.setBool("aiRules", true);
  RulesCenter::Services services;
  services.preferences = &preferences;
  services.clock = std::make_shared<drive::ManualClock>();
  services.stateDir = drive->stateDir();
  services.mountPoint = [mount = drive->mountPoint()] { return mount; };
  services.mounted = [] { return true; };
  RulesCenter center(services);
  center.load();  // with aiRules on, loading scans at once
  // The scan runs on another thread, so this waits up to ten seconds for the count to change, and
  // the checks below look at the result.
  for (int i = 0; i < 200 && center.rules()[0].moved == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The moved file gets a number before its extension because the name was taken. "one" is the
  // text from Inbox and "old" the text that was there first, so the two checks together show that
  // nothing was replaced.
  EXPECT_EQ(search_test::readFile(drive->mountPoint() + "/Paperwork/Scan 2.pdf"), "one\n");
  EXPECT_EQ(search_test::readFile(drive->mountPoint() + "/Paperwork/Scan.pdf"), "old\n");
  EXPECT_TRUE(std::filesystem::exists(drive->mountPoint() + "/Inbox/letter.pdf"));
  EXPECT_EQ(center.rules()[0].moved, 1);
  EXPECT_TRUE(center.timerRunning());
  EXPECT_EQ(center.problem(), std::nullopt);
}

// The manager's poll answers "mounted" and "not mounted" in turn, as a drive that comes and goes.
class FlickeringMounts : public MountTable {
 public:
  // The count goes up before the test, so the first look says not mounted, the second mounted, and
  // so on.
  bool isDriveMounted(const std::filesystem::path&) override { return (++looks_ % 2) == 0; }

 private:
  int looks_ = 0;  // the manager polls on one thread only
};

// The scans run on the centre's thread and ask the manager whether the drive is mounted while
// the main thread's one-second poll rewrites the answer: a plain flag there is a data race.
TEST(RulesManagerTest, ScansReadTheMountWhileTheManagerPolls) {
  testing_support::TempDir home;
  DriveManagerEnvironment environment(drive::Places(home.path()));
  environment.mounts = std::make_shared<FlickeringMounts>();
  DriveManager manager(std::move(environment));
  testing_support::TempDir dir;
  drive::Preferences preferences(dir.file("preferences.json"));
  preferences.setBool("aiRules", true);
  RulesCenter::Services services;
  services.preferences = &preferences;
  services.stateDir = dir.file("state");
  // Holds the manager by reference; the manager is declared before the centre and so outlives it.
  services.mounted = [&manager] { return manager.mounted(); };
  RulesCenter center(services);
  // Atomic, as the loop below reads it while the centre may be calling back from its own thread.
  std::atomic<int> scans{0};
  center.setChanged([&scans] { ++scans; });
  for (int round = 1; round <= 20; ++round) {
    // One scan is asked for at a time, and the loop refreshes the manager until that scan has
    // reported. This makes the two threads overlap in every round and keeps requests from piling
    // up, so twenty rounds end with a count of exactly twenty.
    center.scanSoon();
    while (scans.load() < round) manager.refreshStatus();
  }
  EXPECT_EQ(scans.load(), 20);
}

}  // namespace
}  // namespace brevanto::search
