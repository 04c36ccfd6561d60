/*
 * Builds a small Linux desktop home in a temporary folder, lets DiskMapper scan it, and compares
 * the groups of the report with what was planted there. The fixture writes the files in its
 * constructor and hands out scan options that point at those folders, so each test takes the path
 * files, options, scan, report. A second scan works on sparse disk images, and another hands the
 * offered items to SpaceCleaner to see that finder and cleaner agree. The order in which the
 * fixture writes and ages files matters, since a file written after its folder was aged stays
 * recent.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "DriveCore/space/DesktopBin.h"
#include "DriveCore/space/DiskMapper.h"
#include "DriveCore/space/SpaceCleaner.h"
#include "space/SpaceTestKit.h"
#include "support/TempDir.h"

using drive::DiskMapper;
using drive::SpaceCleaner;
using space_test::ageTree;
using space_test::writeFile;

namespace {

// Counts in MiB, so megabytes(2) is 2,097,152 bytes. The fill letter decides whether two files of
// the same size are duplicates, which is why unrelated downloads of 1 MiB get letters of their
// own.
std::string megabytes(int count, char fill = 'm') { return std::string(static_cast<std::size_t>(count) << 20, fill); }

// A home with something for every disk-map finder this desktop knows, and one app in an app
// folder that a desktop entry runs from.
struct FinderHome {
  // Declared first because home, opt and entries are initialised from it, in the order of
  // declaration.
  testing_support::TempDir root;
  std::string home = root.file("home");
  std::string opt = root.file("opt");
  std::string entries = root.file("applications");

  // The desktop entry written next ties its name to the program under opt by the quoted path in
  // Exec. The Maps entry runs a bare command outside opt, so it makes its id installed without
  // adding an app to the report.
  FinderHome() {
    writeFile(opt + "/sketch-pad/bin/sketchpad", std::string(4096, 'x'));
    writeFile(entries + "/org.example.SketchPad.desktop",
              "[Desktop Entry]\nName=Sketch Pad\nExec=\"" + opt + "/sketch-pad/bin/sketchpad\" %F\n");
    writeFile(entries + "/org.gnome.Maps.desktop", "[Desktop Entry]\nName=Maps\nExec=gnome-maps\n");
    // This name is the app's name plus a version and an architecture, so it counts as its
    // installer. The "Rooms" package beside it has an extra word and belongs to another product,
    // so it must not be offered.
    writeFile(home + "/Downloads/sketch-pad_1.85_amd64.deb", megabytes(1));
    writeFile(home + "/Downloads/Sketch Pad Rooms.deb", megabytes(1, 'r'));
    writeFile(home + "/Downloads/SketchPad.AppImage", megabytes(1, 'a'));
    writeFile(home + "/Downloads/old-video.mkv", megabytes(11));
    // Ages what Downloads holds at this moment. The Report.pdf added to it at the end of the
    // constructor keeps its fresh time.
    ageTree(home + "/Downloads", 400);
    // No desktop entry carries this id, so its data is a leftover. The Maps folder has the same
    // size and age, and its entry alone keeps it from being offered.
    writeFile(home + "/.var/app/org.example.Gone/data/db", megabytes(2));
    writeFile(home + "/.var/app/org.gnome.Maps/data/db", megabytes(2));
    ageTree(home + "/.var/app", 90);
    writeFile(home + "/.cache/org.example.Gone/blob", megabytes(2));
    ageTree(home + "/.cache/org.example.Gone", 90);
    writeFile(home + "/.cache/thumbnails/large/1.png", megabytes(3));
    writeFile(home + "/.cache/pip/http/a", megabytes(3));
    writeFile(home + "/.local/share/Trash/files/old.iso", megabytes(2));
    writeFile(home + "/.local/share/Trash/info/old.iso.trashinfo", "[Trash Info]\nPath=/x/old.iso\n");
    // Three files with the same 2 MiB of content: one is to be kept and two offered. The app data,
    // cache blob and binned file of 2 MiB also equal one another, yet the test expects none of
    // them among the duplicates.
    writeFile(home + "/Documents/Report.pdf", megabytes(2, 'p'));
    writeFile(home + "/Documents/Report copy.pdf", megabytes(2, 'p'));
    writeFile(home + "/Downloads/Report.pdf", megabytes(2, 'p'));
  }

  drive::DiskMapOptions options() const {
    auto options = drive::DiskMapOptions::forHome(home);
    options.applications = {opt};
    // Emptied, like sharedRoots, so that the result depends on the temporary folders and not on
    // the machine that runs the test.
    options.toolRoots.clear();
    options.sharedRoots.clear();
    options.volume = [] { return std::nullopt; };
    options.desktopEntryFolders = {entries};
    const std::vector<std::string> folders = {entries};
    // The lambda holds its own copy of the folder list, because it is called after this method has
    // returned and the local vector is gone.
    options.isInstalled = [folders](const std::string& id) { return DiskMapper::desktopEntryExists(folders, id); };
    options.lastOpened = [](const std::string&) { return std::nullopt; };
    // The planted caches hold 2 or 3 MiB and so pass this limit; the app is a 4096-byte program
    // and needs the limit of 1 below.
    options.cacheMinimumBytes = 1'000'000;
    options.appMinimumBytes = 1;
    // 24 * 100 hours, which is 100 days before now.
    options.launchesSince = std::chrono::system_clock::now() - std::chrono::hours(24 * 100);
    return options;
  }
};

// The result points into the report, so the report has to outlive it. An id that is not there
// gives null.
const drive::SpaceGroup* find(const drive::DiskReport& report, const std::string& id) {
  for (const auto& group : report.groups)
    if (group.id == id) return &group;
  return nullptr;
}

// Accepts null and answers with an empty list, so a missing group shows up as a failed comparison
// of names instead of a crash.
std::vector<std::string> namesOf(const drive::SpaceGroup* group) {
  std::vector<std::string> names;
  if (group)
    for (const auto& item : group->items) names.push_back(item.name);
  return names;
}

TEST(DiskFinders, FindWhatThisDesktopLeavesBehind) {
  FinderHome fixture;
  const auto report = DiskMapper(fixture.options()).scan();
  ASSERT_EQ(report.apps.size(), 1u);
  EXPECT_EQ(report.apps[0].name, "Sketch Pad");
  // The id is the file name of the desktop entry without its ".desktop" ending.
  EXPECT_EQ(report.apps[0].bundleID, "org.example.SketchPad");
  EXPECT_EQ(namesOf(find(report, "installers")), std::vector<std::string>{"sketch-pad_1.85_amd64.deb"});
  EXPECT_EQ(find(report, "installers")->items[0].note, "The app is among your apps (sketchpad)");
  // The installer is not an old download as well; the AppImage is too small to be one.
  EXPECT_EQ(namesOf(find(report, "oldDownloads")), std::vector<std::string>{"old-video.mkv"});
  // The same name twice: one item is the folder under .var/app, the other the one under .cache.
  EXPECT_EQ(namesOf(find(report, "leftovers")), (std::vector<std::string>{"org.example.Gone", "org.example.Gone"}));
  // The pip cache is as large as the thumbnails, 3 MiB, but is not offered in this group.
  EXPECT_EQ(namesOf(find(report, "appCaches")), std::vector<std::string>{"thumbnails"});
  EXPECT_EQ(namesOf(find(report, "theBin")), std::vector<std::string>{"old.iso"});
  const auto* duplicates = find(report, "duplicates");
  ASSERT_TRUE(duplicates);
  // The copy that stays is Documents/Report.pdf, so the Report.pdf in this list is the one from
  // Downloads.
  EXPECT_EQ(namesOf(duplicates), (std::vector<std::string>{"Report copy.pdf", "Report.pdf"}));
  EXPECT_EQ(duplicates->items[0].note, "Same as Documents / Report.pdf");
  EXPECT_EQ(duplicates->note, "2 files saved more than once");
  EXPECT_EQ(namesOf(find(report, "offloadApps")), std::vector<std::string>{"Sketch Pad"});
}

// A file of `length` bytes holding "mark" at `at`; sparse (a hole everywhere else) or with
// every zero written.
void writeImage(const std::string& path, off_t length, off_t at, bool sparse) {
  // A sparse file starts empty, and the ftruncate below stretches it to the full length as one
  // hole. For a full file that call changes nothing, because the length is already right.
  writeFile(path, sparse ? std::string() : std::string(static_cast<std::size_t>(length), '\0'));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, length), 0);
  ASSERT_EQ(::pwrite(fd, "mark", 4, at), 4);
  ::close(fd);
}

// st_blocks counts units of 512 bytes whatever block size the file system uses. A path that cannot
// be examined gives 0.
std::uint64_t heldOnDisk(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 ? static_cast<std::uint64_t>(status.st_blocks) * 512
                                            : 0;
}

// Sparse copies offer what removing them gives back, and their holes are neither read nor
// charged to the read budget; a copy with every zero written is the same content.
TEST(DiskFinders, SparseDuplicatesCountTheirBlocksAndAreComparedByTheirData) {
  testing_support::TempDir root;
  const std::string home = root.file("home");
  const off_t length = 64 << 20;
  for (const char* name : {"a.img", "b.img", "c.img"})
    writeImage(home + "/Documents/" + name, length, 5 << 20, true);
  writeImage(home + "/Documents/full.img", length, 5 << 20, false);
  // Same length as the others but with its mark at 6 MiB instead of 5, so matching by length alone
  // would wrongly offer it.
  writeImage(home + "/Documents/other.img", length, 6 << 20, true);
  if (heldOnDisk(home + "/Documents/b.img") >= 1'000'000) GTEST_SKIP() << "no sparse files here";

  auto options = drive::DiskMapOptions::forHome(home);
  options.applications.clear();
  options.toolRoots.clear();
  options.sharedRoots.clear();
  options.desktopEntryFolders.clear();
  options.volume = [] { return std::nullopt; };
  options.lastOpened = [](const std::string&) { return std::nullopt; };
  // The full copy and what the sparse ones hold: far less than five times their length.
  options.duplicateReadBudget = 80 << 20;
  const auto report = DiskMapper(options).scan();
  const auto* duplicates = find(report, "duplicates");
  ASSERT_TRUE(duplicates);
  std::map<std::string, std::uint64_t> offered;
  for (const auto& item : duplicates->items) offered[item.name] = item.bytes;
  // a.img is the copy that stays and other.img differs, so neither is in the map. A sparse copy is
  // worth its blocks, the full one 67,108,864 bytes.
  EXPECT_EQ(offered, (std::map<std::string, std::uint64_t>{
                         {"b.img", heldOnDisk(home + "/Documents/b.img")},
                         {"c.img", heldOnDisk(home + "/Documents/c.img")},
                         {"full.img", static_cast<std::uint64_t>(length)}}));
  // The order of the items is checked apart from the map, which sorts by name: the full copy frees
  // the most and comes first.
  EXPECT_EQ(duplicates->items[0].name, "full.img");
  EXPECT_EQ(duplicates->items[1].twinOf, home + "/Documents/a.img");
}

TEST(DiskFinders, EveryOfferedItemPassesTheCleanersChecks) {
  FinderHome fixture;
  const auto report = DiskMapper(fixture.options()).scan();
  // The drive folder and the record of moves lie beside the home, inside the same temporary
  // folder.
  auto cleanOptions = drive::SpaceCleanOptions::make(fixture.home, fixture.root.file("drive"), fixture.root.file("moves.json"));
  SpaceCleaner cleaner(cleanOptions);
  std::size_t checked = 0;
  for (const auto& group : report.groups) {
    if (group.id == "offloadApps") continue;  // handed to app offloading, never to the cleaner
    for (const auto& item : group.items) {
      EXPECT_TRUE(cleaner.fits(cleaner.checkPath(item.path), group.id)) << group.id << " " << item.path;
      for (const auto& extra : item.extraPaths.value_or(std::vector<std::string>{}))
        EXPECT_TRUE(cleaner.fits(cleaner.checkPath(extra), group.id)) << extra;
      if (item.twinOf) {
        EXPECT_NO_THROW(cleaner.checkTwin(item)) << item.path;
      }
      ++checked;
    }
  }
  // Guards against loops that pass because they had nothing to check. The fixture yields 1
  // installer, 1 old download, 2 leftovers, 1 cache, 1 binned file and 2 duplicates, which makes
  // 8.
  EXPECT_GE(checked, 8u);
}

TEST(DiskFinders, InstallerNamesAreTheAppsNameWithVersionsAndInstallerWords) {
  // Name of the download without its ending, key of the app, and whether they match. Spaces do not
  // count, versions, build numbers, "linux" and "amd64" may follow, but a foreign word such as
  // "Rooms" breaks the match.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"Sketch Pad 1.85", "sketchpad", true},
      {"slack-desktop-4.36.140-amd64", "slack", false},  // "desktop" is no installer word
      {"slack-4.36.140-linux-amd64", "slack", true},
      {"Zoom Rooms Installer", "zoom", false},
      {"code_1.85.1-1702462158_amd64", "code", true},
  };
  for (const auto& [name, key, matches] : cases) EXPECT_EQ(DiskMapper::installerMatches(name, key), matches) << name;
}

}  // namespace
