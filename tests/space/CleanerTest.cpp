/*
 * Checks what the space cleaner may delete, put in the Bin or move into the drive, and what it
 * says and leaves on disk when it refuses. Each test builds a CleanerFixture, a temporary home
 * with the drive's folder inside it, and makes a SpaceCleaner from the fixture's options, with
 * hooks such as isStored, runTool or roomLeft set where the case needs them. Refusals are compared
 * word for word through thrown(), often followed by a look at the files that had to stay. The
 * journal file is the state that cleaners of one fixture share, so a second cleaner made from the
 * same options plays the app after a restart. Tests that mount, set immutable flags or call
 * trash-cli skip themselves where that is not possible.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/CancellationToken.h"
#include "DriveCore/space/DesktopBin.h"
#include "DriveCore/space/SpaceCleaner.h"
#include "DriveCore/space/SpaceScanner.h"
#include "space/SpaceTestKit.h"
#include "support/TempDir.h"

using drive::OffloadRecord;
using drive::SpaceCleaner;
using drive::SpaceCleanError;
using drive::SpaceItem;
using space_test::exists;
using space_test::readFile;
using space_test::writeFile;

namespace {

struct CleanerFixture {
  // Must stay the first member: the paths below are built from it, and members are initialised in
  // the order they are declared.
  testing_support::TempDir root;
  std::string home = root.file("home");
  std::string drive = root.file("home/Drive");  // mounted inside the home, as on a desktop
  std::string journal = root.file("home/.local/share/moves.json");
  std::string dataHome = home + "/.local/share";

  // Only the drive's folder and the data folder exist at the start. The journal does not, so a new
  // cleaner begins with an empty one unless the test writes the file first.
  CleanerFixture() {
    std::filesystem::create_directories(drive);
    std::filesystem::create_directories(dataHome);
  }
  // Builds new options at each call, so a test can change its own without touching another
  // cleaner's. The Bin hook holds its own copy of the data folder's path and sends items to the
  // Trash inside the temporary home instead of the real user's.
  drive::SpaceCleanOptions options() const {
    auto options = drive::SpaceCleanOptions::make(home, drive, journal);
    const std::string data = dataHome;
    options.moveToBin = [data](const std::string& path) { drive::moveToDesktopBin(path, data); };
    return options;
  }
  // Gives the text of a refusal, so that a test can compare it whole. Only SpaceCleanError is
  // caught: any other exception leaves the helper and fails the test. The closing text matches
  // none of the expected messages, so an action that wrongly succeeds shows up as a mismatch.
  std::string thrown(const std::function<void()>& action) {
    try {
      action();
    } catch (const SpaceCleanError& error) {
      return error.description();
    }
    return "(nothing thrown)";
  }
};

// Cuts a path relative to the home into the parts that fits() takes: "code/web/node_modules"
// becomes {"code", "web", "node_modules"}. A leading slash would give an empty first part, so the
// tables hold none.
std::vector<std::string> split(const std::string& path) {
  std::vector<std::string> parts;
  std::stringstream in(path);
  for (std::string part; std::getline(in, part, '/');) parts.push_back(part);
  return parts;
}

// None of the listed files is created, so fits() has to decide from the names and their depth
// alone; whether the item exists is checkPath()'s question.
TEST(CleanerRules, EachGroupFitsOnlyItsOwnPlaces) {
  CleanerFixture fixture;
  SpaceCleaner cleaner(fixture.options());
  // Most groups have a near miss beside the path they take: one level too deep, one too shallow,
  // or another ending. Groups also keep out of each other's places: ".cache/pip" belongs to
  // packageCaches, so appCaches refuses it. An unknown group such as "mystery" fits nothing.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"nodeModules", "code/web/node_modules", true},
      {"nodeModules", "node_modules", false},
      {"nodeModules", ".config/app/node_modules", false},
      {"nodeModules", "code/web/node_modules/x", false},
      {"packageCaches", ".cache/pip", true},
      {"packageCaches", ".cache/pip/http", false},
      {"packageCaches", "go/pkg/mod/cache/download", true},
      {"packageCaches", ".m2/repository", true},
      {"packageCaches", ".m2", false},
      {"homebrew", ".cache/Homebrew", true},
      {"homebrew", ".cache/Homebrew/downloads", false},
      {"emulators", ".android/avd/Pixel.avd", true},
      {"emulators", ".android/avd/Pixel.ini", true},
      {"emulators", ".android/avd/Pixel.img", false},
      {"emulators", ".android/avd/x/Pixel.avd", false},
      {"installers", "Downloads/tool_1.2_amd64.DEB", true},
      {"installers", "Downloads/tool.rpm", true},
      {"installers", "Downloads/Tool.AppImage", false},
      {"installers", "Downloads/old/tool.deb", false},
      {"oldDownloads", "Downloads/anything", true},
      {"oldDownloads", "Downloads/a/b", false},
      {"appCaches", ".cache/thumbnails", true},
      {"appCaches", ".cache/pip", false},
      {"appCaches", ".cache/com.orvane.drive", false},
      {"appCaches", ".cache/.hidden", false},
      {"appCaches", ".cache/a/b", false},
      {"leftovers", ".var/app/org.gnome.Maps", true},
      {"leftovers", ".cache/org.gnome.Maps", true},
      {"leftovers", ".var/app/org.gnome", false},
      {"leftovers", ".var/app/org..Maps", false},
      {"leftovers", ".var/app/org.gnome.Old Maps", false},
      {"leftovers", ".var/app/com.orvane.drive.x", false},
      {"theBin", ".local/share/Trash/files/report.pdf", true},
      {"theBin", ".local/share/Trash/info/report.pdf.trashinfo", true},
      {"theBin", ".local/share/Trash/files/dir/inner", false},
      {"duplicates", "Documents/.hidden-file", true},
      {"duplicates", ".hidden/file", false},
      {"duplicates", "Documents/.git/file", false},
      {"duplicates", "file", false},
      {"derivedData", "Library/Developer/Xcode/DerivedData/App-abc", false},
      {"iosBackups", "Library/Application Support/MobileSync/Backup/1/2", false},
      {"oldLogs", "Library/Logs/x/y", false},
      {"oldLogs", ".local/state/syncapp/syncapp.log.1.gz", true},
      {"oldLogs", ".cache/someapp/logs/2025-10-01.txt", true},
      {"oldLogs", ".cache/someapp/log/deep/x", true},
      {"oldLogs", ".cache/someapp/index", false},
      {"oldLogs", ".cache/logs", false},
      {"oldLogs", ".local/state", false},
      {"mystery", "Documents/a", false},
  };
  for (const auto& [group, path, fits] : cases) EXPECT_EQ(cleaner.fits(split(path), group), fits) << group << " " << path;
}

// The checks made for every group answer with the path's real parts below the home, or refuse with
// the path spelled as the caller gave it.
TEST(CleanerRules, TheCommonChecksNameThePathAsGiven) {
  CleanerFixture fixture;
  const std::string home = fixture.home;
  writeFile(home + "/real/inner/file", "x");
  ::symlink((home + "/real").c_str(), (home + "/via").c_str());
  ::symlink((home + "/real/inner/file").c_str(), (home + "/link").c_str());
  writeFile(fixture.root.file("outside"), "x");
  SpaceCleaner cleaner(fixture.options());

  // A link among the parent folders is followed, so "via" comes back as "real" and the group rules
  // judge the true place. A link as the last part is refused below, because it is the link itself
  // that would be removed.
  EXPECT_EQ(cleaner.checkPath(home + "/via/inner/file"), (std::vector<std::string>{"real", "inner", "file"}));
  // The drive lies inside the home, so being below the home is not enough. The drive's "/a" does
  // not exist and is still answered with "is in the drive": that check comes before the one for
  // existence. The home folder itself does not count as being in the home.
  const std::pair<std::string, std::string> refused[] = {
      {home + "/link", " is a link"},
      {fixture.drive, " is in the drive"},
      {fixture.drive + "/a", " is in the drive"},
      {fixture.root.file("outside"), " is not in the home folder"},
      {home, " is not in the home folder"},
      {home + "/real/gone", " is no longer there"},
      {home + "/real/..", " cannot be used"},
  };
  // The capture gives path a new name of its own because a C++17 lambda cannot capture a
  // structured binding directly.
  for (const auto& [path, ending] : refused)
    EXPECT_EQ(fixture.thrown([&, &path = path] { cleaner.checkPath(path); }), path + ending);
}

// The crash folder lies outside the home, so it needs its own rule: a plain file directly in it,
// owned by the user, and asked for by oldLogs.
TEST(CleanerRules, OnlyTheUsersOwnCrashReportsGoFromTheSharedCrashFolder) {
  CleanerFixture fixture;
  const std::string crash = fixture.root.file("crash");
  writeFile(crash + "/mine.crash", std::string(10000, 'x'));
  writeFile(crash + "/theirs.crash", "x");
  // The number only has to differ from the user's own id; no account needs to have it.
  ASSERT_EQ(::chown((crash + "/theirs.crash").c_str(), ::getuid() + 4242, ::getgid()), 0);
  writeFile(crash + "/inner/deep.crash", "x");
  ::symlink((fixture.home + "/kept").c_str(), (crash + "/link.crash").c_str());
  writeFile(fixture.home + "/kept", "x");
  auto options = fixture.options();
  // Puts a folder of the test in place of the system's crash folder. It is beside the home, not in
  // it, so only the crash rule can let anything through.
  options.crashFolders = {crash};
  SpaceCleaner cleaner(options);

  // 10000 bytes fill more than two blocks of 4096, so the answer is at least 8192 whether lengths
  // or whole blocks are counted.
  EXPECT_GE(cleaner.remove(SpaceItem(crash + "/mine.crash", "mine.crash", 10000), "oldLogs"), 8192u);
  EXPECT_FALSE(space_test::exists(crash + "/mine.crash"));
  // The link is refused although its target is the user's own file. The report in "inner" is one
  // level too deep for the crash rule, so the ordinary home rule answers for it.
  const std::pair<std::string, std::string> refused[] = {
      {crash + "/theirs.crash", " belongs to another user"},
      {crash + "/link.crash", " is not a crash report"},
      {crash + "/inner", " is not a crash report"},
      {crash + "/inner/deep.crash", " is not in the home folder"},
  };
  for (const auto& [path, ending] : refused)
    EXPECT_EQ(fixture.thrown([&, &path = path] { cleaner.remove(SpaceItem(path, "x", 1), "oldLogs"); }),
              path + ending);
  // The refused report is still there, and so is the file that link.crash points to.
  EXPECT_TRUE(space_test::exists(crash + "/theirs.crash"));
  EXPECT_TRUE(space_test::exists(fixture.home + "/kept"));
  // Only old logs reach into the crash folder.
  EXPECT_EQ(fixture.thrown([&] {
    // The same file as in the table, but here the message is about the home: for another group the
    // crash folder is a place like any other outside it, and the owner is not the reason given.
    cleaner.remove(SpaceItem(crash + "/theirs.crash", "x", 1), "appCaches");
  }), crash + "/theirs.crash is not in the home folder");
}

// A finished move stays in the journal as history, while an unfinished one is a single record that
// is rewritten as it advances.
TEST(CleanerJournal, SavesReplaceTheUnfinishedRecordAndAppendAfterADoneOne) {
  CleanerFixture fixture;
  {
    SpaceCleaner cleaner(fixture.options());
    EXPECT_TRUE(cleaner.journal().empty());
    // The fixed time, 1700000000 seconds, is 2023-11-14T22:13:20 in UTC, which is the text looked
    // for in the file further down.
    OffloadRecord record{fixture.home + "/a", fixture.drive + "/From This Computer/a", 10, 1,
                         OffloadRecord::Stage::done, std::chrono::system_clock::from_time_t(1'700'000'000)};
    record.finished = record.started;
    record.linked = true;
    cleaner.save(record);
    // The saved record is done, so this save adds a second one. The next save, at uploading, finds
    // an unfinished record and replaces it: three saves leave two records.
    record.stage = OffloadRecord::Stage::copying;
    record.finished.reset();
    cleaner.save(record);
    record.stage = OffloadRecord::Stage::uploading;
    record.problem = "slow";
    cleaner.save(record);
    ASSERT_EQ(cleaner.journal().size(), 2u);
  }
  const std::string text = readFile(fixture.journal);
  EXPECT_NE(text.find("\"started\": \"2023-11-14T22:13:20Z\""), std::string::npos) << text;
  // A new cleaner has only the file to go by, so these checks cover what was written, including a
  // finish time that must stay unset.
  SpaceCleaner reread(fixture.options());
  const auto records = reread.journal();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].stage, OffloadRecord::Stage::done);
  EXPECT_EQ(records[1].stage, OffloadRecord::Stage::uploading);
  EXPECT_EQ(records[1].problem, "slow");
  EXPECT_FALSE(records[1].finished);
}

// A journal that cannot be understood may still be the only note of where files went, so it is
// renamed with its bytes unchanged and a new one is begun.
TEST(CleanerJournal, AnUnreadableJournalIsSetAsideAndNeverOverwritten) {
  const std::string kept = R"([{"original":"/h/a","destination":"/d/a","bytes":1,"files":1,)"
                           R"("stage":"done","started":"2024-01-01T00:00:00Z","linked":true}])";
  // Three ways to be unreadable: a stage with an unknown name, a record without "linked", and text
  // that is not JSON. One bad record is enough to set the whole file aside.
  const std::string cases[] = {
      R"([{"original":"/h/a","destination":"/d/a","bytes":1,"files":1,"stage":"moving","started":"2024-01-01T00:00:00Z","linked":true}])",
      R"([{"original":"/h/a","destination":"/d/a","bytes":1,"files":1,"stage":"done","started":"2024-01-01T00:00:00Z"}])",
      "not json"};
  for (const std::string& text : cases) {
    // A new home for each text, so that exactly one file set aside can be expected.
    CleanerFixture fixture;
    writeFile(fixture.journal, text);
    SpaceCleaner cleaner(fixture.options());
    EXPECT_TRUE(cleaner.journal().empty()) << text;
    cleaner.save(OffloadRecord{fixture.home + "/b", fixture.drive + "/b", 1, 1, OffloadRecord::Stage::copying, {}});
    std::vector<std::string> aside;
    // The journal lies directly in the data folder, and so does the file set aside. Its name is
    // matched by the beginning only, since the rest is not fixed here.
    for (const auto& entry : std::filesystem::directory_iterator(fixture.dataHome))
      if (entry.path().filename().string().rfind("moves.json.unreadable-", 0) == 0) aside.push_back(entry.path());
    ASSERT_EQ(aside.size(), 1u) << text;
    EXPECT_EQ(readFile(aside[0]), text);
  }
  CleanerFixture fixture;
  // The counterpart: this record differs from the first two only by a known stage and by having
  // "linked". It has neither "finished" nor "madeFrom" and is read all the same, so both may be
  // absent.
  writeFile(fixture.journal, kept);
  EXPECT_EQ(SpaceCleaner(fixture.options()).journal().size(), 1u);
}

// Gives what the command prints to standard output. The exit status is dropped, and a pipe that
// cannot be opened gives an empty text, so callers judge by the output or by the files afterwards.
std::string shell(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
    ::pclose(pipe);
  }
  return output;
}

TEST(CleanerBin, TheDesktopsTrashToolsSeeTheItemAtItsOldPlaceAndBringItBack) {
  if (shell("command -v trash-list").empty()) GTEST_SKIP() << "trash-cli is not installed";
  CleanerFixture fixture;
  const std::string item = fixture.home + "/Downloads/Old Report #1.pdf";
  writeFile(item, std::string(5000, 'r'));
  writeFile(fixture.home + "/Downloads/.keep", "");
  SpaceCleaner cleaner(fixture.options());
  // The answer is the room taken on disk, not the length: 5000 bytes need two blocks of 4096,
  // which makes 8192.
  EXPECT_EQ(cleaner.moveToBin(SpaceItem{item, "Old Report #1.pdf", 5000}, "oldDownloads"), 8192u);
  EXPECT_FALSE(exists(item));
  // A second item of the same name takes another name in the Bin.
  writeFile(item, "second");
  cleaner.moveToBin(SpaceItem{item, "Old Report #1.pdf", 6}, "oldDownloads");

  // trash-cli finds the home's trash through these variables, so with them it works on the
  // temporary home and leaves the real user's trash alone.
  const std::string env = "HOME='" + fixture.home + "' XDG_DATA_HOME='" + fixture.dataHome + "' ";
  // trash-list also reads every mounted file system's trash, where tests running beside this
  // one may leave items: only this home's lines count.
  const auto ours = [&] {
    // A line of the list ends with the item's old path. Searching with the space before it and the
    // line end after it matches the whole path only, so a longer path that contains it is not
    // counted.
    const std::string listed = shell(env + "trash-list");
    std::size_t count = 0;
    for (std::size_t at = 0; (at = listed.find(" " + item + "\n", at)) != std::string::npos; ++at)
      ++count;
    return count;
  };
  EXPECT_EQ(ours(), 2u) << shell(env + "trash-list");
  // trash-restore lists what was trashed from that path and asks for a number; the 0 picks the
  // first. One of the two items comes back and the other stays listed.
  shell("cd '" + fixture.home + "' && echo 0 | " + env + "trash-restore '" + item + "' >/dev/null 2>&1");
  EXPECT_TRUE(exists(item));
  EXPECT_EQ(ours(), 1u) << shell(env + "trash-list");
}

// Moving a file to the home's trash from another file system would mean copying all of it, so the
// item goes to a trash folder at the top of its own.
TEST(CleanerBin, AnItemOfAnotherFileSystemGoesToThatFileSystemsTrash) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  CleanerFixture fixture;
  const std::string mount = fixture.home + "/Downloads";
  std::filesystem::create_directories(mount);
  // Mounting over Downloads makes it another file system while its path still fits oldDownloads.
  ASSERT_EQ(std::system(("mount -t tmpfs tmpfs '" + mount + "'").c_str()), 0);
  writeFile(mount + "/big.iso", "iso");
  SpaceCleaner cleaner(fixture.options());
  cleaner.moveToBin(SpaceItem{mount + "/big.iso", "big.iso", 3}, "oldDownloads");
  const std::string trash = mount + "/.Trash-" + std::to_string(::getuid());
  EXPECT_EQ(readFile(trash + "/files/big.iso"), "iso");
  // In a trash at the top of a file system the old place is written relative to that top, so it is
  // "big.iso" without the mount's path.
  EXPECT_NE(readFile(trash + "/info/big.iso.trashinfo").find("Path=big.iso\n"), std::string::npos);
  // The checks above are EXPECTs, which let the test go on after a mismatch, so the mount is still
  // undone before the fixture goes.
  std::system(("umount '" + mount + "'").c_str());
}

TEST(CleanerRemove, RefusesWhatItsGroupDoesNotAllowBeforeTouchingAnything) {
  CleanerFixture fixture;
  const std::string home = fixture.home;
  writeFile(home + "/code/web/node_modules/a", "x");
  writeFile(home + "/.var/app/org.gnome.Maps/data", "x");
  writeFile(home + "/Documents/a.txt", "same");
  writeFile(home + "/Documents/b.txt", "same");
  writeFile(home + "/Documents/c.txt", "diff");
  ::symlink((home + "/Documents/a.txt").c_str(), (home + "/Documents/link.txt").c_str());
  SpaceCleaner cleaner(fixture.options());
  const SpaceItem nodeModules{home + "/code/web/node_modules", "web", 1};
  const SpaceItem leftover{home + "/.var/app/org.gnome.Maps", "Maps", 1};
  // Always offers b.txt, with the given file as the copy that would be kept.
  auto duplicate = [&](std::optional<std::string> twin) {
    SpaceItem item{home + "/Documents/b.txt", "b.txt", 4};
    item.twinOf = twin;
    return item;
  };
  // A group may allow the Bin, removal, both or neither, and its places are checked besides. For
  // duplicates the twin must be named, be another file, be no link and still hold the same
  // content. c.txt is as long as b.txt, so only reading them tells the two apart; link.txt leads
  // to equal content and is refused for being a link.
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { cleaner.moveToBin(nodeModules, "nodeModules"); }, "nodeModules is not moved to the Bin"},
      {[&] { cleaner.remove(leftover, "leftovers"); }, leftover.path + " is not something leftovers removes"},
      {[&] { cleaner.remove(nodeModules, "packageCaches"); }, nodeModules.path + " is not something packageCaches removes"},
      {[&] { cleaner.moveToBin(nodeModules, "oldDownloads"); }, nodeModules.path + " is not something oldDownloads moves"},
      {[&] { cleaner.moveToBin(duplicate(std::nullopt), "duplicates"); }, "b.txt has no copy to keep"},
      {[&] { cleaner.moveToBin(duplicate(home + "/Documents/b.txt"), "duplicates"); }, "b.txt has no copy to keep"},
      {[&] { cleaner.moveToBin(duplicate(home + "/Documents/c.txt"), "duplicates"); },
       "b.txt is no longer the same as " + home + "/Documents/c.txt"},
      {[&] { cleaner.moveToBin(duplicate(home + "/Documents/link.txt"), "duplicates"); },
       home + "/Documents/link.txt is a link"},
  };
  for (const auto& [action, message] : cases) EXPECT_EQ(fixture.thrown(action), message);
  for (const char* path : {"/code/web/node_modules/a", "/.var/app/org.gnome.Maps/data", "/Documents/b.txt"})
    EXPECT_TRUE(exists(home + path)) << path;
  // Not even the trash folder was made: the refusals came before the Bin was touched.
  EXPECT_FALSE(exists(fixture.dataHome + "/Trash/files"));
}

// Folders are used because reading one as a file fails for root too, while a file without read
// permission would still open for root.
TEST(CleanerRemove, ADuplicateWhoseContentCannotBeReadIsNeverTakenForTheSame) {
  CleanerFixture fixture;
  // Two folders of the same size: reading either fails at once. Taken as the end of the
  // content, both would read as empty and look the same.
  std::filesystem::create_directories(fixture.home + "/Documents/a");
  std::filesystem::create_directories(fixture.home + "/Documents/b");
  SpaceItem item{fixture.home + "/Documents/b", "b", 4096};
  item.twinOf = fixture.home + "/Documents/a";
  SpaceCleaner cleaner(fixture.options());
  EXPECT_EQ(fixture.thrown([&] { cleaner.moveToBin(item, "duplicates"); }),
            "b is no longer the same as " + *item.twinOf);
  EXPECT_TRUE(exists(item.path));
}

// An item can carry a command instead of files to delete. It runs only if the whole command, the
// item's path and the group agree.
TEST(CleanerRemove, RunsOnlyTheTwoExactCommands) {
  CleanerFixture fixture;
  const std::string bin = fixture.root.file("bin");
  const std::string calls = fixture.root.file("calls");
  // Each script adds its name and arguments to one file, which later shows exactly what was run
  // and in which order.
  space_test::writeScript(bin + "/docker", "echo \"docker $*\" >> '" + calls + "'");
  space_test::writeScript(bin + "/xcrun", "echo \"xcrun $*\" >> '" + calls + "'");
  auto options = fixture.options();
  options.runTool = drive::SpaceScanner::toolRunner({bin});
  SpaceCleaner cleaner(options);
  const std::string uuid = "0A1B2C3D-4E5F-6789-ABCD-EF0123456789";
  auto item = [](std::string path, std::vector<std::string> command) {
    SpaceItem made{std::move(path), "Thing", 77};
    made.command = std::move(command);
    return made;
  };
  // There are no files to measure here, so the answer is the size the item came with, 77.
  EXPECT_EQ(cleaner.remove(item("docker:images", {"docker", "image", "prune", "--all", "--force"}), "docker"), 77u);
  EXPECT_EQ(cleaner.remove(item("simulator:" + uuid, {"xcrun", "simctl", "delete", uuid}), "simulators"), 77u);
  // Everything is compared exactly: "-a" is refused where "--all" is expected, and so is one
  // argument more. The right command under another group fails too, as does an id that is no UUID
  // or differs from the one in the item's path.
  const std::pair<SpaceItem, std::string> refused[] = {
      {item("docker:images", {"docker", "image", "prune", "-a", "--force"}), "docker"},
      {item("docker:images", {"docker", "image", "prune", "--all", "--force", "--filter=x"}), "docker"},
      {item("docker:images", {"docker", "image", "prune", "--all", "--force"}), "simulators"},
      {item("simulator:" + uuid, {"xcrun", "simctl", "delete", "not-a-uuid"}), "simulators"},
      {item("simulator:0A1B2C3D-4E5F-6789-ABCD-000000000000", {"xcrun", "simctl", "delete", uuid}), "simulators"},
      {item("/bin/rm", {"rm", "-rf", "/"}), "nodeModules"},
  };
  for (const auto& [thing, group] : refused)
    EXPECT_EQ(fixture.thrown([&, &thing = thing, &group = group] { cleaner.remove(thing, group); }), "Thing: not a command this app runs");
  // Two lines from the two accepted calls: no refused command reached a script.
  EXPECT_EQ(readFile(calls), "docker image prune --all --force\nxcrun simctl delete " + uuid + "\n");

  // Sleeps longer than the runner waits. With exec the sleep takes the shell's place, so there is
  // no second process behind the one that was started.
  space_test::writeScript(bin + "/docker", "exec sleep 60");
  EXPECT_EQ(fixture.thrown([&] { cleaner.remove(item("docker:images", {"docker", "image", "prune", "--all", "--force"}), "docker"); }),
            "Thing: docker did not finish");
}

TEST(CleanerRemove, RemovesContentsOnlyAndAnswersWhatWasFreed) {
  CleanerFixture fixture;
  const std::string cache = fixture.home + "/.cache/pip";
  // The two files take 8192 and 4096 bytes, together the 12288 expected below, so the hidden one
  // is removed and counted as well.
  writeFile(cache + "/http/a", std::string(8192, 'a'));
  writeFile(cache + "/.hidden", std::string(4096, 'h'));
  SpaceItem item{cache, "pip", 12288};
  item.contentsOnly = true;
  SpaceCleaner cleaner(fixture.options());
  EXPECT_EQ(cleaner.remove(item, "packageCaches"), 12288u);
  EXPECT_TRUE(std::filesystem::is_directory(cache));
  EXPECT_TRUE(std::filesystem::is_empty(cache));
  // An emulator and its .ini beside it; an extra path outside the group's places stays.
  writeFile(fixture.home + "/.android/avd/P.avd/img", std::string(4096, 'i'));
  // Three bytes still take a block of 4096. With the 4096 of the image that makes the 8192 freed.
  writeFile(fixture.home + "/.android/avd/P.ini", "ini");
  writeFile(fixture.home + "/Documents/keep", "keep");
  SpaceItem emulator{fixture.home + "/.android/avd/P.avd", "P", 4096};
  // Each extra path is held to the group's places by itself. The one in Documents is passed over
  // without an error, and the rest of the item still goes.
  emulator.extraPaths = std::vector<std::string>{fixture.home + "/.android/avd/P.ini", fixture.home + "/Documents/keep"};
  // What was freed counts the .ini beside it too.
  EXPECT_EQ(cleaner.remove(emulator, "emulators"), 8192u);
  EXPECT_FALSE(exists(fixture.home + "/.android/avd/P.ini"));
  EXPECT_TRUE(exists(fixture.home + "/Documents/keep"));
}

TEST(CleanerRemove, AnImmutableFileOfTheUserGoesOnTheSecondTryAnotherUsersStays) {
  if (::geteuid() != 0) GTEST_SKIP() << "the immutable flag needs root";
  CleanerFixture fixture;
  const std::string folder = fixture.home + "/.cache/thumbnails";
  writeFile(folder + "/locked/file", "x");
  // Not all file systems keep the flag, so a failing chattr skips the test.
  if (std::system(("chattr +i '" + folder + "/locked/file' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "this file system keeps no immutable flag";
  ::chmod((folder + "/locked").c_str(), 0500);
  SpaceCleaner cleaner(fixture.options());
  EXPECT_NO_THROW(cleaner.remove(SpaceItem{folder, "thumbnails", 1}, "appCaches"));
  EXPECT_FALSE(exists(folder));

  const std::string other = fixture.home + "/.cache/other-user";
  writeFile(other + "/file", "x");
  ::chown((other + "/file").c_str(), 4321, 4321);
  // The owner was changed first because an immutable file does not let its owner be changed.
  std::system(("chattr +i '" + other + "/file'").c_str());
  EXPECT_THROW(cleaner.remove(SpaceItem{other, "other", 1}, "appCaches"), drive::DriveError);
  EXPECT_TRUE(exists(other + "/file"));
  // The flag has to come off again, or the file could not be deleted with the temporary folder.
  std::system(("chattr -i '" + other + "/file'").c_str());
}

}  // namespace

namespace {

TEST(CleanerOffload, WhenEveryNumberedNameIsTakenTheDriveStaysAsItWas) {
  CleanerFixture fixture;
  writeFile(fixture.home + "/Documents/report.pdf", "mine");
  const std::string folder = fixture.drive + "/From This Computer/Documents";
  writeFile(folder + "/report.pdf", "already in the drive");
  // With the plain name already taken, the numbers 2 to 999 use up the remaining 998, which makes
  // the 999 files counted at the end.
  for (int number = 2; number <= 999; ++number) writeFile(folder + "/report " + std::to_string(number) + ".pdf", "");
  auto options = fixture.options();
  // Reports every file as uploaded, so the upload cannot be what stops the move.
  options.isStored = [](const std::string&) { return true; };
  SpaceCleaner cleaner(options);
  EXPECT_EQ(cleaner.place({"Documents", "report.pdf"}), std::nullopt);
  // The leading dot of the top folder is dropped, so .config arrives in the drive as "config".
  EXPECT_EQ(cleaner.place({".config", "x.txt"}), fixture.drive + "/From This Computer/config/x.txt");
  EXPECT_EQ(fixture.thrown([&] { cleaner.offload(SpaceItem{fixture.home + "/Documents/report.pdf", "report.pdf", 4}, "largeFiles"); }),
            "There is no free name for report.pdf in the drive. Nothing was copied.");
  EXPECT_EQ(readFile(folder + "/report.pdf"), "already in the drive");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 999);
  // The name is looked for before the move is recorded, so a move without a free name leaves no
  // record.
  EXPECT_TRUE(cleaner.journal().empty());
  EXPECT_EQ(readFile(fixture.home + "/Documents/report.pdf"), "mine");
}

// A move stopped while the drive uploads resumes on its copy only while the original is still
// what the copy was made from. An edit that keeps every size (a disk image, a database) is
// copied again; the old copy goes when it is still exactly what the move made, and stays,
// beside a numbered new one, when it cannot be proven the move's own.
TEST(CleanerOffload, AResumedMoveKeepsItsCopyOnlyWhileTheOriginalIsWhatItWasMadeFrom) {
  // What happens between the stopped move and the next one: nothing, an edit of the original,
  // edits of both original and copy, or the loss of the note saying what the copy was made from.
  enum class Then { nothing, editOriginal, editBoth, forgetSource };
  const struct {
    Then then;
    const char* place;    // where the finished move's copy lies, below Documents
    const char* oldCopy;  // what is left at the first place; "" when that is the finished copy
  } cases[] = {
      {Then::nothing, "vm", ""},
      {Then::editOriginal, "vm", ""},
      {Then::editBoth, "vm 2", "mine!"},
      {Then::forgetSource, "vm 2", "aaaaa"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.then));
    CleanerFixture fixture;
    const SpaceItem item{fixture.home + "/Documents/vm", "vm", 0};
    writeFile(item.path + "/disk.img", "aaaaa");
    writeFile(item.path + "/notes.txt", "notes");
    const std::string copies = fixture.drive + "/From This Computer/Documents/";
    {
      auto waiting = fixture.options();
      // The drive never reports the copy as stored, so the move cannot get past its upload and has
      // to be stopped there.
      waiting.isStored = [](const std::string&) { return false; };
      // Cancelled before the call, yet the copy is expected to be complete afterwards: the stop
      // takes effect once copying is done, and the journal then holds an unfinished move to
      // resume.
      drive::CancellationToken stop;
      stop.cancel();
      EXPECT_THROW(SpaceCleaner(waiting).offload(item, "largeFolders", nullptr, &stop),
                   drive::CancelledError);
      ASSERT_EQ(readFile(copies + "vm/disk.img"), "aaaaa");
    }
    // Same length, a later time: what an edit of a fixed-size file looks like.
    auto edit = [](const std::string& path, const std::string& bytes) {
      struct stat before;
      ASSERT_EQ(::stat(path.c_str(), &before), 0);
      writeFile(path, bytes);
      // Sets the modification time five seconds on, so the edit shows even where two writes fall
      // within one tick of the clock. The size stays the same and cannot give it away.
      const timespec times[2] = {before.st_atim,
                                 {before.st_mtim.tv_sec + 5, before.st_mtim.tv_nsec}};
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    if (c.then == Then::editOriginal || c.then == Then::editBoth)
      edit(item.path + "/disk.img", "bbbbb");
    // The copy now holds content the move did not write, so it has to stay, and the new copy goes
    // to "vm 2".
    if (c.then == Then::editBoth) edit(copies + "vm/disk.img", "mine!");
    if (c.then == Then::forgetSource) {
      // A journal written before the copy's source was noted.
      auto journal = nlohmann::json::parse(readFile(fixture.journal));
      // Without the note nothing proves that the copy is the move's own or still current. Although
      // neither side was edited, the old copy stays and a second one is made.
      for (auto& record : journal) record.erase("madeFrom");
      writeFile(fixture.journal, journal.dump());
    }

    // Read before the move, because afterwards this path is a link into the drive and the copy
    // would be compared with itself.
    const std::string now = readFile(item.path + "/disk.img");
    auto options = fixture.options();
    options.isStored = [](const std::string&) { return true; };
    SpaceCleaner cleaner(options);
    EXPECT_EQ(cleaner.offload(item, "largeFolders").destination, copies + c.place);
    EXPECT_EQ(readFile(copies + c.place + "/disk.img"), now);
    EXPECT_EQ(std::filesystem::read_symlink(item.path), copies + c.place);
    // An empty oldCopy means the finished copy lies at "vm" itself, so no numbered folder may be
    // left beside it.
    if (*c.oldCopy)
      EXPECT_EQ(readFile(copies + "vm/disk.img"), c.oldCopy);
    else
      EXPECT_FALSE(exists(copies + "vm 2"));
  }
}

TEST(CleanerOffload, RefusesBeforeAnyRecordWhatMayNotGoIntoTheDrive) {
  CleanerFixture fixture;
  writeFile(fixture.home + "/Projects/a", "x");
  writeFile(fixture.home + "/.config/app/big.db", "x");
  writeFile(fixture.home + "/Documents/._x/._y", "x");
  writeFile(fixture.home + "/Documents/big", std::string(2000, 'b'));
  SpaceCleaner cleaner(fixture.options());
  // The first is refused for its group, the second for lying directly in the home, the third for
  // lying in a hidden folder that apps use.
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { cleaner.offload(SpaceItem{fixture.home + "/Projects/a", "a", 1}, "derivedData"); },
       "derivedData is not moved to the drive"},
      {[&] { cleaner.offload(SpaceItem{fixture.home + "/Projects", "Projects", 1}, "largeFolders"); },
       fixture.home + "/Projects is too near the top of the home folder"},
      {[&] { cleaner.offload(SpaceItem{fixture.home + "/.config/app/big.db", "big.db", 1}, "largeFiles"); },
       fixture.home + "/.config/app/big.db belongs to an app"},
  };
  for (const auto& [action, message] : cases) EXPECT_EQ(fixture.thrown(action), message);
  EXPECT_TRUE(cleaner.journal().empty());

  EXPECT_EQ(fixture.thrown([&] { cleaner.offload(SpaceItem{fixture.home + "/Documents/._x", "._x", 1}, "largeFolders"); }),
            "._x holds a file whose name starts with \u201c._\u201d, which the drive keeps only on this computer. It was not moved.");
  auto options = fixture.options();
  // Leaves 1000 bytes for a file of 2000. The item claims a size of 1, and the message still says
  // 2 KB, so the file is measured on disk. KB counts 1000 bytes here.
  options.roomLeft = [] { return std::optional<std::uint64_t>(1000); };
  SpaceCleaner small(options);
  EXPECT_EQ(fixture.thrown([&] { small.offload(SpaceItem{fixture.home + "/Documents/big", "big", 1}, "largeFiles"); }),
            "big is 2 KB, and your drive has 1 KB left. Nothing was copied.");
  EXPECT_EQ(small.journal().at(0).stage, OffloadRecord::Stage::failed);
  // The room is checked before anything is made in the drive, so not even the folder for moved
  // files exists.
  EXPECT_FALSE(exists(fixture.drive + "/From This Computer"));
}

}  // namespace
