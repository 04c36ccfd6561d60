// Offloading and bringing back over a plain folder standing in for the drive (the drive's
// stored answer is a function here; the mounted drive is in offload/).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "DriveCore/appbackup/OffloadAdmin.h"
#include "DriveCore/appbackup/Offloader.h"
#include "DriveCore/appbackup/ZipArchive.h"
#include "DriveCore/platform/CancellationToken.h"
#include "DriveCore/space/SpaceCleanError.h"
#include "appbackup/AppBackupTestKit.h"
#include "appbackup/OffloadKit.h"

using drive::AppOffloader;
using drive::CancellationToken;
using drive::OffloadedApp;
using drive::SpaceCleanError;
using offload_test::AppsFolder;
using space_test::exists;
using space_test::readFile;
using space_test::writeFile;

namespace {

// The owner the fixture gives the app, so that an offload goes through without the helper; tests
// that want the helper pass 0 to giveTo instead. Handing files to another uid takes privileges on
// Linux, so the tests that depend on root ownership have to run as root.
constexpr uid_t kOrdinary = 1000;

// Changes the owner of a whole tree, using uid as the group too. lchown acts on a link itself, so
// the app's run-link is changed and not reached through.
void giveTo(const std::string& root, uid_t uid) {
  ::lchown(root.c_str(), uid, uid);
  // The iterator does not yield the root folder, which is why it was handled before the loop.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    ::lchown(entry.path().c_str(), uid, uid);
}

// Turns a refusal into its text, so that a test can compare the whole sentence the user would
// read. An exception of another type passes through and fails the test, and a run that throws
// nothing gives a marker that matches no expected message.
std::string thrown(const std::function<void()>& run) {
  try {
    run();
  } catch (const SpaceCleanError& error) {
    return error.description();
  }
  return "(nothing thrown)";
}

// An app owned by an ordinary user, with a plain folder as its drive. The tests take options(),
// change the one answer they are about, and run offload() or bringBack() with the result.
struct Offloading : ::testing::Test {
  // Must stay above app, whose initialiser makes the app inside this folder; members are
  // initialised in the order they are declared.
  AppsFolder folder;
  // The data file is 5000 bytes of one letter. Tests count on that size: it gives the 5 KB in one
  // message, and lets another test write different content of the same length.
  std::string app = folder.app("sketch", "Sketch Pad", "org.example.Sketch", std::string(5000, 's'));
  std::vector<std::string> phases;
  CancellationToken cancel;

  void SetUp() override { giveTo(app, kOrdinary); }

  // The drive says stored at the first question and the poll interval is tiny, so a test waits
  // just as long as its own isStored makes it.
  drive::AppOffloadOptions options() {
    auto made = folder.options();
    made.isStored = [](const std::string&) { return true; };
    made.pollInterval = 0.01;
    return made;
  }
  // Adds each phase to phases, which is not cleared between calls, so a test that compares it
  // should offload once.
  OffloadedApp offload(const drive::AppOffloadOptions& made) {
    return AppOffloader(made).offload(app, [this](const std::string& phase) { phases.push_back(phase); }, cancel);
  }
};

TEST_F(Offloading, PacksWaitsChecksAndLeavesAStandInThatBringsTheSameAppBack) {
  const auto before = appbackup_test::snapshot(app);
  const std::uint64_t runBytes = std::filesystem::file_size(app + "/bin/run");
  auto made = options();
  int asked = 0;
  // Says no twice and yes the third time. That asked ends at exactly 3 shows that the wait goes on
  // after a no and that polling stops at the first yes.
  made.isStored = [&](const std::string&) { return ++asked >= 3; };
  std::vector<std::string> iconSetOn;
  made.badgeIcon = [](const std::string&) { return std::optional<drive::Bytes>(drive::Bytes{'p', 'n', 'g'}); };
  made.setIcon = [&](const drive::Bytes&, const std::string& item) { iconSetOn.push_back(item); };

  const OffloadedApp r = offload(made);
  EXPECT_EQ(phases, (std::vector<std::string>{"Packing", "Uploading", "Checking"}));
  EXPECT_EQ(asked, 3) << "uploading lasts until the drive says stored";
  EXPECT_EQ(r.path, app);
  EXPECT_EQ(r.name, "Sketch Pad");
  EXPECT_EQ(r.bundleID, "org.example.Sketch");
  EXPECT_EQ(r.archive, folder.drive + "/Apps/sketch.app.zip");
  // The two files are bin/run and share/data.bin. The link run-link is in the app as well but is
  // not counted, and the byte total is likewise the sum of those two files.
  EXPECT_EQ(r.files, 2);
  EXPECT_EQ(r.bytes, 5000u + runBytes);
  EXPECT_FALSE(r.ownedBySystem);
  EXPECT_EQ(AppOffloader(made).standIn(app), r);
  EXPECT_EQ(AppOffloader(made).offloaded(), std::vector<OffloadedApp>{r});
  EXPECT_EQ(iconSetOn, std::vector<std::string>{app});
  EXPECT_EQ(readFile(app + "/" + AppOffloader::kIconFile), "png");
  EXPECT_FALSE(exists(folder.drive + "/Apps/.sketch.app.zip.partial"));
  // The menu entry's program now starts the stand-in's script.
  EXPECT_NE(readFile(app + "/bin/run").find("xdg-open 'dodadoruder://bring-back?app=" + app + "'"), std::string::npos);

  std::vector<std::uint64_t> reports;
  // The trailing slash is deliberate: the path must still match the one in the record, which has
  // none.
  EXPECT_EQ(AppOffloader(made).bringBack(app + "/", [&](std::uint64_t bytes) { reports.push_back(bytes); }, cancel), r);
  // Modes, modification times in seconds, contents and link targets all count here. EXPECT_TRUE
  // around the comparison keeps a failure from printing every file's content.
  EXPECT_TRUE(appbackup_test::snapshot(app) == before);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), r.bytes) << "the last report is the whole app";
  EXPECT_FALSE(exists(r.archive));
  EXPECT_TRUE(AppOffloader(made).offloaded().empty());
  // directory_iterator lists names that begin with a dot too, so a forgotten work folder would
  // fail this.
  for (const auto& entry : std::filesystem::directory_iterator(folder.apps))
    EXPECT_EQ(entry.path().filename(), "sketch") << "nothing hidden is left";
}

// The first name is taken by a file that must not be overwritten, so the archive becomes "sketch
// 2". That name's partial file already exists, and must neither stop the packing nor remain
// afterwards.
TEST_F(Offloading, NamesAnArchiveFreeOfOthersAndDropsALeftoverPartial) {
  writeFile(folder.drive + "/Apps/sketch.app.zip", "another app's");
  writeFile(folder.drive + "/Apps/.sketch 2.app.zip.partial", "left by a crash");
  const OffloadedApp r = offload(options());
  EXPECT_EQ(r.archive, folder.drive + "/Apps/sketch 2.app.zip");
  EXPECT_EQ(readFile(folder.drive + "/Apps/sketch.app.zip"), "another app's");
  EXPECT_FALSE(exists(folder.drive + "/Apps/.sketch 2.app.zip.partial"));
}

// Every case runs on the same app, one after another, so each refusal has to leave it fit for the
// next. The cases follow the order of the work: before packing, during it, in the wait for the
// drive, and at the final checks.
TEST_F(Offloading, RefusalsAndFailuresLeaveTheAppAsItWas) {
  const auto before = appbackup_test::snapshot(app);
  struct Case {
    std::string name;
    std::function<void(drive::AppOffloadOptions&)> change;
    std::string text;
    // Whether the archive is in the drive after the failure. It is not when the refusal came
    // before packing, or when the case itself deleted it.
    bool archiveStays;
  };
  const std::string gb = "1 GB";
  // The room case gives exactly 500'000'000 bytes and is still refused, so its message shows 500
  // MB twice: the figures are rounded for reading, and the comparison is not made on the rounded
  // text.
  std::vector<Case> cases = {
      {"running", [&](auto& o) { o.isRunning = [](const std::string&) { return true; }; },
       "Sketch Pad is open. Quit it first.", false},
      {"no drive", [&](auto& o) { o.drive = folder.root.file("unmounted"); }, "The drive is not in the file manager", false},
      {"little room here", [&](auto& o) { o.freeOnMac = [] { return std::optional<std::uint64_t>(500'000'000); }; },
       "Packing Sketch Pad needs 500 MB free on this computer, and there is 500 MB. Free some space first, then try again.",
       false},
      {"little room in the drive", [&](auto& o) { o.roomLeft = [] { return std::optional<std::uint64_t>(1000); }; },
       "Sketch Pad is 5 KB, and your drive has 1 KB left.", false},
      {"opened while packing",
       [&](auto& o) {
         // Shared, because the lambda that counts lives on in the options after this function has
         // returned. The first call gives 1 > 1, not running, and packing begins; the second gives
         // 2 > 1, and the app counts as opened.
         auto calls = std::make_shared<int>(0);
         o.isRunning = [calls](const std::string&) { return ++*calls > 1; };
       },
       "Sketch Pad was opened while it was being packed. It was left alone.", true},
      {"archive gone while waiting",
       [&](auto& o) {
         // Deletes the archive and goes on saying no. The wait has to notice that the file is
         // gone, as a yes will never come.
         o.isStored = [](const std::string& file) {
           std::filesystem::remove(file);
           return false;
         };
       },
       "Sketch Pad disappeared from the drive. The app was left alone.", false},
      {"an archive that does not test whole",
       [&](auto& o) {
         // Cuts the finished archive to 40 bytes before saying stored, so the damage is there by
         // the time the copy is tested.
         o.isStored = [](const std::string& file) {
           ::truncate(file.c_str(), 40);
           return true;
         };
       },
       "The packed copy of Sketch Pad did not test whole. The app was left alone.", true},
      {"a same-size edit while uploading",
       [&](auto& o) {
         // The new content has the same 5000 bytes and the same file count, so sizes cannot give
         // the edit away. The modification time is set to a fixed far value, with the access time
         // left as it is, so that it differs however quickly the test runs.
         o.isStored = [&](const std::string&) {
           writeFile(app + "/share/data.bin", std::string(5000, 't'));
           const timespec later[2] = {{0, UTIME_OMIT}, {2'000'000'000, 0}};
           ::utimensat(AT_FDCWD, (app + "/share/data.bin").c_str(), later, 0);
           return true;
         };
       },
       "Sketch Pad changed while it was being packed. The app was left alone; the copy stays in the drive.", true},
  };
  for (const Case& c : cases) {
    // Fresh options for each case, so that one case's answers do not reach the next.
    auto made = options();
    c.change(made);
    EXPECT_EQ(thrown([&] { offload(made); }), c.text) << c.name;
    EXPECT_TRUE(AppOffloader(made).offloaded().empty()) << c.name;
    // The same-size edit comes last: it is the one case that changes the app.
    if (c.name != "a same-size edit while uploading") {
      EXPECT_TRUE(appbackup_test::snapshot(app) == before) << c.name;
    }
    EXPECT_EQ(exists(folder.drive + "/Apps/sketch.app.zip"), c.archiveStays) << c.name;
    // Without this the next case would find sketch.app.zip taken and pack under "sketch 2", and
    // the check on the archive's name would look at the wrong file.
    std::filesystem::remove_all(folder.drive + "/Apps");
  }
}

TEST_F(Offloading, ANameOrATreeTheHelperCouldNotMoveBackIsRefusedBeforePacking) {
  // Something 257 below the app: one level more than packing takes, which the helper's bound
  // is not below.
  static_assert(drive::kZipDeepest <= drive::kAdminDeepest);
  // share is level 1 and the loop adds one folder for each level from 2 up to kZipDeepest. With
  // the 256 of the message, the last folder is at level 256 and the file far inside it at 257.
  // Removing just that file later brings the tree back within the bound.
  std::string deep = app + "/share";
  for (int level = 1; level < drive::kZipDeepest; ++level)
    std::filesystem::create_directory(deep += "/d");
  writeFile(deep + "/far", "");
  deep += "/far";
  // One byte over the bound, 230 for the 229 in the message: still a name the file system accepts,
  // so the refusal has to come from the offloader.
  const std::string longName(drive::kAdminLongestName + 1, 'n');
  const std::string tooLong = folder.app(longName, "Long Tool", "org.example.LongTool");
  const std::pair<std::string, std::string> cases[] = {
      {app, "Sketch Pad has folders nested more than 256 deep. The app was left alone."},
      {tooLong, "Long Tool has a folder name too long to be offloaded (the longest is 229 bytes)"},
  };
  for (const auto& [place, text] : cases) {
    const auto before = appbackup_test::snapshot(place);
    // The binding is captured under its own name because not every compiler lets a lambda capture
    // a structured binding implicitly. The phase callback may be null, as here.
    EXPECT_EQ(thrown([&, &place = place] { AppOffloader(options()).offload(place, nullptr, cancel); }), text);
    EXPECT_TRUE(appbackup_test::snapshot(place) == before) << place;
    // The drive's Apps folder does not even exist, which shows that the refusal came before any
    // archive was begun.
    EXPECT_FALSE(exists(folder.drive + "/Apps")) << "nothing was packed";
  }
  // One level less goes.
  std::filesystem::remove(deep);
  EXPECT_EQ(offload(options()).path, app);
}

TEST_F(Offloading, ACancelInTheStoredWaitEndsItAndKeepsTheArchive) {
  auto made = options();
  // The cancel comes once the wait has begun: a fixed delay could land while packing.
  auto waiting = std::make_shared<std::promise<void>>();
  // A promise can be fulfilled once, and a second set_value would throw. The exchange lets the
  // first poll alone signal, however many follow.
  auto asked = std::make_shared<std::atomic<bool>>(false);
  // Never says stored, so nothing but the cancel can end this wait.
  made.isStored = [waiting, asked](const std::string&) {
    if (!asked->exchange(true)) waiting->set_value();
    return false;
  };
  std::thread canceller([&, began = waiting->get_future()]() mutable {
    began.wait();
    cancel.cancel();
  });
  // A cancel has its own exception type and is not reported as a SpaceCleanError with a message.
  EXPECT_THROW(offload(made), drive::CancelledError);
  canceller.join();
  EXPECT_TRUE(exists(folder.drive + "/Apps/sketch.app.zip"));
  EXPECT_FALSE(AppOffloader(made).standIn(app));
}

// A pkexec that records its arguments (one per line) and runs the command as this user, as
// pkexec would tell it, with the helper's test build pointed at the test's apps folder.
struct FakePkexec {
  // The script's name carries the exit status, so fakes with different statuses can share a
  // folder. They share one argv file too. A test may pass on just the path and drop the object,
  // since the script stays on disk.
  std::string path, argvFile;
  // With exitWith of 0 or more the script ends with that status and never runs the command.
  // Otherwise it runs the command, then the shell text in after, and ends with the command's
  // status unless after exits by itself. Inside after, "$3" is the app's path, following the
  // helper and the operation.
  FakePkexec(const AppsFolder& folder, int exitWith = -1, const std::string& after = "")
      : path(folder.root.file("pkexec" + std::to_string(exitWith))),
        argvFile(folder.root.file("argv")) {
    space_test::writeScript(
        path,
        "for a in \"$@\"; do printf '%s\\n---\\n' \"$a\" >> '" + argvFile + "'; done\n" +
            (exitWith >= 0 ? "exit " + std::to_string(exitWith)
                           : "export BREVANTO_ADMIN_ROOT='" + folder.apps +
                                 "' PKEXEC_UID=$(id -u)\n\"$@\"\nst=$?\n" + after + "\nexit $st"));
  }
  // Splits the file at the five characters newline, three dashes, newline:
  // "offload\n---\n/opt/x\n---\n" gives "offload" and "/opt/x". The script appends, so a test that
  // looks at a second call removes the file first.
  std::vector<std::string> calls() const {
    std::vector<std::string> args;
    const std::string text = readFile(argvFile);
    for (std::size_t at = 0, next; (next = text.find("\n---\n", at)) != std::string::npos; at = next + 5)
      args.push_back(text.substr(at, next - at));
    return args;
  }
};

// What the apps folder holds besides its apps: the helper leaves nothing hidden behind.
std::vector<std::string> hiddenIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename().string().front() == '.')
      names.push_back(entry.path().filename().string());
  return names;
}

// Root ownership sends both swaps through the helper. The recorded arguments must be exactly the
// helper, one operation and the app's path, with nothing else handed over.
TEST_F(Offloading, ARootOwnedAppIsSwappedByTheHelperGivenOneOperationAndTheAppsFolder) {
  giveTo(app, 0);
  const auto before = appbackup_test::snapshot(app);
  FakePkexec pkexec(folder);
  auto made = options();
  made.asAdmin = drive::pkexecRunner(pkexec.path);
  made.adminHelper = BREVANTO_ADMIN_TESTROOT;
  const OffloadedApp r = offload(made);
  EXPECT_TRUE(r.ownedBySystem);
  EXPECT_EQ(pkexec.calls(), (std::vector<std::string>{BREVANTO_ADMIN_TESTROOT, "offload", app}));
  EXPECT_EQ(AppOffloader(made).standIn(app), r);
  EXPECT_TRUE(hiddenIn(folder.apps).empty());
  EXPECT_TRUE(std::filesystem::is_empty(folder.root.file("cache/com.orvane.drive")))
      << "the prepared stand-in is gone";

  // The fake appends, so without this the next list would begin with the offload's three
  // arguments.
  std::filesystem::remove(pkexec.argvFile);
  // The record says ownedBySystem, and the operation asked for is the system variant of bringing
  // back.
  EXPECT_EQ(AppOffloader(made).bringBack(app, nullptr, cancel), r);
  EXPECT_EQ(pkexec.calls(),
            (std::vector<std::string>{BREVANTO_ADMIN_TESTROOT, "bring-back-system", app}));
  EXPECT_TRUE(appbackup_test::snapshot(app) == before);
  EXPECT_TRUE(hiddenIn(folder.apps).empty());
  struct stat status;
  ::lstat((app + "/share/data.bin").c_str(), &status);
  // The snapshot does not hold owners, so that root owns the file again needs its own check.
  EXPECT_EQ(status.st_uid, 0u);
}

TEST_F(Offloading, AHelperThatCouldNotPutTheAppBackLeavesTheStandInAndSaysSo) {
  giveTo(app, 0);
  auto made = options();
  made.asAdmin = drive::pkexecRunner(FakePkexec(folder).path);
  made.adminHelper = BREVANTO_ADMIN_TESTROOT;
  const OffloadedApp r = offload(made);
  const std::string failing = folder.root.file("pkexec-failing");
  for (const auto& [status, text] :
       {std::pair<int, std::string>{2, "sketch changed while it was being brought back"},
        {11, "sketch/bin/run: Permission denied"},
        {12, "sketch: Stale file handle"}}) {
    space_test::writeScript(failing, "echo '" + text + "' >&2; exit " + std::to_string(status));
    // A copy, so that made keeps its working runner for the checks and for the last attempt.
    auto broken = made;
    broken.asAdmin = drive::pkexecRunner(failing);
    EXPECT_EQ(thrown([&] { AppOffloader(broken).bringBack(app, nullptr, cancel); }),
              "Could not put Sketch Pad back: " + text + ". It is still in the drive.");
    EXPECT_EQ(AppOffloader(made).standIn(app), r) << status;
    EXPECT_TRUE(exists(r.archive)) << status;
    EXPECT_TRUE(hiddenIn(folder.apps).empty()) << status;
  }
  EXPECT_EQ(AppOffloader(made).bringBack(app, nullptr, cancel), r);
  EXPECT_EQ(readFile(app + "/share/data.bin"), std::string(5000, 's'));
}

// The name holds a single quote, a variable, a semicolon, spaces and double quotes. Put unquoted
// into a shell line it would split or expand, and the third recorded argument would no longer
// equal the path.
TEST_F(Offloading, AFolderNameTheShellWouldReadIsHandedOverAsOnePath) {
  const std::string odd = folder.app("it's $HOME; x \"y\"", "Odd", "org.example.Odd");
  giveTo(odd, 0);
  FakePkexec pkexec(folder);
  auto made = options();
  made.asAdmin = drive::pkexecRunner(pkexec.path);
  made.adminHelper = BREVANTO_ADMIN_TESTROOT;
  const OffloadedApp r = AppOffloader(made).offload(odd, nullptr, cancel);
  EXPECT_EQ(pkexec.calls().at(2), odd);
  EXPECT_EQ(AppOffloader(made).standIn(odd), r);
  EXPECT_TRUE(exists(app + "/bin/run")) << "nothing else was touched";
  EXPECT_EQ(AppOffloader(made).bringBack(odd, nullptr, cancel), r);
  EXPECT_EQ(readFile(odd + "/share/data.bin"), "data");
}

// Three ways to get no rights: no runner at all, status 126, reported as a cancelled password, and
// status 127, reported as a refusal. The reason differs, but the app must be unchanged and not
// listed as offloaded each time.
TEST_F(Offloading, WithoutThePasswordARootOwnedAppStaysAndSaysWhy) {
  giveTo(app, 0);
  const auto before = appbackup_test::snapshot(app);
  FakePkexec cancelled(folder, 126);
  const std::pair<std::string, drive::AdminRunner> cases[] = {
      {"Sketch Pad was not removed: sketch needs your computer's password to be moved", nullptr},
      {"Sketch Pad was not removed: You cancelled the password.", drive::pkexecRunner(cancelled.path)},
      {"Sketch Pad was not removed: The system refused", drive::pkexecRunner(FakePkexec(folder, 127).path)},
  };
  for (const auto& [text, runner] : cases) {
    auto made = options();
    made.asAdmin = runner;
    made.adminHelper = BREVANTO_ADMIN_TESTROOT;
    EXPECT_EQ(thrown([&] { offload(made); }), text);
    EXPECT_TRUE(appbackup_test::snapshot(app) == before);
    EXPECT_TRUE(AppOffloader(made).offloaded().empty());
    // Clears what the case packed, so that the next one starts with an empty drive.
    std::filesystem::remove_all(folder.drive + "/Apps");
  }
}

TEST_F(Offloading, AnAppRemovedWhoseStandInCouldNotBeWrittenSaysWhereItsArchiveIs) {
  giveTo(app, 0);
  // The helper empties the app's place, then something takes the place before the stand-in.
  FakePkexec pkexec(folder, -1, "rmdir \"$3\" && echo squatter > \"$3\"");
  auto made = options();
  made.asAdmin = drive::pkexecRunner(pkexec.path);
  made.adminHelper = BREVANTO_ADMIN_TESTROOT;
  // Its middle is the reason for the failure, which the test does not fix; the beginning and the
  // end are compared instead.
  const std::string text = thrown([&] { offload(made); });
  const std::string start = "Sketch Pad is in the drive as " + folder.drive +
                            "/Apps/sketch.app.zip, but its stand-in could not take its place: ";
  EXPECT_EQ(text.substr(0, start.size()), start) << text;
  EXPECT_TRUE(text.ends_with(". Bring it back from Free Up Space › Apps.")) << text;
  EXPECT_TRUE(exists(folder.drive + "/Apps/sketch.app.zip"));
  // What took the place is not overwritten. The newline comes from echo.
  EXPECT_EQ(readFile(app), "squatter\n");
}

TEST_F(Offloading, AnAppNotWhollyRemovedStillGetsItsStandInAndSaysSo) {
  giveTo(app, 0);
  const auto before = appbackup_test::snapshot(app);
  FakePkexec pkexec(folder, -1, "echo 'sketch: Directory not empty' >&2; exit 13");
  auto made = options();
  made.asAdmin = drive::pkexecRunner(pkexec.path);
  made.adminHelper = BREVANTO_ADMIN_TESTROOT;
  EXPECT_EQ(thrown([&] { offload(made); }),
            "Sketch Pad was only partly removed: sketch: Directory not empty. It is whole in the "
            "drive; bring it back from Free Up Space › Apps.");
  // offload threw and returned no record, so the one to compare with is read from the list.
  const auto listed = AppOffloader(made).offloaded();
  ASSERT_EQ(listed.size(), 1u);
  made.asAdmin = drive::pkexecRunner(FakePkexec(folder).path);
  EXPECT_EQ(AppOffloader(made).bringBack(app, nullptr, cancel), listed[0]);
  EXPECT_TRUE(appbackup_test::snapshot(app) == before);
}

struct BringingBack : Offloading {
  OffloadedApp r;
  void SetUp() override {
    // Has to come first, as it gives the app to the ordinary user; the offload on the next line
    // then needs no helper.
    Offloading::SetUp();
    r = offload(options());
  }
  // Puts a stand-in at the app's place whose record is `changed`.
  void restandIn(const OffloadedApp& changed) {
    std::filesystem::remove_all(app);
    AppOffloader(options()).writeStandIn(changed, app, std::nullopt);
  }
};

TEST_F(BringingBack, ReadsOnlyAnArchiveStraightInsideTheDrivesAppsFolder) {
  writeFile(folder.root.file("outside.zip"), "not the drive's");
  ::symlink(folder.root.file("outside.zip").c_str(), (folder.drive + "/Apps/linked.app.zip").c_str());
  for (const std::string& archive :
       {folder.drive + "/../outside.zip", folder.drive + "/Apps/../../outside.zip", folder.root.file("outside.zip"),
        folder.drive + "/Apps/linked.app.zip", std::string("Apps/sketch.app.zip")}) {
    OffloadedApp moved = r;
    moved.archive = archive;
    restandIn(moved);
    EXPECT_EQ(thrown([&] { AppOffloader(options()).bringBack(app, nullptr, cancel); }), "Sketch Pad’s copy is not in the drive")
        << archive;
    // A successful return deletes the archive, so this shows that the outside file was neither
    // used nor removed.
    EXPECT_EQ(readFile(folder.root.file("outside.zip")), "not the drive's");
    EXPECT_EQ(AppOffloader(options()).standIn(app), moved);
  }
}

TEST_F(BringingBack, FailuresKeepTheStandInAndTheArchive) {
  const std::string notStandIn = folder.app("other", "Other");
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::function<void(drive::AppOffloadOptions&)> change;
    std::string text;
  };
  // Claims 3 files where the archive holds 2, so the unpacked count falls short although the
  // archive itself is intact.
  OffloadedApp moreFiles = r;
  moreFiles.files += 1;
  const std::vector<Case> cases = {
      {"no room", [] {}, [](auto& o) { o.freeOnMac = [] { return std::optional<std::uint64_t>(1'000'000'000); }; },
       "Sketch Pad needs 1 GB free on this computer to come back, and there is 1 GB."},
      {"a file short", [&] { restandIn(moreFiles); }, [](auto&) {},
       "Sketch Pad did not come back whole (2 of 3 files). It is still in the drive."},
  };
  for (const Case& c : cases) {
    c.arrange();
    // Read after arrange, which may have written a different record; that one is what must still
    // be there after the failure.
    const auto standIn = AppOffloader(options()).standIn(app);
    auto made = options();
    c.change(made);
    EXPECT_EQ(thrown([&] { AppOffloader(made).bringBack(app, nullptr, cancel); }), c.text) << c.name;
    EXPECT_EQ(AppOffloader(made).standIn(app), standIn) << c.name;
    EXPECT_TRUE(exists(r.archive)) << c.name;
    restandIn(r);
  }
  EXPECT_EQ(thrown([&] { AppOffloader(options()).bringBack(notStandIn, nullptr, cancel); }),
            "other is not an app this computer offloaded");
  // A record naming another path than the place it stands in is not accepted, and nothing may be
  // unpacked at the path it names.
  OffloadedApp elsewhere = r;
  elsewhere.path = folder.root.file("elsewhere");
  restandIn(elsewhere);
  EXPECT_EQ(thrown([&] { AppOffloader(options()).bringBack(app, nullptr, cancel); }),
            "sketch is not an app this computer offloaded");
  EXPECT_FALSE(exists(folder.root.file("elsewhere")));
  EXPECT_TRUE(exists(r.archive));
  restandIn(r);
  // The archive is moved aside under another name. This gives a different message from a path
  // outside the Apps folder: the place is right, but the file is gone.
  std::filesystem::rename(r.archive, r.archive + ".away");
  EXPECT_EQ(thrown([&] { AppOffloader(options()).bringBack(app, nullptr, cancel); }), "Sketch Pad is no longer in the drive");
  for (const auto& entry : std::filesystem::directory_iterator(folder.apps))
    EXPECT_NE(entry.path().filename().string()[0], '.') << "no temporary folder is left: " << entry.path();
}

TEST_F(BringingBack, AFreshCopyPutInTheStandInsPlaceMeanwhileIsKept) {
  auto made = options();
  // Asked once the stand-in was read: the user puts a fresh copy in its place meanwhile.
  made.freeOnMac = [&] {
    std::filesystem::remove_all(app);
    writeFile(app + "/bin/run", "fresh copy");
    return std::optional<std::uint64_t>();
  };
  EXPECT_EQ(thrown([&] { AppOffloader(made).bringBack(app, nullptr, cancel); }), "Something else is now at " + app);
  EXPECT_EQ(readFile(app + "/bin/run"), "fresh copy");
  EXPECT_TRUE(exists(r.archive));
}

TEST_F(BringingBack, AHiddenStandInLeftByAnOffloadThatCouldNotFinishStillBringsTheAppBack) {
  std::filesystem::rename(app, folder.apps + "/.sketch.standin-0badf00d");
  EXPECT_EQ(AppOffloader(options()).offloaded(), std::vector<OffloadedApp>{r});
  EXPECT_EQ(AppOffloader(options()).bringBack(app, nullptr, cancel), r);
  EXPECT_EQ(readFile(app + "/share/data.bin"), std::string(5000, 's'));
  EXPECT_FALSE(exists(folder.apps + "/.sketch.standin-0badf00d"));
}

}  // namespace

namespace {

// checkedAdmin wraps a runner and passes a command on if it has exactly three parts: the expected
// helper, a known operation, and an app directly inside the given folder. The inner runner here
// just records, so an empty list means that the password prompt would not have been reached.
TEST(AdminRights, OnlyTheHelperWithAKnownOperationOnAnAppInTheAppsFolderReachesThePrompt) {
  std::vector<std::vector<std::string>> ran;
  const std::string helper = "/usr/libexec/brevanto/brevanto-admin";
  const auto runner = drive::checkedAdmin(
      [&](const std::vector<std::string>& command) {
        ran.push_back(command);
        return drive::AdminOutcome{};
      },
      helper, "/opt");
  // The refused paths each break one rule: a ".." at the end, a level too deep, a hidden name, no
  // name, another folder, and "/optx", which merely begins with the same letters. Then come an
  // unknown operation, an extra argument, and two programs that are not the helper.
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{helper, "offload", "/opt/x"}, true},
      {{helper, "bring-back", "/opt/x y"}, true},
      {{helper, "bring-back-system", "/opt/x"}, true},
      {{helper, "offload", "/opt/x/.."}, false},
      {{helper, "offload", "/opt/tools/x"}, false},
      {{helper, "offload", "/opt/.x.brevanto-gone-1"}, false},
      {{helper, "offload", "/opt/"}, false},
      {{helper, "offload", "/etc"}, false},
      {{helper, "offload", "/optx/y"}, false},
      {{helper, "remove", "/opt/x"}, false},
      {{helper, "offload", "/opt/x", "/opt/y"}, false},
      {{"/bin/sh", "-c", "rm -rf /opt/x"}, false},
      {{"/usr/bin/brevanto-admin", "offload", "/opt/x"}, false},
  };
  for (const auto& [command, allowed] : cases) {
    // Cleared for each command, so that the counts below belong to this one alone.
    ran.clear();
    if (allowed) {
      EXPECT_NO_THROW(runner(command)) << command.back();
      EXPECT_EQ(ran.size(), 1u);
    } else {
      EXPECT_THROW(runner(command), SpaceCleanError) << command.back();
      EXPECT_TRUE(ran.empty()) << command.back();
    }
  }
  // With no runner to pass the command to, the call must end in the same exception type as a
  // refusal.
  EXPECT_THROW(drive::checkedAdmin(nullptr, "", "/opt")({"", "offload", "/opt/x"}),
               SpaceCleanError);
}

}  // namespace
