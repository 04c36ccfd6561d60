/*
 * Drives the free-up model step by step without threads, real time or files. The harness supplies
 * the model's ports: posted steps wait in a queue until a test drains it, background work runs at
 * once, delayed calls are stored for the test to fire, and the clock moves only when a test moves
 * it. Scans return prepared reports, and a fake cleaner logs each request and answers or throws as
 * scripted. The tests then follow the model from scanning to ready, working and finished, and back
 * to ready through a rescan.
 */
#include <gtest/gtest.h>

#include <deque>

#include "Brevanto/space/SpaceModel.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/CancellationToken.h"

using brevanto::SpaceModel;
using drive::SpaceAction;
using drive::SpaceGroup;
using drive::SpaceItem;
using Kind = SpaceModel::ProgressKind;

namespace {

// Records what a run asks; each item's answer is scripted by its path.
class FakeCleaner : public brevanto::SpaceCleaning {
 public:
  // Each entry reads "action path group", as in "bin /a1 oldDownloads". Tests compare the whole
  // list, so the order of the calls matters too.
  std::vector<std::string> calls;
  // A path without an entry succeeds and frees the item's full size. An entry may return another
  // number or throw to play a failure.
  std::map<std::string, std::function<std::uint64_t()>> answers;
  // Runs in the middle of an offload, after the first progress report and before the check for
  // cancellation, so a stop made here takes effect within the same move.
  std::function<void()> duringOffload;
  std::string drive() const override { return "/home/ann/Drive"; }
  std::uint64_t remove(const SpaceItem& item, const std::string& group) override { return act("remove", item, group); }
  std::uint64_t moveToBin(const SpaceItem& item, const std::string& group) override { return act("bin", item, group); }
  drive::OffloadRecord offload(const SpaceItem& item, const std::string& group,
                               const std::function<void(const drive::OffloadRecord&)>& progress,
                               const drive::CancellationToken* cancel) override {
    calls.push_back("offload " + item.path + " " + group);
    drive::OffloadRecord record{item.path, "/d" + item.path, item.bytes, 1, drive::OffloadRecord::Stage::copying, {}};
    progress(record);
    if (duringOffload) duringOffload();
    // Cancellation leaves by exception, so a stopped move never reaches the done stage.
    if (cancel && cancel->isCancelled()) throw drive::CancelledError();
    record.stage = drive::OffloadRecord::Stage::done;
    return record;
  }
  void putBack(const drive::OffloadRecord&) override { throw drive::DriveError(EIO); }
  std::vector<drive::OffloadRecord> journal() const override { return {}; }

 private:
  std::uint64_t act(const std::string& what, const SpaceItem& item, const std::string& group) {
    // The call is logged before the answer is run, so an item whose answer throws still appears in
    // the list.
    calls.push_back(what + " " + item.path + " " + group);
    const auto answer = answers.find(item.path);
    return answer == answers.end() ? item.bytes : answer->second();
  }
};

// The name is the path without its leading slash, so "/c1" is called "c1" in the messages the
// tests expect.
SpaceItem item(const std::string& path, std::uint64_t bytes) { return SpaceItem{path, path.substr(1), bytes}; }

// Holds one group for each of the four actions. The sizes 10, 20, 100, 1000 and 5000 add up
// differently for every selection, so a wrong sum points to the item that was wrongly counted or
// left out.
drive::DiskReport sampleReport() {
  drive::DiskReport report;
  report.groups = {
      SpaceGroup{"oldDownloads", SpaceAction::bin, "Old Downloads", "", {item("/a1", 10), item("/a2", 20)}, "downloads"},
      SpaceGroup{"largeFolders", SpaceAction::keep, "Large Folders", "", {item("/b1", 100)}, "documents"},
      SpaceGroup{"nodeModules", SpaceAction::rebuild, "node_modules", "", {item("/c1", 1000)}, "developer"},
      SpaceGroup{"offloadApps", SpaceAction::offload, "Apps", "", {item("/app", 5000)}, "apps"},
  };
  report.fullAccess = true;
  return report;
}

struct Harness {
  // Steps the model posts to its main thread. They run only in drain, which lets a test look at
  // the state in between.
  std::deque<std::function<void()>> queue;
  // A delayed call that never fires by itself; a test runs then when the wait is meant to be over.
  struct Timer {
    double seconds;
    std::shared_ptr<drive::CancellationToken> cancel;
    std::function<void()> then;
  };
  std::vector<Timer> timers;
  // The reports handed out by successive scans. The list must not be empty, and its last entry is
  // repeated once the others are used up.
  std::vector<drive::DiskReport> reports{sampleReport()};
  int scans = 0;
  bool mounted = true;
  drive::SpaceDate now = std::chrono::system_clock::from_time_t(1'800'000'000);
  // Shared with the model, so a test can script answers beforehand and read the calls afterwards.
  std::shared_ptr<FakeCleaner> cleaner = std::make_shared<FakeCleaner>();
  std::unique_ptr<SpaceModel> model;

  // Most of the ports capture this harness by address, so it must stay where it was built for as
  // long as the model lives.
  Harness() {
    SpaceModel::Ports ports;
    ports.post = [this](std::function<void()> step) { queue.push_back(std::move(step)); };
    // Work runs on the calling thread before this returns, so the tests need no locks or waiting.
    ports.background = [](std::function<void()> work) { work(); };
    ports.after = [this](double seconds, std::shared_ptr<drive::CancellationToken> cancel, std::function<void()> then) {
      // A wait that is already cancelled ends at once and is not stored. That is why a stopped run
      // leaves the timer list empty.
      if (cancel && cancel->isCancelled())
        then();
      else
        timers.push_back(Timer{seconds, cancel, std::move(then)});
    };
    ports.now = [this] { return now; };
    ports.scanDisk = [this](const drive::ProgressText& progress) {
      progress("Looking for what can go");
      // With three reports, scans 0, 1 and 2 take them in turn and every later scan takes the
      // third.
      auto report = reports.at(std::min<std::size_t>(scans, reports.size() - 1));
      ++scans;
      // Stamped from the harness clock, so moving now forward is enough to make a report old.
      report.scannedAt = now;
      return report;
    };
    ports.makeCleaner = [this](const std::string&) { return cleaner; };
    ports.mountPoint = [] { return std::string("/home/ann/Drive"); };
    ports.mounted = [this] { return mounted; };
    ports.hasDrive = [] { return true; };
    ports.isCommandRun = [] { return false; };
    model = std::make_unique<SpaceModel>(std::move(ports));
  }
  // Runs the main queue until `until` holds (or it is empty).
  void drain(const std::function<bool()>& until = nullptr) {
    // The condition is tested before each step, so the steps behind it stay queued for a later
    // drain. A step is taken off the queue before it runs because it may post further steps.
    while (!queue.empty() && !(until && until())) {
      auto step = std::move(queue.front());
      queue.pop_front();
      step();
    }
  }
  void scanned() {
    model->scan();
    drain();
  }
  // Throws when the path has no progress entry, so an item that took no part in the run fails the
  // test.
  Kind state(const std::string& path) const { return model->progress().at(path).kind; }
};

TEST(SpaceModelChoice, NewItemsStartChosenExceptAppsAndChoicesSurviveARescan) {
  Harness harness;
  harness.model->scan();
  EXPECT_EQ(harness.model->phase().kind, SpaceModel::PhaseKind::scanning);
  harness.drain();
  EXPECT_EQ(harness.model->phase().kind, SpaceModel::PhaseKind::ready);
  EXPECT_EQ(harness.model->excluded(), std::set<std::string>{"/app"});
  // 10 + 20 + 100 + 1000 = 1130; the app's 5000 bytes are left out because it starts excluded.
  EXPECT_EQ(harness.model->chosenBytes(), 1130u);
  EXPECT_EQ(harness.model->chosenBytes(SpaceAction::keep), 100u);
  EXPECT_EQ(harness.model->chosenBytes(drive::DiskCategory::downloads), 30u);

  harness.model->choose(harness.model->report()->groups[3].items[0], true);  // the app, chosen now
  // Passing a group instead of an item excludes all its items, here /a1 and /a2.
  harness.model->choose(harness.model->report()->groups[0], false);
  auto second = sampleReport();
  second.groups[0].items.pop_back();  // /a2 went
  harness.reports.push_back(second);
  harness.reports.push_back(sampleReport());  // /a2 comes back
  harness.scanned();
  // The exclusion of /a2 is dropped with the item, so it counts as new and starts chosen when it
  // returns in the third report. The app stays chosen because the model has already seen it.
  EXPECT_EQ(harness.model->excluded(), std::set<std::string>{"/a1"});
  harness.scanned();
  EXPECT_EQ(harness.model->excluded(), std::set<std::string>{"/a1"});
}

TEST(SpaceModelChoice, ScansOnlyWhenTheReportHasAgedAndNeverTwice) {
  // A report goes stale after six hours when ready and after ten minutes once a run has finished.
  // The limit itself still counts as fresh: 21,600 seconds start no scan, 21,601 do.
  const std::tuple<SpaceModel::PhaseKind, int, bool> cases[] = {
      {SpaceModel::PhaseKind::ready, 21'600, false},   {SpaceModel::PhaseKind::ready, 21'601, true},
      {SpaceModel::PhaseKind::finished, 600, false},   {SpaceModel::PhaseKind::finished, 601, true},
  };
  for (const auto& [phase, age, scans] : cases) {
    Harness harness;
    harness.scanned();
    // The wait after a run is only stored, so the model stays finished until the clock is moved.
    if (phase == SpaceModel::PhaseKind::finished) {
      harness.model->free();
      harness.drain();
    }
    ASSERT_EQ(harness.model->phase().kind, phase);
    harness.now += std::chrono::seconds(age);
    harness.model->scanIfStale();
    EXPECT_EQ(harness.model->phase().kind == SpaceModel::PhaseKind::scanning, scans) << age;
  }
  Harness harness;
  harness.model->scan();
  // A scan asked for while another is under way is dropped together with its message.
  harness.model->scan("ignored");
  harness.drain();
  EXPECT_EQ(harness.scans, 1);
  EXPECT_FALSE(harness.model->message());
}

TEST(SpaceModelRun, RunsBinAndRemovalFirstThenMovesAndSumsWhatWent) {
  Harness harness;
  harness.scanned();
  harness.model->free();
  EXPECT_EQ(harness.model->phase().kind, SpaceModel::PhaseKind::working);
  harness.drain();
  // The folder to be moved comes before node_modules in the report, yet it is handled last, after
  // everything that is binned or removed.
  EXPECT_EQ(harness.cleaner->calls, (std::vector<std::string>{"bin /a1 oldDownloads", "bin /a2 oldDownloads",
                                                              "remove /c1 nodeModules", "offload /b1 largeFolders"}));
  EXPECT_EQ(harness.model->phase().kind, SpaceModel::PhaseKind::finished);
  // Binned bytes are kept apart from freed ones: 10 + 20 went to the bin, while 1000 removed and
  // 100 moved make 1100.
  EXPECT_EQ(harness.model->binnedBytes(), 30u);
  EXPECT_EQ(harness.model->freedBytes(), 1100u);
  EXPECT_EQ(harness.state("/b1"), Kind::done);
  EXPECT_FALSE(harness.model->progress().count("/app"));
  ASSERT_EQ(harness.timers.size(), 1u);
  EXPECT_EQ(harness.timers[0].seconds, 4.0);
  // Firing the stored wait starts the rescan that brings the model back to ready.
  harness.timers[0].then();
  harness.drain();
  EXPECT_EQ(harness.model->phase().kind, SpaceModel::PhaseKind::ready);
  EXPECT_FALSE(harness.model->message());
}

TEST(SpaceModelRun, RefusesMovesWhileTheDriveIsAwayAndRunsNothingWhenNothingIsChosen) {
  Harness harness;
  harness.scanned();
  harness.mounted = false;
  // Limits the run to the named groups. Items for the bin need the mounted drive as well, so this
  // run is refused although no folder is to be offloaded.
  harness.model->only = std::set<std::string>{"oldDownloads"};
  harness.model->free();
  EXPECT_EQ(harness.model->message(), "The drive has to be in the file manager before anything can be moved to it.");
  EXPECT_EQ(harness.model->phase().kind, SpaceModel::PhaseKind::ready);
  // A refused run keeps its limit, whereas the empty run below clears it.
  EXPECT_TRUE(harness.model->only);
  harness.mounted = true;
  // An empty set selects nothing, unlike an unset limit, which leaves all chosen items in the run.
  harness.model->only = std::set<std::string>{};
  harness.model->free();
  EXPECT_EQ(harness.model->phase().kind, SpaceModel::PhaseKind::ready);
  EXPECT_FALSE(harness.model->only);
  EXPECT_TRUE(harness.cleaner->calls.empty());
}

TEST(SpaceModelRun, FailuresAreSummedUpOnceTheRescanArrives) {
  // A single failure is quoted in full, while several give a count and the first text. The second
  // expectation stops at "First: " because only the beginning of the message is compared.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"/c1"}, "One item was left as it was: c1 was already gone."},
      {{"/c1", "/a1"}, "2 items were left as they were. First: "},
  };
  for (const auto& [failing, message] : cases) {
    Harness harness;
    harness.scanned();
    for (const std::string& path : failing)
      harness.cleaner->answers[path] = []() -> std::uint64_t { throw drive::DriveError(ENOENT); };
    harness.model->free();
    harness.drain();
    EXPECT_EQ(harness.model->failures(), static_cast<int>(failing.size()));
    harness.timers.at(0).then();
    harness.drain();
    ASSERT_TRUE(harness.model->message());
    EXPECT_EQ(harness.model->message()->rfind(message, 0), 0u) << *harness.model->message();
  }
  // The wording depends on the error code: a refusal by the system suggests quitting the app, and
  // a missing file is reported as already gone.
  const std::pair<int, std::string> texts[] = {
      {EACCES, "x: the system didn\u2019t allow it to be deleted. Quit the app it belongs to and try again."},
      {ENOENT, "x was already gone."},
      {EIO, "x couldn\u2019t be deleted this time. Nothing else was changed."}};
  for (const auto& [code, text] : texts) EXPECT_EQ(SpaceModel::deleteFailureText(drive::DriveError(code), "x"), text);
}

TEST(SpaceModelRun, StoppingDuringAMoveLeavesTheOriginalAndRescansAtOnce) {
  Harness harness;
  auto report = sampleReport();
  report.groups[1].items.push_back(item("/b2", 50));
  harness.reports = {report};
  harness.scanned();
  // The stop arrives while /b1 is being copied, so the fake cleaner finds the cancellation set and
  // throws.
  harness.cleaner->duringOffload = [&] { harness.model->stop(); };
  harness.model->free();
  // Draining ends as soon as the run is finished, before the queued steps go on to the rescan, so
  // the progress of this run can still be read.
  harness.drain([&] { return harness.model->phase().kind == SpaceModel::PhaseKind::finished; });
  EXPECT_EQ(harness.model->progress().at("/b1"),
            (SpaceModel::Progress{Kind::failed, "Stopped. The original is still on this computer."}));
  // An item the run never reached stays waiting and is not counted as a failure, which is why the
  // message below speaks of one item.
  EXPECT_EQ(harness.state("/b2"), Kind::waiting);
  harness.drain();
  EXPECT_TRUE(harness.timers.empty());  // the end did not wait
  EXPECT_EQ(harness.model->phase().kind, SpaceModel::PhaseKind::ready);
  EXPECT_EQ(harness.model->message(), "One item was left as it was: Stopped. The original is still on this computer.");
}

TEST(SpaceModelRun, AFailedPutBackSaysTheFolderIsStillInTheDrive) {
  Harness harness;
  // Putting back needs no scan first. The fake cleaner always throws here, and the message uses
  // only the last part of the path, "old".
  harness.model->putBack(drive::OffloadRecord{"/home/ann/Projects/old", "/d", 1, 1, drive::OffloadRecord::Stage::done, {}});
  harness.drain();
  EXPECT_EQ(harness.model->message(),
            "old couldn\u2019t be put back this time. It is still in the drive, and nothing else was changed.");
}

}  // namespace
