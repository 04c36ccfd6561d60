/*
 * Checks when AppBackupCenter backs up apps, which it leaves out or puts off, and how it restores
 * the backup of another computer. Harness hands the center an environment made of plain fields, so
 * a test sets the clock, the power, the mounted state and the running apps directly. Work is
 * queued in two lists and nothing in them happens until drain(), which lets a test change the
 * world between a request and its work. The backups themselves are real archives in a temporary
 * folder. Separate tests cover the power check, the computer's name and the standard folders.
 */
#include <gtest/gtest.h>

#include <deque>

#include "Brevanto/apps/AppBackupCenter.h"
#include "DriveCore/platform/Places.h"
#include "DriveCore/platform/Preferences.h"
#include "appbackup/AppBackupTestKit.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using brevanto::AppBackupCenter;
using drive::BackupDate;
using namespace appbackup_test;
using namespace std::chrono_literals;

namespace {

// A centre over a temporary home and a plain folder standing for the mounted drive, with
// every neighbour a field the test sets and both queues run by hand.
struct Harness {
  // Has to stay the first member: the paths below are built from it in their initializers, and as
  // the last one destroyed it outlives the center that works in it.
  testing_support::TempDir root;
  std::string home = root.file("home");
  std::string drive = root.file("drive");
  bool mounted = true;
  bool onPower = true;
  BackupDate now = BackupDate(std::chrono::seconds(1'800'000'000));
  std::set<std::string> running;
  // Chrome has data and a menu entry but is not in this set, which matters only for restores: the
  // backup goes by the entries.
  std::set<std::string> installed = {"one.app", "two.app"};
  std::string name = "Desk";
  std::deque<std::function<void()>> posted, background;
  // Only the delay and the kind are noted and the callback is dropped. No timer ever fires, so the
  // tests call tick() or checkDue() themselves.
  std::vector<std::pair<std::chrono::seconds, bool>> timers;  // delay, repeating
  int shown = 0;
  std::shared_ptr<drive::Preferences> preferences =
      std::make_shared<drive::Preferences>(root.file("config/preferences.json"));
  std::shared_ptr<AppBackupCenter> center;

  Harness() {
    fs::create_directories(drive);
    entry("one.app", "One");
    entry("two.app", "Two");
    entry("com.google.Chrome", "Chrome");
    writeFile(home + "/.config/one.app/a", "one");
    writeFile(home + "/.config/two.app/b", "two");
    writeFile(home + "/.config/com.google.Chrome/c", "chrome");
    // Built after the files and entries are in place. The lambdas of the environment read the
    // fields at each call, so changes a test makes later still reach the center.
    center = AppBackupCenter::make(environment());
  }
  void entry(const std::string& id, const std::string& title) {
    writeFile(root.file("applications/" + id + ".desktop"),
              "[Desktop Entry]\nType=Application\nName=" + title + "\n");
  }
  AppBackupCenter::Environment environment() {
    AppBackupCenter::Environment e;
    e.home = home;
    e.applications = {root.file("applications")};
    e.keepBefore = root.file("data/Before Restore");
    e.temporary = root.file("cache");
    e.preferences = preferences;
    e.mounted = [this] { return mounted; };
    e.mountPoint = [this] { return fs::path(drive); };
    e.now = [this] { return now; };
    e.onPower = [this] { return onPower; };
    e.isAppRunning = [this](const std::string& id) { return running.count(id) != 0; };
    e.isInstalled = [this](const std::string& id) { return installed.count(id) != 0; };
    e.computerName = [this] { return name; };
    e.post = [this](std::function<void()> job) { posted.push_back(std::move(job)); };
    e.background = [this](std::function<void()> job) { background.push_back(std::move(job)); };
    e.after = [this](std::chrono::seconds delay, std::function<void()>) {
      timers.push_back({delay, false});
    };
    e.every = [this](std::chrono::seconds delay, std::function<void()>) {
      timers.push_back({delay, true});
    };
    e.showBackupSettings = [this] { ++shown; };
    return e;
  }
  // Runs workers and main-thread jobs until none is left.
  void drain() {
    // Workers go before posted jobs, and jobs added along the way are run too. Each is taken off
    // its queue before it runs, since it may add to the same queue.
    while (!background.empty() || !posted.empty()) {
      auto& queue = background.empty() ? posted : background;
      auto job = std::move(queue.front());
      queue.pop_front();
      job();
    }
  }
  // The ids in the manifest's own order, or an empty list when there is no manifest yet.
  std::vector<std::string> appsInManifest() {
    std::vector<std::string> ids;
    if (center->manifest())
      for (const auto& app : center->manifest()->apps) ids.push_back(app.bundleID);
    return ids;
  }
};

TEST(AppBackupCenter, StartsItsChecksOnceAndABackupIsDueTwentyHoursAfterTheLastOnMainsPower) {
  Harness h;
  h.center->start();
  // The second start must add nothing: the list below still holds one repeating check every half
  // hour and one single check after 20 seconds.
  h.center->start();
  EXPECT_EQ(h.timers,
            (std::vector<std::pair<std::chrono::seconds, bool>>{{1800s, true}, {20s, false}}));

  struct Case {
    const char* what;
    std::optional<std::chrono::seconds> since;  // none: never backed up
    bool enabled, onPower, mounted, starts;
  } cases[] = {
      {"never, on power", std::nullopt, true, true, true, true},
      {"never, on battery", std::nullopt, true, false, true, false},
      {"never, switched off", std::nullopt, false, true, true, false},
      {"never, not mounted", std::nullopt, true, true, false, false},
      {"19 h 59 min ago", 20h - 1min, true, true, true, false},
      {"20 h ago", 20h, true, true, true, true},
      {"in the future", -1h, true, true, true, false},
  };
  for (const Case& c : cases) {
    Harness run;
    if (c.since) {
      // The earlier backup is made by hand with the automatic ones switched off, so it is the only
      // one and its time is the clock's start. Moving the clock by `since` then sets its age.
      run.center->setEnabled(false);
      run.center->backUpNow(std::nullopt);
      run.drain();
      ASSERT_TRUE(run.center->manifest()) << c.what;
      run.now += *c.since;
    }
    run.onPower = c.onPower;
    run.mounted = c.mounted;
    run.center->setEnabled(c.enabled);
    run.center->checkDue();
    // Nothing has been drained since the check, so a backup that started is still under way and
    // working() shows it. Exactly 20 hours is due, a minute less is not, and a last backup an hour
    // in the future is not either.
    EXPECT_EQ(run.center->working(), c.starts) << c.what;
  }
}

TEST(AppBackupCenter, BacksUpIncludedAppsAndAnAppThatWasOpenWhenItQuits) {
  Harness h;
  h.center->setEnabled(true);
  // Set after switching on but before the drain. The app still ends up waiting, because whether it
  // runs is looked at by the queued work and not by the request.
  h.running = {"one.app"};
  h.drain();
  EXPECT_FALSE(h.center->working());
  EXPECT_EQ(h.center->waiting(), std::set<std::string>{"one.app"});
  EXPECT_EQ(h.appsInManifest(), std::vector<std::string>{"two.app"});  // Chrome is off: synced

  // Quitting while another backup runs does nothing now; the app stays waiting.
  h.center->backUpNow(std::nullopt);
  h.center->appDidQuit("one.app");
  // one.app is closed before the queued backup gets to work, so that backup can take it along and
  // there is nothing left to wait for.
  h.running.clear();
  h.drain();
  EXPECT_TRUE(h.center->waiting().empty());  // the full backup replaced it
  h.running = {"one.app"};
  h.center->backUpNow(std::nullopt);
  h.drain();
  h.running.clear();
  // Neither a quit without an id nor the quit of an app that is not waiting may start a backup.
  h.center->appDidQuit(std::nullopt);
  h.center->appDidQuit("two.app");
  EXPECT_FALSE(h.center->working());
  h.center->appDidQuit("one.app");
  EXPECT_TRUE(h.center->working());
  h.drain();
  EXPECT_TRUE(h.center->waiting().empty());
  // Only one.app was packed this time, yet two.app is still listed: a backup of a single app adds
  // to the manifest instead of replacing it.
  EXPECT_EQ(h.appsInManifest(), (std::vector<std::string>{"one.app", "two.app"}));
}

TEST(AppBackupCenter, AFailedBackupShowsItsTextUntilTheNextStartsAndANotMountedDriveDoesNothing) {
  Harness h;
  // The drive still counts as mounted but its folder is gone, so the request is accepted and the
  // failure comes from the work itself.
  fs::remove_all(h.drive);
  h.center->backUpNow(std::nullopt);
  h.drain();
  EXPECT_EQ(h.center->problem(), "The drive is not in the file manager");
  EXPECT_FALSE(h.center->working());
  fs::create_directories(h.drive);
  h.center->backUpNow(std::nullopt);
  // Checked before the drain: the old text goes when the next backup starts, not when it succeeds.
  EXPECT_EQ(h.center->problem(), std::nullopt);
  h.drain();

  Harness off;
  off.mounted = false;
  off.center->setEnabled(true);
  off.center->tick();
  off.center->backUpNow(std::nullopt);
  EXPECT_FALSE(off.center->working());
  // Nothing may even be queued without a drive, neither by the regular tick nor by a request made
  // by hand.
  EXPECT_TRUE(off.background.empty() && off.posted.empty());
  EXPECT_EQ(off.shown, 0);
}

TEST(AppBackupCenter, SwitchingAppsStoresTheListsAndSwitchingOffForgetsTheArchive) {
  Harness h;
  h.center->loadCandidates();
  h.drain();
  ASSERT_EQ(h.center->candidates().size(), 3u);
  const auto& chrome = h.center->candidates()[0];
  ASSERT_EQ(chrome.bundleID, "com.google.Chrome");
  // Chrome is off unless asked for, so two lists are needed: one for apps switched off and one for
  // apps switched on against that default. Apps left at their default are in neither.
  EXPECT_FALSE(h.center->isIncluded(chrome));
  h.center->setIncluded(chrome, true);
  EXPECT_EQ(h.preferences->getStringList(AppBackupCenter::onAnywayKey, {}),
            std::vector<std::string>{"com.google.Chrome"});
  h.center->backUpNow(std::nullopt);
  h.drain();
  EXPECT_EQ(h.appsInManifest(),
            (std::vector<std::string>{"com.google.Chrome", "one.app", "two.app"}));

  h.center->setIncluded(h.center->candidates()[1], false);
  // Taking Chrome off again only removes it from the second list. It does not enter the first,
  // because off is its default anyway.
  h.center->setIncluded(chrome, false);
  EXPECT_EQ(h.preferences->getStringList(AppBackupCenter::offKey, {}),
            std::vector<std::string>{"one.app"});
  EXPECT_TRUE(h.preferences->getStringList(AppBackupCenter::onAnywayKey, {}).empty());
  EXPECT_EQ(h.appsInManifest(), std::vector<std::string>{"two.app"});
  // Switching an app off deletes its archive within the call; there was no drain in between.
  EXPECT_FALSE(fs::exists(h.drive + "/App Backup/Desk/one.app.zip"));
  h.center->setIncluded(h.center->candidates()[1], true);
  EXPECT_TRUE(h.preferences->getStringList(AppBackupCenter::offKey, {}).empty());
  EXPECT_EQ(h.appsInManifest(), std::vector<std::string>{"two.app"});  // back from the next backup
}

TEST(AppBackupCenter, RestoresInstalledAppsAndKeepsTheRestPendingUntilInstalledOrQuit) {
  Harness h;
  // One harness plays both computers. The backup is made under the name Laptop, and the later
  // change to Desk makes it the backup of another computer.
  h.name = "Laptop";
  h.center->backUpNow(std::nullopt);
  h.drain();
  writeFile(h.home + "/.config/one.app/a", "changed");
  writeFile(h.home + "/.config/two.app/b", "changed");
  h.name = "Desk";
  h.installed = {"one.app"};
  h.center->refresh();
  ASSERT_EQ(h.center->backupsOfOtherMacs().size(), 1u);
  const auto laptop = h.center->backupsOfOtherMacs()[0];
  h.center->restoreApps(laptop.apps, laptop);
  EXPECT_TRUE(h.center->restoring());
  h.drain();
  EXPECT_EQ(h.center->restoredNote(), "1 app restored \u00B7 1 once installed");
  EXPECT_EQ(readFile(h.home + "/.config/one.app/a"), "one");
  // What could not be restored is kept under the name of the computer it came from, so a later
  // attempt knows which backup to open.
  EXPECT_EQ(h.center->readPending(),
            (std::map<std::string, std::vector<std::string>>{{"Laptop", {"two.app"}}}));

  h.center->restorePending();  // two.app is not installed yet
  // With no pending app installed there is nothing to do, and the restore must not even start.
  EXPECT_FALSE(h.center->restoring());
  h.installed.insert("two.app");
  h.running = {"two.app"};
  h.center->restorePending();
  h.drain();
  // two.app is now installed but open, so its files are left alone. It stays pending, and the note
  // gives the other reason for waiting.
  EXPECT_EQ(h.center->restoredNote(), "0 apps restored \u00B7 1 waiting until quit");
  EXPECT_EQ(h.center->readPending().at("Laptop"), std::vector<std::string>{"two.app"});
  h.running.clear();
  // The regular tick also takes up pending restores, so closing the app is enough and no further
  // request is needed.
  h.center->tick();
  h.drain();
  EXPECT_EQ(readFile(h.home + "/.config/two.app/b"), "two");
  EXPECT_TRUE(h.center->readPending().empty());

  // A restore that fails shows its text; the pending list stays.
  h.preferences->setStringListMap(AppBackupCenter::pendingKey, {{"Laptop", {"one.app"}}});
  // The manifest still names the archive, so the restore begins and only then finds the file
  // missing.
  fs::remove(h.drive + "/App Backup/Laptop/one.app.zip");
  h.center->restoreApps({laptop.apps[0]}, laptop);
  h.drain();
  EXPECT_EQ(h.center->problem(), "One\u2019s backup is missing from the drive");
  EXPECT_FALSE(h.center->restoring());
  EXPECT_EQ(h.center->readPending().at("Laptop"), std::vector<std::string>{"one.app"});
}

TEST(AppBackupCenter, OffersOnceToRestoreAnotherComputersBackupAndNeverWhenThisOneHasItsOwn) {
  Harness h;
  h.name = "Laptop";
  h.center->backUpNow(std::nullopt);
  h.drain();
  h.name = "Desk";
  h.center->tick();
  h.drain();
  EXPECT_TRUE(h.center->wantsRestore());
  EXPECT_EQ(h.shown, 1);
  h.center->setWantsRestore(false);
  // The other computer's backup is still there, but the offer was noted in the preferences by the
  // first tick and is not made twice.
  h.center->tick();
  EXPECT_EQ(h.shown, 1);
  EXPECT_TRUE(h.preferences->getBool(AppBackupCenter::offeredKey, false));

  Harness own;
  own.center->backUpNow(std::nullopt);
  own.drain();
  own.name = "Laptop";
  // Now both names have a backup on the drive. The current one, Laptop, has its own, so the one of
  // Desk gives no reason for an offer.
  own.center->backUpNow(std::nullopt);
  own.drain();
  own.center->tick();
  EXPECT_EQ(own.shown, 0);
}

TEST(AppBackupCenter, APendingMapOfAnotherShapeReadsAsEmpty) {
  Harness h;
  // "Old" holds a number where a list belongs. The whole map then reads as empty, the well-formed
  // "Laptop" entry included.
  writeFile(h.root.file("config/preferences.json"),
            R"({"appBackup.pending": {"Laptop": ["a"], "Old": 3}})");
  EXPECT_TRUE(h.center->readPending().empty());
}

TEST(AppBackupPower, MainsOnlineOrNoComputerBatteryCountsAsOnPower) {
  // Each supply becomes a folder with small files, the layout Linux uses under
  // /sys/class/power_supply. An empty `online` or `scope` means that the file is not written at
  // all.
  struct Supply {
    std::string name, type, online, scope;
  };
  const struct {
    const char* what;
    std::vector<Supply> supplies;
    bool onPower;
  } cases[] = {
      {"no supplies at all (a desktop)", {}, true},
      {"mains online", {{"AC", "Mains", "1", ""}, {"BAT0", "Battery", "", ""}}, true},
      {"mains offline, a battery", {{"AC", "Mains", "0", ""}, {"BAT0", "Battery", "", ""}}, false},
      {"a battery only", {{"BAT0", "Battery", "", ""}}, false},
      {"only a mouse's battery", {{"hid-mouse", "Battery", "", "Device"}}, true},
      {"USB power online", {{"usb", "USB", "1", ""}, {"BAT0", "Battery", "", ""}}, true},
  };
  for (const auto& c : cases) {
    testing_support::TempDir root;
    for (const Supply& s : c.supplies) {
      writeFile(root.file(s.name + "/type"), s.type + "\n");
      if (!s.online.empty()) writeFile(root.file(s.name + "/online"), s.online + "\n");
      if (!s.scope.empty()) writeFile(root.file(s.name + "/scope"), s.scope + "\n");
    }
    // A battery with the scope "Device" belongs to a mouse or the like and says nothing about the
    // computer, so that case counts as mains. A battery without a scope is the computer's own and
    // needs a supply that is online beside it.
    EXPECT_EQ(brevanto::onMainsPower(root.path()), c.onPower) << c.what;
  }
  // A missing folder is read like a machine without supplies, so backups are not held back there.
  EXPECT_TRUE(brevanto::onMainsPower("/nonexistent/power_supply"));

  testing_support::TempDir root;
  // The value has to come back without its quotes, and the line before it must be passed over.
  writeFile(root.file("machine-info"), "ICON_NAME=computer\nPRETTY_HOSTNAME=\"Anna's Desk\"\n");
  EXPECT_EQ(brevanto::computerName(root.file("machine-info")), "Anna's Desk");
  // Without the file another source has to give a name. It depends on the machine, so the test
  // only asks that there is one.
  EXPECT_FALSE(brevanto::computerName(root.file("missing")).empty());
}

}  // namespace

namespace {

TEST(AppBackupCenter, TheStandardPartsKeepRestoredFilesBesideTheAppsDataAndStageInTheCache) {
  testing_support::TempDir root;
  // Four separate roots, so a path built from the wrong one shows up in the comparisons below.
  const drive::Places places(root.file("home"), root.file("data"), root.file("cache"),
                             root.file("config"));
  const auto parts = AppBackupCenter::standardParts(places);
  EXPECT_EQ(parts.keepBefore, fs::path(root.file("data/com.orvane.drive/Before Restore")));
  EXPECT_EQ(parts.temporary, fs::path(root.file("cache")));
  EXPECT_EQ(parts.home, fs::path(root.file("home")));
  // The standard parts come with working functions as well as folders: an id nobody has must be
  // reported as not installed, and the computer must have some name.
  EXPECT_FALSE(parts.isInstalled("no.such.app.anywhere"));
  EXPECT_FALSE(parts.computerName().empty());
}

}  // namespace
