/*
 * Drives AppsCenter through jobs that offload apps and bring them back, with an engine and an
 * event loop the tests control. A request runs its worker inside the call, but what the worker
 * posts waits in a queue until drain(), so a test can look at the state before, during and after a
 * job. FakeEngine records each path it is asked for and fails on demand; Harness counts what the
 * center asks of the panel and the launcher. The later tests check the texts built for the sheet
 * and the panel, and the last one writes icon entries into a temporary folder.
 */
#include <gtest/gtest.h>

#include <deque>

#include "Brevanto/apps/AppsCenter.h"
#include "Brevanto/apps/BringBackModel.h"
#include "Brevanto/apps/OffloadSheetModel.h"
#include "DriveCore/platform/CancellationToken.h"
#include "DriveCore/space/SpaceCleanError.h"
#include "appbackup/OffloadKit.h"

using brevanto::AppsCenter;
using brevanto::BringBackModel;
using brevanto::OffloadSheetModel;
using drive::OffloadedApp;
using drive::SpaceCleanError;
using drive::SpaceItem;

namespace {

// The name is what follows the last slash, so "/opt/a" gives the name "a" and the archive
// "/d/Apps/a.app.zip". Without a slash, rfind gives npos, npos + 1 wraps to 0 and the whole path
// becomes the name.
OffloadedApp app(const std::string& path, std::uint64_t bytes = 4000) {
  OffloadedApp r;
  r.path = path;
  r.name = path.substr(path.rfind('/') + 1);
  r.archive = "/d/Apps/" + r.name + ".app.zip";
  r.bytes = bytes;
  return r;
}

// An engine whose answers the test sets: a failure text (or "cancel") per path.
struct FakeEngine : brevanto::OffloadEngine {
  // Read by both offload and bringBack. An entry stays until the test clears it, so a retry fails
  // again with the same text.
  std::map<std::string, std::string> fails;
  std::vector<std::string> offloadedPaths, broughtBack;
  std::vector<OffloadedApp> listed;
  // Kept apart from `listed`: offload does not add to it, so a test that brings an app back has to
  // put the app here first.
  std::map<std::string, OffloadedApp> standIns;
  // Runs inside bringBack after the first progress report and before the token is looked at, so a
  // test can read the center midway or cancel there.
  std::function<void()> duringBringBack;
  std::function<void()> duringOffload;

  std::vector<OffloadedApp> offloaded() override { return listed; }
  std::optional<OffloadedApp> standIn(const std::string& path) override {
    const auto found = standIns.find(path);
    if (found == standIns.end()) return std::nullopt;
    return found->second;
  }
  // A path without an entry passes. The word "cancel" becomes a CancelledError, which the center
  // has to treat as no failure; other text travels in a SpaceCleanError and is what the tests
  // expect back from problem().
  void failIfAsked(const std::string& path) {
    const auto fail = fails.find(path);
    if (fail == fails.end()) return;
    if (fail->second == "cancel") throw drive::CancelledError();
    throw SpaceCleanError(fail->second);
  }
  OffloadedApp offload(const std::string& path, const std::function<void(const std::string&)>& progress,
                       const drive::CancellationToken&) override {
    // Recorded before anything can throw, so this list holds the apps tried, not the apps that
    // succeeded.
    offloadedPaths.push_back(path);
    if (duringOffload) duringOffload();
    progress("Packing");
    progress("Uploading");
    // The failure falls between "Uploading" and "Checking", so a failing app never reports the
    // last phase and never enters `listed`. The token is not looked at here, so a stop can only
    // take effect between two apps.
    failIfAsked(path);
    progress("Checking");
    // Newest first: after /a and then /c have been offloaded, the list is /c, /a.
    listed.insert(listed.begin(), app(path));
    return app(path);
  }
  OffloadedApp bringBack(const std::string& path, const std::function<void(std::uint64_t)>& progress,
                         const drive::CancellationToken& cancel) override {
    broughtBack.push_back(path);
    progress(0);
    if (duringBringBack) duringBringBack();
    // Checked right after the hook and before the set failures, so a cancel made in the hook wins
    // over a failure text for the same path.
    if (cancel.isCancelled()) throw drive::CancelledError();
    failIfAsked(path);
    progress(1000);
    // at() throws std::out_of_range for a path that is not in standIns, so a successful return
    // needs an entry there.
    return standIns.at(path);
  }
};

// The main queue and the timers by hand; workers run at once on the test's thread.
struct Harness {
  std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
  std::deque<std::function<void()>> queue;
  std::vector<std::chrono::milliseconds> waits;
  std::deque<std::function<void()>> timers;
  bool mounted = true;
  int panelShows = 0, panelCloses = 0;
  std::vector<std::string> opened;
  // The successive values of doing(), with equal neighbours folded into one, so a test can compare
  // the phases without counting how often a change was reported.
  std::vector<std::map<std::string, std::string>> doingSeen;
  std::unique_ptr<AppsCenter> center;

  // The links capture this, so a Harness must stay where it was built. They read its fields when
  // called, which lets a test change `mounted` halfway through a job.
  Harness() {
    AppsCenter::Links links;
    links.post = [this](std::function<void()> task) { queue.push_back(std::move(task)); };
    links.after = [this](std::chrono::milliseconds delay, std::function<void()> task) {
      waits.push_back(delay);
      timers.push_back(std::move(task));
    };
    // The work is finished when this returns, while its posted results still sit in `queue`. That
    // gap is what makes the state during a job visible without threads.
    links.background = [](std::function<void()> work) { work(); };
    links.engine = [this] { return engine; };
    links.mounted = [this] { return mounted; };
    links.showPanel = [this] { ++panelShows; };
    links.closePanel = [this] { ++panelCloses; };
    links.open = [this](const OffloadedApp& r) { opened.push_back(r.path); };
    // Reads `center`, which is null until the constructor's last line, so this link must not be
    // called while AppsCenter is still being built.
    links.changed = [this] {
      if (doingSeen.empty() || doingSeen.back() != center->doing()) doingSeen.push_back(center->doing());
    };
    center = std::make_unique<AppsCenter>(links);
  }
  // Posted tasks go first and a timer runs only when none is left. Delays are not waited for, so
  // half a minute of polling passes at once. The loop ends only when tasks stop adding new ones.
  void drain() {
    while (!queue.empty() || !timers.empty()) {
      auto& from = queue.empty() ? timers : queue;
      // Taken out of the queue before it runs, so a task that posts more work finds itself already
      // gone from the front.
      auto task = std::move(from.front());
      from.pop_front();
      task();
    }
  }
};

// The name is the path without its first character, "/a" giving "a". An empty path would make
// substr(1) throw.
std::vector<SpaceItem> items(std::initializer_list<std::string> paths) {
  std::vector<SpaceItem> list;
  for (const std::string& path : paths) list.push_back(SpaceItem{path, path.substr(1), 100});
  return list;
}

// A failure does not end the job: with /b failing, /c is still tried. A cancel does end it, so /c
// is left alone, and it leaves neither a failure nor a text. Several failure texts are joined by a
// line break, as in "one\ntwo".
TEST(AppsCenter, AJobOffloadsEachAppInTurnAndCollectsTheFailures) {
  struct Case {
    std::string name;
    std::vector<std::string> paths;
    std::map<std::string, std::string> fails;
    std::vector<std::string> tried;
    std::map<std::string, std::string> failed;
    std::optional<std::string> problem;
  } cases[] = {
      {"second fails", {"/a", "/b", "/c"}, {{"/b", "b was not removed: x"}}, {"/a", "/b", "/c"},
       {{"/b", "b was not removed: x"}}, "b was not removed: x"},
      {"two fail", {"/a", "/b", "/c"}, {{"/a", "one"}, {"/c", "two"}}, {"/a", "/b", "/c"}, {{"/a", "one"}, {"/c", "two"}},
       "one\ntwo"},
      {"cancelled at the second", {"/a", "/b", "/c"}, {{"/b", "cancel"}}, {"/a", "/b"}, {}, std::nullopt},
      {"empty", {}, {}, {}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    Harness h;
    h.engine->fails = c.fails;
    std::vector<SpaceItem> list;
    for (const std::string& path : c.paths) list.push_back(SpaceItem{path, path, 1});
    h.center->offload(list);
    // The fake has already handled the list by now, but the center counts as working until its
    // posted results are drained. This holds for the empty list too.
    EXPECT_TRUE(h.center->working()) << c.name;
    h.drain();
    EXPECT_EQ(h.engine->offloadedPaths, c.tried) << c.name;
    EXPECT_EQ(h.center->failed(), c.failed) << c.name;
    EXPECT_EQ(h.center->problem(), c.problem) << c.name;
    EXPECT_TRUE(h.center->doing().empty()) << c.name;
    EXPECT_FALSE(h.center->working()) << c.name;
    EXPECT_EQ(h.center->offloaded(), h.engine->listed) << c.name << ": refreshed at the end";
  }
}

TEST(AppsCenter, StopEndsTheJobAfterTheAppUnderWayWithoutAText) {
  Harness h;
  h.center->stop();  // nothing runs: nothing to stop
  // The stop arrives while /a is under way. The fake completes /a regardless, and the job has to
  // end before it reaches /b.
  h.engine->duringOffload = [&] { h.center->stop(); };
  h.center->offload(items({"/a", "/b", "/c"}));
  h.drain();
  EXPECT_EQ(h.engine->offloadedPaths, std::vector<std::string>{"/a"});
  EXPECT_FALSE(h.center->working());
  EXPECT_TRUE(h.center->doing().empty());
  EXPECT_EQ(h.center->problem(), std::nullopt);

  // The next job is not stopped by the last one's Stop.
  h.engine->duringOffload = nullptr;
  h.center->offload(items({"/b", "/c"}));
  h.drain();
  // The fake's list runs on across both jobs: /a is from the stopped one, /b and /c from the
  // second.
  EXPECT_EQ(h.engine->offloadedPaths, (std::vector<std::string>{"/a", "/b", "/c"}));
}

TEST(AppsCenter, AJobShowsEachPhaseAndDropsARequestWhileItRuns) {
  Harness h;
  h.center->offload(items({"/a"}));
  // The first job's results are still queued, so it counts as running. This request is dropped,
  // not kept for later: /z does not turn up even after the drain.
  h.center->offload(items({"/z"}));
  h.drain();
  EXPECT_EQ(h.engine->offloadedPaths, std::vector<std::string>{"/a"});
  // The empty maps at both ends are the change reported before the first phase and the one after
  // the app has left doing().
  const std::vector<std::map<std::string, std::string>> seen = {
      {}, {{"/a", "Packing"}}, {{"/a", "Uploading"}}, {{"/a", "Checking"}}, {}};
  EXPECT_EQ(h.doingSeen, seen);

  // A failure stays until the app is offloaded.
  h.engine->fails["/b"] = "nope";
  h.center->offload(items({"/b"}));
  h.drain();
  EXPECT_EQ(h.center->failed().count("/b"), 1u);
  // Without its entry the engine lets /b through, and that success is what removes both the
  // recorded failure and the text.
  h.engine->fails.clear();
  h.center->offload(items({"/b"}));
  h.drain();
  EXPECT_TRUE(h.center->failed().empty());
  EXPECT_EQ(h.center->problem(), std::nullopt);
}

TEST(AppsCenter, BringsAnAppBackWithThePanelAndOpensIt) {
  Harness h;
  h.engine->standIns["/opt/a"] = app("/opt/a");
  std::vector<std::uint64_t> returned;
  h.engine->duringBringBack = [&] { returned.push_back(h.center->returned()); };
  h.center->bringBack("/opt/a");
  h.drain();
  EXPECT_EQ(h.engine->broughtBack, std::vector<std::string>{"/opt/a"});
  // The last figure the fake reported, 1000, not the 4000 bytes of the app: the center shows
  // progress as told and does not round it up at the end.
  EXPECT_EQ(h.center->returned(), 1000u);
  EXPECT_EQ(h.opened, std::vector<std::string>{"/opt/a"});
  EXPECT_EQ(h.panelShows, 1);
  EXPECT_EQ(h.panelCloses, 1);
  EXPECT_FALSE(h.center->panelShown());
  EXPECT_FALSE(h.center->returning());
  EXPECT_FALSE(h.center->bringing());

  // A path that is no stand-in: nothing shown, nothing asked.
  h.center->bringBack("/opt/none");
  h.drain();
  EXPECT_EQ(h.panelShows, 1);
  EXPECT_FALSE(h.center->bringing());
  EXPECT_EQ(h.engine->broughtBack.size(), 1u);
}

TEST(AppsCenter, AFailureStaysInThePanelUntilClosedAndCancelClosesIt) {
  Harness h;
  h.engine->standIns["/opt/a"] = app("/opt/a");
  h.engine->fails["/opt/a"] = "a is no longer in the drive";
  h.center->bringBack("/opt/a");
  h.drain();
  EXPECT_EQ(h.center->problem(), "a is no longer in the drive");
  // After a failure returning() still holds the app although the work is over, because the panel
  // needs its name for the title. bringing() is the one that tells whether work goes on.
  EXPECT_TRUE(h.center->returning());
  EXPECT_TRUE(h.center->panelShown());
  const BringBackModel failed = BringBackModel::of(*h.center);
  EXPECT_EQ(failed.button, "Close");
  EXPECT_EQ(failed.title, "Could not bring back a") << "it is no longer coming back";
  EXPECT_EQ(failed.problem, "a is no longer in the drive");
  // With the work already over, dismissing only clears the app, the text and the panel.
  h.center->dismissBringBack();
  EXPECT_FALSE(h.center->returning());
  EXPECT_FALSE(h.center->problem());
  EXPECT_FALSE(h.center->panelShown());

  h.engine->fails.clear();
  // The same call during the work has to act as a cancel. The fake looks at the token straight
  // after this hook and throws CancelledError, which must close the panel without a text and
  // without opening the app.
  h.engine->duringBringBack = [&] { h.center->dismissBringBack(); };
  h.center->bringBack("/opt/a");
  h.drain();
  EXPECT_FALSE(h.center->panelShown());
  EXPECT_FALSE(h.center->problem()) << "a cancel is no failure";
  EXPECT_TRUE(h.opened.empty());
}

TEST(AppsCenter, WaitsUpToThirtySecondsForTheDriveThenAsksTheEngineAnyway) {
  Harness h;
  h.mounted = false;
  h.engine->standIns["/opt/a"] = app("/opt/a");
  h.engine->fails["/opt/a"] = "The drive is not in the file manager";
  h.center->bringBack("/opt/a");
  // A second request meanwhile only shows the panel, still without an app.
  h.center->bringBack("/opt/b");
  EXPECT_EQ(h.panelShows, 1);
  EXPECT_EQ(BringBackModel::of(*h.center).title, "Bringing back the app");
  h.drain();
  // 60 waits of 500 ms are the 30 seconds. The drive is still missing after them, yet the engine
  // is asked once, so the user reads the engine's own reason.
  EXPECT_EQ(h.waits, std::vector<std::chrono::milliseconds>(60, std::chrono::milliseconds(500)));
  EXPECT_EQ(h.engine->broughtBack, std::vector<std::string>{"/opt/a"});
  EXPECT_EQ(h.center->problem(), "The drive is not in the file manager");

  Harness soon;
  soon.mounted = false;
  soon.engine->standIns["/opt/a"] = app("/opt/a");
  soon.center->bringBack("/opt/a");
  // bringBack has set its first timer before returning, or front() would have nothing to give.
  // Running it with the drive still missing adds a second timer at the back, so the pop that
  // follows removes the one just run.
  soon.timers.front()();
  soon.timers.pop_front();
  soon.mounted = true;
  soon.drain();
  // One wait from the request and one from the timer run by hand. The second timer finds the
  // drive, so no third is set.
  EXPECT_EQ(soon.waits.size(), 2u) << "it goes on once the drive is there";
  EXPECT_EQ(soon.opened, std::vector<std::string>{"/opt/a"});
}

TEST(AppsCenter, MinutesTextRoundsAtFortyMegabytesASecond) {
  // 40 MB a second is 2.4 GB a minute. 3.4 GB is 1.42 minutes and rounds to one, 3.6 GB is exactly
  // 1.5 and rounds up to two, and 0 bytes still reads as a minute.
  const std::pair<std::uint64_t, std::string> cases[] = {
      {0, "about a minute"},
      {3'400'000'000, "about a minute"},
      {3'600'000'000, "about 2 minutes"},
      {24'000'000'000, "about 10 minutes"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(AppsCenter::minutesText(bytes), text) << bytes;
}

TEST(OffloadSheet, SaysWhatMovesWhatComesBackAndWhenThePasswordIsAsked) {
  // Stands in for the file system: one app has no owner because it is gone, one belongs to root
  // (uid 0), the rest to user 1000.
  const auto ownerOf = [](const std::string& path) -> std::optional<uid_t> {
    if (path == "/opt/gone") return std::nullopt;
    return path == "/opt/root" ? 0 : 1000;
  };
  const auto one = OffloadSheetModel::make({SpaceItem{"/opt/xcode", "Xcode", 12'000'000'000}}, "Drive", ownerOf);
  EXPECT_EQ(one.title, "Offload Xcode?");
  EXPECT_EQ(one.sentence, "Xcode moves to Drive › Apps. 12 GB comes back to this computer.");
  EXPECT_EQ(one.confirm, "Offload 12 GB");
  EXPECT_EQ(one.notes.size(), 3u);

  // The sizes add up to 1 + 998 + 0 = 999 bytes. The root-owned app comes last, so a search that
  // gave up at the missing one or looked only at the first would lose the password note.
  const auto three = OffloadSheetModel::make({SpaceItem{"/opt/gone", "Mail", 1}, SpaceItem{"/opt/maps", "Notes", 998},
                                              SpaceItem{"/opt/root", "Maps", 0}},
                                             "Drive", ownerOf);
  EXPECT_EQ(three.title, "Offload 3 apps?");
  EXPECT_EQ(three.sentence, "Mail, Notes and Maps move to Drive › Apps. 999 bytes comes back to this computer.");
  ASSERT_EQ(three.notes.size(), 4u) << "a root-owned app after one that is gone and one of a user";
  EXPECT_EQ(three.notes.back().symbol, "key");
  // A missing owner must not count as root, so the key note stays away. The total of 1 also checks
  // the singular "byte".
  const auto users = OffloadSheetModel::make({SpaceItem{"/opt/a", "A", 1}, SpaceItem{"/opt/gone", "B", 0}}, "Drive", ownerOf);
  EXPECT_EQ(users.confirm, "Offload 1 byte");
  EXPECT_EQ(users.notes.size(), 3u) << "no app of root";
  EXPECT_EQ(OffloadSheetModel::joinedNames({"Mail", "Notes"}), "Mail and Notes");
}

TEST(BringBack, ShowsTheWaitingComingBackAndFailedLooks) {
  Harness h;
  h.mounted = false;
  // Zero bytes is the edge case for `total`, which must be 1 even then.
  h.engine->standIns["/opt/a"] = app("/opt/a", 0);
  h.center->bringBack("/opt/a");
  const auto waiting = BringBackModel::of(*h.center);
  EXPECT_FALSE(waiting.hasApp);
  EXPECT_EQ(waiting.byteLine, "0 KB of 0 KB · it opens when it is ready");
  EXPECT_EQ(waiting.total, 1);
  EXPECT_EQ(waiting.button, "Cancel");
  h.mounted = true;
  BringBackModel coming;
  // Takes the model from inside the engine's call, because after the drain only the failed look is
  // left to see.
  h.engine->duringBringBack = [&] { coming = BringBackModel::of(*h.center); };
  h.engine->fails["/opt/a"] = "a did not come back whole (2 of 3 files). It is still in the drive.";
  h.drain();
  EXPECT_TRUE(coming.hasApp);
  EXPECT_EQ(coming.title, "Bringing back a");
  EXPECT_EQ(coming.total, 1) << "an app of 0 bytes";
  const auto failed = BringBackModel::of(*h.center);
  EXPECT_TRUE(failed.failed);
  EXPECT_EQ(failed.problem, "a did not come back whole (2 of 3 files). It is still in the drive.");
  EXPECT_EQ(failed.button, "Close");
}

}  // namespace

namespace {

TEST(StandInIcon, AUserEntryOfTheAppPointsAtTheBadgeUntilItIsBackAndAPersonsOwnIsKept) {
  offload_test::AppsFolder folder;
  const std::string app = folder.app("sketch", "Sketch Pad", "org.example.Sketch");
  const std::string user = folder.root.file("user-entries");
  drive::AppOffloader offloader(folder.options());
  OffloadedApp r = offload_test::record(app, "Sketch Pad");
  r.bundleID = "org.example.Sketch";
  std::filesystem::remove_all(app);
  offloader.writeStandIn(r, app, std::nullopt);
  auto places = folder.options();
  // Puts the user's folder ahead of the system's, so the entry lookup covers both.
  places.entryFolders.insert(places.entryFolders.begin(), user);
  // The eight-byte PNG signature and one more byte. It is no complete picture, so setIcon is
  // expected to accept it without decoding it.
  const drive::Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0};

  AppsCenter::setIcon(drive::Bytes{'n', 'o', 't', ' ', 'p', 'n', 'g', '!'}, app, places, user);
  EXPECT_FALSE(space_test::exists(user + "/org.example.Sketch.desktop")) << "bytes that are no image do nothing";
  AppsCenter::setIcon(png, app, places, user);
  const std::string entry = space_test::readFile(user + "/org.example.Sketch.desktop");
  EXPECT_NE(entry.find("Icon=" + app + "/Contents/Resources/stand-in.png\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("Name=Sketch Pad\n"), std::string::npos);
  EXPECT_NE(entry.find("Exec=\"" + app + "/bin/run\" %U\n"), std::string::npos) << "it still starts the stand-in";
  // The entry now exists from the call before, and writing over it must neither refuse nor add
  // lines twice.
  AppsCenter::setIcon(png, app, places, user);
  EXPECT_EQ(space_test::readFile(user + "/org.example.Sketch.desktop"), entry) << "written again the same";
  AppsCenter::clearIcon(r, user);
  EXPECT_FALSE(space_test::exists(user + "/org.example.Sketch.desktop"));

  // An entry under the same file name that setIcon did not write. Neither setting nor clearing the
  // icon may change it, so its text must come out exactly as it went in.
  space_test::writeFile(user + "/org.example.Sketch.desktop", "[Desktop Entry]\nName=Mine\n");
  AppsCenter::setIcon(png, app, places, user);
  AppsCenter::clearIcon(r, user);
  EXPECT_EQ(space_test::readFile(user + "/org.example.Sketch.desktop"), "[Desktop Entry]\nName=Mine\n");
}

}  // namespace
