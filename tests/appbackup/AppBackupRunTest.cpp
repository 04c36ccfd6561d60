/*
 * Runs whole backups, restores and removals against a temporary home and a plain folder that plays
 * the drive. backUp() packs the candidates it is handed into one zip per app beside a manifest, in
 * a folder for the computer; restore() unpacks into the cache folder, then puts the files in the
 * home and moves what they replace to a dated keep folder. What one call leaves for the next lies
 * on the disk, so tests edit files between calls to set up a case. The clock and the list of open
 * apps come from the Backups fixture.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <thread>

#include "DriveCore/appbackup/AppBackup.h"
#include "DriveCore/appbackup/ZipArchive.h"
#include "DriveCore/space/SpaceCleanError.h"
#include "appbackup/AppBackupTestKit.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using drive::AppBackup;
using drive::AppBackupManifest;
using drive::AppDataCandidate;
using drive::BackedUpApp;
using drive::CancellationToken;
using drive::SpaceCleanError;
using namespace appbackup_test;

namespace {

// Turns a failure into its message so that it can be compared as text. Only SpaceCleanError is
// caught; another exception leaves the function and fails the test. The text in brackets stands
// for a run that did not throw.
std::string failureOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const SpaceCleanError& error) {
    return error.description();
  }
  return "(succeeded)";
}

// Lists files and folders, dot names included, so leftovers such as ".one.app.zip.partial" are
// seen. A missing folder gives an empty list, not an error, which means that an empty result does
// not prove the folder exists. Sorting is needed because directories are read in no fixed order.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A home with two apps, a drive folder (plain here), and options over them.
struct Backups {
  // Declared before the paths that are built from it, as members are initialised in that order.
  testing_support::TempDir root;
  std::string home = root.file("home");
  std::string drive = root.file("drive");
  std::set<std::string> running;
  // Hours since the fixture's starting time.
  int clock = 0;

  Backups() {
    // The folder has to be there first, since a backup to a missing drive is refused.
    fs::create_directories(drive);
    writeFile(home + "/.config/one.app/settings.ini", "volume=3\n");
    writeFile(home + "/.local/share/one.app/notes/a.txt", "first note");
    // This file and the lock below are there to be left out of the archive.
    writeFile(home + "/.local/share/one.app/Caches/junk", "junk");
    writeFile(home + "/.local/share/one.app/run.lock", "pid");
    // A relative link that stays inside the app's folder is packed; the absolute one after it is
    // not.
    fs::create_symlink("notes/a.txt", home + "/.local/share/one.app/latest");
    fs::create_symlink("/etc/hostname", home + "/.local/share/one.app/host");
    writeFile(home + "/.config/two.app/two.conf", "two");
  }
  // The two callbacks hold a pointer to this fixture, so it has to outlive the options and the
  // AppBackup made from them. In return, a later change to running or clock is seen without making
  // new options.
  drive::AppBackupOptions options(const std::string& mac = "Desk") {
    drive::AppBackupOptions made(home, drive, mac, root.file("data/Before Restore"));
    // Nothing is searched for here: the tests hand over the candidates themselves.
    made.applications = {};
    made.temporary = root.file("cache");
    made.isRunning = [this](const std::string& id) { return running.count(id) != 0; };
    made.now = [this] {
      // Clock 0 is 2023-11-14T22:13:20Z and each step adds 3600 seconds, so clock 5 gives 03:13:20
      // on the next day.
      return drive::BackupDate(std::chrono::seconds(1'700'000'000 + 3600 * clock));
    };
    return made;
  }
  // The size is given as 0, yet the manifest must show more than that, so the entry's bytes do not
  // come from the candidate.
  static AppDataCandidate one() {
    return {"one.app", "One", "", {".config/one.app", ".local/share/one.app"}, 0, "", {}, ""};
  }
  static AppDataCandidate two() {
    return {"two.app", "Two", "", {".config/two.app"}, 0, "", {}, ""};
  }
  // Joins the name as it stands, so it finds the folder only for names that need no change to
  // become a file name. For ".Hidden" it would point to the wrong place.
  std::string macFolder(const std::string& mac = "Desk") { return drive + "/App Backup/" + mac; }
};

TEST(AppBackupRun, PacksEachAppUnderItsIdLeavingOutCachesLocksAndAbsoluteLinks) {
  Backups b;
  CancellationToken cancel;
  // Handed over in the order Two, One, to show that the manifest sorts by name.
  const auto result = AppBackup(b.options()).backUp({Backups::two(), Backups::one()}, cancel);
  EXPECT_TRUE(result.open.empty());
  ASSERT_EQ(result.manifest.apps.size(), 2u);
  EXPECT_EQ(result.manifest.apps[0].name, "One");  // by name
  EXPECT_EQ(result.manifest.apps[0].archive, "one.app.zip");
  EXPECT_GT(result.manifest.apps[0].bytes, 0u);
  EXPECT_EQ(result.manifest.mac, "Desk");
  // A new object has to read the same manifest back from the drive.
  EXPECT_EQ(AppBackup(b.options()).manifestHere(), result.manifest);
  EXPECT_EQ(namesIn(b.macFolder()),
            (std::vector<std::string>{"manifest.json", "one.app.zip", "two.app.zip"}));
  EXPECT_TRUE(namesIn(b.root.file("cache")).empty());

  // Lists the bare names in the archive. Everything lies under a top folder named after the id,
  // which restore() relies on, and Caches, run.lock and the absolute link are missing from the
  // list.
  const auto listing = commandOutput("unzip -Z1 '" + b.macFolder() + "/one.app.zip' | sort");
  EXPECT_EQ(
      listing,
      "one.app/\none.app/.config/\none.app/.config/one.app/\none.app/.config/one.app/settings.ini\n"
      "one.app/.local/\none.app/.local/share/\none.app/.local/share/one.app/\n"
      "one.app/.local/share/one.app/latest\none.app/.local/share/one.app/notes/\n"
      "one.app/.local/share/one.app/notes/a.txt\n");
}

TEST(AppBackupRun, AnOpenAppKeepsItsEarlierArchiveAndEntryAndAReRunReplacesOneEntry) {
  Backups b;
  CancellationToken cancel;
  AppBackup(b.options()).backUp({Backups::one(), Backups::two()}, cancel);
  const std::string firstOne = readFile(b.macFolder() + "/one.app.zip");
  const std::string firstTwo = readFile(b.macFolder() + "/two.app.zip");
  // A day later, so an entry's time tells which run made it.
  b.clock = 24;
  b.running = {"one.app"};
  // The open app's data changes too; were it packed again, its archive would differ from the first
  // one.
  writeFile(b.home + "/.config/one.app/settings.ini", "volume=9\n");
  writeFile(b.home + "/.config/two.app/two.conf", "two, changed and longer");
  const auto result = AppBackup(b.options()).backUp({Backups::one(), Backups::two()}, cancel);
  EXPECT_EQ(result.open, std::vector<std::string>{"one.app"});
  ASSERT_EQ(result.manifest.apps.size(), 2u);
  // The open app keeps the time of the first run, while the manifest as a whole carries that of
  // the second.
  EXPECT_EQ(result.manifest.apps[0].at, drive::BackupDate(std::chrono::seconds(1'700'000'000)));
  EXPECT_EQ(result.manifest.apps[1].at,
            drive::BackupDate(std::chrono::seconds(1'700'000'000 + 24 * 3600)));
  EXPECT_EQ(result.manifest.at, result.manifest.apps[1].at);
  EXPECT_EQ(readFile(b.macFolder() + "/one.app.zip"), firstOne);
  EXPECT_NE(readFile(b.macFolder() + "/two.app.zip"), firstTwo);
  // The replaced archive went for good: nothing aside, nothing left in the drive's bin.
  EXPECT_EQ(namesIn(b.macFolder()),
            (std::vector<std::string>{"manifest.json", "one.app.zip", "two.app.zip"}));
  EXPECT_TRUE(namesIn(b.drive + "/Recently Deleted").empty());
}

TEST(AppBackupRun, RefusesAMissingDriveAndKeepsWhatAnEarlierRunLeftUnreadableOrHalfDone) {
  Backups b;
  CancellationToken cancel;
  auto options = b.options();
  options.drive = b.root.file("not-mounted");
  EXPECT_EQ(failureOf([&] { AppBackup(options).backUp({Backups::one()}, cancel); }),
            "The drive is not in the file manager");
  // The refusal must not create the missing folder, or the next run would take it for a drive.
  EXPECT_FALSE(fs::exists(options.drive));

  // An unreadable manifest is set aside, not overwritten; a stale partial archive goes; an
  // archive set aside by a run stopped before the new one moved in comes back.
  writeFile(b.macFolder() + "/manifest.json", "{\"apps\": [ {\"bundleID\": \"kept.app\"");
  writeFile(b.macFolder() + "/.one.app.zip.partial", "stale");
  writeFile(b.macFolder() + "/.two.app.zip.old", "the old archive");
  // With two.app open no new archive is made for it, so the two.app.zip found at the end can only
  // be the one that was set aside.
  b.running = {"two.app"};
  const auto result = AppBackup(b.options()).backUp({Backups::one(), Backups::two()}, cancel);
  // The archive of two.app returns as a file only; the unreadable manifest could supply no entry
  // for it.
  ASSERT_EQ(result.manifest.apps.size(), 1u);
  const auto names = namesIn(b.macFolder());
  // Four names: the new manifest, the unreadable one under its new name, and two archives. The
  // partial file would make a fifth.
  ASSERT_EQ(names.size(), 4u) << ::testing::PrintToString(names);
  EXPECT_EQ(names[0], "manifest.json");
  EXPECT_EQ(names[1].rfind("manifest.unreadable-", 0), 0u);
  EXPECT_EQ(readFile(b.macFolder() + "/" + names[1]), "{\"apps\": [ {\"bundleID\": \"kept.app\"");
  EXPECT_EQ(names[2], "one.app.zip");
  EXPECT_EQ(readFile(b.macFolder() + "/two.app.zip"), "the old archive");
}

TEST(AppBackupRun, AnEmptyListStillWritesTheManifestAndAnAppWithoutPathsGetsAnEmptyArchive) {
  Backups b;
  CancellationToken cancel;
  auto result = AppBackup(b.options()).backUp({}, cancel);
  EXPECT_TRUE(result.manifest.apps.empty());
  EXPECT_TRUE(fs::exists(b.macFolder() + "/manifest.json"));
  // With no paths to pack, the archive holds just the app's top folder.
  AppDataCandidate bare{"bare.app", "Bare", "", {}, 0, "", {}, ""};
  result = AppBackup(b.options()).backUp({bare}, cancel);
  ASSERT_EQ(result.manifest.apps.size(), 1u);
  EXPECT_EQ(commandOutput("unzip -Z1 '" + b.macFolder() + "/bare.app.zip'"), "bare.app/\n");
}

// ---- restore, forget, backups ----

TEST(AppBackupRestore, PutsFilesBackKeepingWhatItReplacesAndSkipsOpenApps) {
  Backups b;
  CancellationToken cancel;
  const auto made = AppBackup(b.options()).backUp({Backups::one(), Backups::two()}, cancel);
  const Snapshot before = snapshot(b.home);
  // The home changes: one file edited, one gone, and a new file that no backup knows.
  writeFile(b.home + "/.config/one.app/settings.ini", "volume=0\n");
  fs::remove(b.home + "/.local/share/one.app/notes/a.txt");
  writeFile(b.home + "/.config/one.app/new.ini", "new");
  b.running = {"two.app"};
  b.clock = 5;
  const auto result =
      AppBackup(b.options("Other")).restore(made.manifest.apps, made.manifest, cancel);
  EXPECT_EQ(result.restored, std::vector<std::string>{"one.app"});
  EXPECT_EQ(result.open, std::vector<std::string>{"two.app"});
  EXPECT_EQ(readFile(b.home + "/.config/one.app/settings.ini"), "volume=3\n");
  EXPECT_EQ(readFile(b.home + "/.local/share/one.app/notes/a.txt"), "first note");
  EXPECT_EQ(fs::read_symlink(b.home + "/.local/share/one.app/latest"), "notes/a.txt");
  // Restoring writes over and adds, but does not clear the folder first, so a file unknown to the
  // backup stays.
  EXPECT_EQ(readFile(b.home + "/.config/one.app/new.ini"), "new");
  // The folder is named after the time of the restore, clock 5, with dashes in place of the
  // colons.
  const std::string keep = b.root.file("data/Before Restore/2023-11-15T03-13-20Z/one.app");
  // Seven fits five folders (.config and its one.app, .local, share and its one.app) plus
  // settings.ini and the link. The deleted a.txt had nothing left to keep.
  EXPECT_EQ(snapshot(keep).size(), 7u) << ::testing::PrintToString(snapshot(keep));
  EXPECT_EQ(readFile(keep + "/.config/one.app/settings.ini"), "volume=0\n");
  // Only what was replaced was kept: the link and the restored settings.
  EXPECT_TRUE(fs::is_symlink(keep + "/.local/share/one.app/latest"));
  EXPECT_TRUE(namesIn(b.root.file("cache")).empty());
  (void)before;
}

TEST(AppBackupRestore, AnEmptyListTouchesNothingAndAnAppWithoutDataMakesNoKeepFolder) {
  Backups b;
  CancellationToken cancel;
  const auto made = AppBackup(b.options()).backUp({Backups::two()}, cancel);
  auto result = AppBackup(b.options()).restore({}, made.manifest, cancel);
  EXPECT_TRUE(result.restored.empty() && result.open.empty());
  // Holds if the cache folder was never made as well as if it is there and empty.
  EXPECT_FALSE(fs::exists(b.root.file("cache")) && !namesIn(b.root.file("cache")).empty());
  // With its folder gone the app has nothing that could be replaced, so no keep folder may appear.
  fs::remove_all(b.home + "/.config/two.app");
  result = AppBackup(b.options()).restore(made.manifest.apps, made.manifest, cancel);
  EXPECT_EQ(result.restored, std::vector<std::string>{"two.app"});
  EXPECT_EQ(readFile(b.home + "/.config/two.app/two.conf"), "two");
  EXPECT_FALSE(fs::exists(b.root.file("data/Before Restore")));
}

TEST(AppBackupRestore, ArchivesOutsideTheComputersFolderOrWithoutTheAppsFolderFail) {
  Backups b;
  CancellationToken cancel;
  const auto made = AppBackup(b.options()).backUp({Backups::one(), Backups::two()}, cancel);
  // Puts a real two.app.zip in the other computer's folder, so the climbing path below fails for
  // where it leads and not for want of a file.
  AppBackup(b.options("Other")).backUp({Backups::two()}, cancel);
  // Climbing into another computer's folder finds a real file, and still fails.
  BackedUpApp climbing = made.manifest.apps[1];
  climbing.archive = "../Other/two.app.zip";
  EXPECT_EQ(failureOf([&] { AppBackup(b.options()).restore({climbing}, made.manifest, cancel); }),
            "Two\u2019s backup is missing from the drive");
  BackedUpApp gone = made.manifest.apps[1];
  gone.archive = "gone.zip";
  EXPECT_EQ(failureOf([&] { AppBackup(b.options()).restore({gone}, made.manifest, cancel); }),
            "Two\u2019s backup is missing from the drive");
  BackedUpApp renamed = made.manifest.apps[1];
  // The archive itself is found and opens, but its top folder is "two.app", not the id asked for.
  renamed.bundleID = "other.id";
  EXPECT_EQ(failureOf([&] { AppBackup(b.options()).restore({renamed}, made.manifest, cancel); }),
            "Two\u2019s backup is not readable");
  // Failed restores also have to clear away what they unpacked.
  EXPECT_TRUE(namesIn(b.root.file("cache")).empty());

  // The first restored, the second failing, the third left alone.
  writeFile(b.home + "/.config/one.app/settings.ini", "changed");
  writeFile(b.home + "/.config/two.app/two.conf", "changed");
  const std::vector<BackedUpApp> three = {made.manifest.apps[0], gone, made.manifest.apps[1]};
  EXPECT_NE(failureOf([&] { AppBackup(b.options()).restore(three, made.manifest, cancel); }),
            "(succeeded)");
  // Apps are restored in the order given, and a later failure does not undo those already done.
  EXPECT_EQ(readFile(b.home + "/.config/one.app/settings.ini"), "volume=3\n");
  EXPECT_EQ(readFile(b.home + "/.config/two.app/two.conf"), "changed");
}

TEST(AppBackupRestore, PutsBackOnlyWhatLiesUnderTheBackedUpFoldersWholeComponentsCompared) {
  Backups b;
  // An archive made by hand with items outside the folders a backup holds.
  const std::string staged = b.root.file("stage/x.app");
  writeFile(staged + "/.config/x.app/good", "good");
  // Starts with the same letters as .config but is another folder; "sharefoo" below tests the same
  // for .local/share. Comparing paths as plain text would let both through.
  writeFile(staged + "/.configX/x.app/bad", "bad");
  writeFile(staged + "/.local/other/bad", "bad");
  writeFile(staged + "/.local/sharefoo/bad", "bad");
  writeFile(staged + "/Documents/bad", "bad");
  writeFile(staged + "/.var/app/other.app/data/bad", "another flatpak's folder");
  writeFile(staged + "/.config/x.app/.config", "a file inside is fine");
  writeFile(staged + "/.bashrc", "bad");
  writeFile(staged + "/.mozilla/firefox/p.default/prefs.js", "good");
  writeFile(staged + "/.mozilla/extensions/bad", "bad");
  writeFile(staged + "/.thunderbird/t.default/prefs.js", "good");
  fs::create_directories(b.macFolder());
  CancellationToken cancel;
  drive::packZip(staged, b.macFolder() + "/x.app.zip", cancel);
  // The size of 1 and the empty date are made up; restoring does not depend on them.
  const AppBackupManifest manifest{"Desk", {}, {{"x.app", "X", 1, {}, "x.app.zip"}}};
  // Emptied so that whatever is found in the home afterwards came out of the archive.
  fs::remove_all(b.home);
  AppBackup(b.options()).restore(manifest.apps, manifest, cancel);
  EXPECT_EQ(snapshot(b.home).count(".config/x.app/good"), 1u);
  EXPECT_EQ(snapshot(b.home).count(".config/x.app/.config"), 1u);
  EXPECT_EQ(snapshot(b.home).count(".mozilla/firefox/p.default/prefs.js"), 1u);
  EXPECT_EQ(snapshot(b.home).count(".thunderbird/t.default/prefs.js"), 1u);
  for (const auto& [path, what] : snapshot(b.home))
    EXPECT_EQ(what.find("bad"), std::string::npos) << path;
}

TEST(AppBackupRestore, CancellingWhileUnpackingLeavesTheAppUnchanged) {
  Backups b;
  // 64 MiB of random bytes hardly shrink, so unpacking lasts long enough for the other thread to
  // step in halfway.
  writeFile(b.home + "/.local/share/one.app/big", randomBytes(64u << 20, 5));
  CancellationToken cancel;
  const auto made = AppBackup(b.options()).backUp({Backups::one()}, cancel);
  writeFile(b.home + "/.config/one.app/settings.ini", "current");
  const Snapshot before = snapshot(b.home);
  // A second token, as the backup above has to finish under its own.
  CancellationToken stop;
  std::thread stopper([&] {
    // Stops once the unpacking has begun the big file.
    for (int tries = 0; tries < 20000 && !stop.isCancelled(); ++tries) {
      // The name of the work folder is not known here, so every folder in the cache is looked
      // into.
      for (const auto& name : namesIn(b.root.file("cache")))
        if (fs::exists(b.root.file("cache/" + name + "/one.app/.local/share/one.app/big")))
          stop.cancel();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // An EXPECT and not an ASSERT: returning early would destroy a thread that has not been joined,
  // which ends the program.
  EXPECT_THROW(AppBackup(b.options()).restore(made.manifest.apps, made.manifest, stop),
               drive::CancelledError);
  stopper.join();
  // Files go into the cache first and reach the home only once unpacked, so stopping here leaves
  // even the edited settings alone.
  EXPECT_EQ(snapshot(b.home), before);
  EXPECT_TRUE(namesIn(b.root.file("cache")).empty());
}

TEST(AppBackupManage, ForgetRemovesTheArchiveAndEveryEntryButNothingOutsideTheFolder) {
  Backups b;
  CancellationToken cancel;
  AppBackup(b.options()).backUp({Backups::one(), Backups::two()}, cancel);
  AppBackup backup(b.options());
  const std::string manifestBefore = readFile(b.macFolder() + "/manifest.json");
  // An unknown id is no error and leaves the manifest the same byte for byte.
  backup.forget("not.there");
  EXPECT_EQ(readFile(b.macFolder() + "/manifest.json"), manifestBefore);

  auto manifest = *backup.manifestHere();
  // The list is now one.app, two.app, one.app, so index 1 below is still two.app.
  manifest.apps.push_back(manifest.apps[0]);  // one.app listed twice
  writeFile(b.root.file("drive/App Backup/outside.zip"), "not ours");
  manifest.apps[1].archive = "../outside.zip";  // two.app climbs out
  // Written past backUp(), which would not produce such entries. The existing AppBackup has to
  // pick them up from the drive.
  drive::detail::writeManifest(b.macFolder(), manifest);
  backup.forget("one.app");
  // Both entries of one.app go in a single call, from three down to one.
  EXPECT_EQ(backup.manifestHere()->apps.size(), 1u);
  EXPECT_FALSE(fs::exists(b.macFolder() + "/one.app.zip"));
  backup.forget("two.app");
  EXPECT_TRUE(backup.manifestHere()->apps.empty());
  EXPECT_TRUE(fs::exists(b.root.file("drive/App Backup/outside.zip")));
  // The archive to delete is the one the entry names. That name now leads outside and is left
  // alone, and two.app.zip stays because no entry mentions it.
  EXPECT_TRUE(fs::exists(b.macFolder() + "/two.app.zip"));
}

TEST(AppBackupManage, BackupsListsReadableComputersNewestFirst) {
  Backups b;
  CancellationToken cancel;
  AppBackup(b.options("Old")).backUp({Backups::two()}, cancel);
  // Made out of order, so that neither the order of creation nor the alphabet gives the expected
  // list. By clock it is New 10, .Hidden 7, Middle 5, Old 0.
  b.clock = 10;
  AppBackup(b.options("New")).backUp({Backups::two()}, cancel);
  b.clock = 5;
  AppBackup(b.options("Middle")).backUp({}, cancel);
  b.clock = 7;
  AppBackup(b.options(".Hidden")).backUp({}, cancel);  // its folder is "This Computer"
  fs::create_directories(b.drive + "/App Backup/.dot");
  // A readable manifest in a dot folder: if such folders were read, "New" would be listed twice.
  fs::copy_file(b.macFolder("New") + "/manifest.json", b.drive + "/App Backup/.dot/manifest.json");
  fs::create_directories(b.drive + "/App Backup/Empty");
  // The date lacks the T, the seconds and the Z, so this manifest is skipped without spoiling the
  // rest of the list.
  writeFile(b.drive + "/App Backup/Odd/manifest.json",
            R"({"apps":[],"at":"2025-01-31 10:20","mac":"Odd"})");
  writeFile(b.drive + "/App Backup/file", "x");
  std::vector<std::string> macs;
  for (const auto& manifest : AppBackup(b.options()).backups()) macs.push_back(manifest.mac);
  // The manifest keeps the name as it was given, ".Hidden", even though its folder had to be
  // called something else.
  EXPECT_EQ(macs, (std::vector<std::string>{"New", ".Hidden", "Middle", "Old"}));
  EXPECT_TRUE(fs::exists(b.drive + "/App Backup/This Computer/manifest.json"));
}

}  // namespace
