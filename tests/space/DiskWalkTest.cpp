/*
 * Checks how DiskMapper walks a home folder: what it counts, what it refuses to enter, how it
 * sorts bytes into categories, and how it stops or reports gaps. The tests build a real tree in a
 * temporary folder, since allocated blocks, links, mounts and permissions come from the file
 * system itself. They then scan it with the outside folders switched off and compare exact byte
 * sums. Two cases need root, one to mount a file system and one to scan as another user from a
 * forked child; without root they are skipped. The expected sums assume blocks of 4 KiB.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>

#include "DriveCore/space/DiskMapper.h"
#include "space/SpaceTestKit.h"
#include "support/TempDir.h"

using drive::DiskCategory;
using drive::DiskMapper;
using drive::DiskTally;
using space_test::writeFile;

namespace {

// Returns the sum of all category rows for the tree that build makes. With no volume figures there
// is no disk total to fill a remainder from, so the sum is what the walk itself measured.
std::uint64_t tallied(const std::function<void(const std::string& home)>& build,
                      const std::vector<std::string>& excluded = {}) {
  testing_support::TempDir root;
  const std::string home = root.file("home");
  // The home must exist before build runs, because a path such as home/../big resolves only
  // through an existing folder.
  std::filesystem::create_directories(home);
  build(home);
  auto options = drive::DiskMapOptions::forHome(home);
  options.applications.clear();
  options.toolRoots.clear();
  options.sharedRoots.clear();
  // Joined as plain text, so "./Drive/" arrives as home/./Drive/ and the scan has to match it
  // despite the dot and the final slash.
  for (const std::string& path : excluded) options.excluded.push_back(home + "/" + path);
  options.volume = [] { return std::nullopt; };
  const auto report = DiskMapper(options).scan();
  std::uint64_t sum = 0;
  for (const auto& row : report.categories) sum += row.bytes;
  // Unmounted only after the scan, and before the folder goes.
  std::system(("grep -q ' " + home + "/' /proc/mounts && umount " + home + "/Mounted 2>/dev/null").c_str());
  return sum;
}

TEST(DiskWalk, CountsWhatARealTreeHoldsOnDisk) {
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* what;
    std::function<void(const std::string&)> build;
    std::uint64_t bytes;
    std::vector<std::string> excluded;
  };
  const Case cases[] = {
      {"allocated blocks, not lengths: 10 bytes take a block, a 1 GiB hole none",
       [](const std::string& home) {
         writeFile(home + "/a", "0123456789");
         // Stretching an empty file to 1 GiB allocates no data blocks, so the 4096 bytes expected
         // here come from the ten-byte file alone.
         const int fd = ::open((home + "/sparse").c_str(), O_CREAT | O_WRONLY, 0644);
         (void)::ftruncate(fd, 1 << 30);
         ::close(fd);
       },
       4096,
       {}},
      {"a file with two names counts once",
       [](const std::string& home) {
         // 8192 bytes under two names give 8192, not 16,384: the walk has to recognise the second
         // name as the same file.
         writeFile(home + "/Documents/a", std::string(8192, 'a'));
         ::link((home + "/Documents/a").c_str(), (home + "/Documents/b").c_str());
       },
       8192,
       {}},
      {"a link to a big folder adds nothing",
       [](const std::string& home) {
         // The 64 KiB lie beside the home, so the link is the one way from the home to them.
         // Following it would add 65,536 to the expected 0.
         writeFile(home + "/../big/x", std::string(65536, 'x'));
         ::symlink((home + "/../big").c_str(), (home + "/big").c_str());
       },
       0,
       {}},
      {"the drive's folder is not entered",
       [](const std::string& home) {
         writeFile(home + "/Drive/inside", std::string(8192, 'd'));
         writeFile(home + "/outside", std::string(4096, 'o'));
       },
       4096,
       {"./Drive/"}},
      {"a folder at depth 64 is not opened, a file at depth 64 still counts",
       [](const std::string& home) {
         std::string path = home;
         // After 63 steps the path is a folder at depth 63. Its file64 and folder64 are both at
         // depth 64, where a file is still measured but a folder is not opened, so file65 is left
         // out.
         for (int depth = 1; depth <= 63; ++depth) path += "/d";
         writeFile(path + "/file64", std::string(4096, 'f'));
         writeFile(path + "/folder64/file65", std::string(4096, 'g'));
       },
       4096,
       {}},
  };
  for (const Case& one : cases) EXPECT_EQ(tallied(one.build, one.excluded), one.bytes) << one.what;
  // Comes after the table so that the cases without a mount run for an ordinary user too.
  if (!root) GTEST_SKIP() << "mounting a tmpfs needs root";
  // A tmpfs is a file system of its own, so the 65,536 bytes written into it must be missing and
  // the 4096 bytes beside it remain. tallied unmounts it again after the scan.
  EXPECT_EQ(tallied([](const std::string& home) {
              std::filesystem::create_directories(home + "/Mounted");
              ASSERT_EQ(std::system(("mount -t tmpfs tmpfs " + home + "/Mounted").c_str()), 0);
              writeFile(home + "/Mounted/big", std::string(65536, 'm'));
              writeFile(home + "/small", std::string(4096, 's'));
            }),
            4096u)
      << "another file system inside the home is not entered";
}

// The app quits while a scan runs: the scan ends at the next folder or file it is about to
// look at, and what it measured so far is no report.
TEST(DiskWalk, AScanAskedToStopEndsThereAndReportsNothing) {
  testing_support::TempDir root;
  const std::string home = root.file("home");
  for (int i = 0; i < 40; ++i)
    writeFile(home + "/Documents/Folder " + std::to_string(i) + "/notes.txt", std::string(4096, 'n'));
  // This file and its copy in Downloads have the same content, which gives the scan that runs to
  // its end one duplicate to offer.
  writeFile(home + "/Documents/a.iso", std::string(1 << 20, 'i'));
  writeFile(home + "/Downloads/a copy.iso", std::string(1 << 20, 'i'));
  struct Case {
    const char* what;
    int asksBeforeStop;  // -1: never stopped
  };
  for (const Case& c : {Case{"stopped from the start", 0}, Case{"stopped inside the walk", 12},
                        Case{"never stopped", -1}}) {
    SCOPED_TRACE(c.what);
    auto options = drive::DiskMapOptions::forHome(home);
    options.applications.clear();
    options.toolRoots.clear();
    options.sharedRoots.clear();
    options.volume = [] { return std::nullopt; };
    // Shared through a pointer because std::function copies its lambda along with the options, and
    // all copies have to advance one counter. It is atomic so that the count also holds if several
    // threads ask.
    auto asks = std::make_shared<std::atomic<int>>(0);
    // With a limit of 0 the first ask already says stop, since 1 > 0; with 12 the thirteenth does.
    // With -1 the first comparison is true as well, and the test for limit >= 0 keeps the scan
    // running.
    options.stopped = [asks, limit = c.asksBeforeStop] { return ++*asks > limit && limit >= 0; };
    if (c.asksBeforeStop < 0) {
      const auto report = DiskMapper(options).scan();
      ASSERT_TRUE(report.usage(DiskCategory::documents));
      // 40 notes of 4096 bytes are 163,840, and the image of 1,048,576 makes it 1,212,416.
      EXPECT_EQ(report.usage(DiskCategory::documents)->bytes, 40u * 4096u + (1u << 20));
      EXPECT_EQ(report.freeable(), 1u << 20) << "the second copy is offered";
    } else {
      // The scan leaves by an exception, so a caller cannot take a half-measured result for a
      // report.
      EXPECT_THROW(DiskMapper(options).scan(), drive::ScanStop);
    }
  }
}

TEST(DiskWalk, SortsTheHomeIntoCategoriesAndEntries) {
  testing_support::TempDir root;
  const std::string home = root.file("home");
  writeFile(home + "/Documents/Work/report.odt", std::string(8192, 'r'));
  // Lies inside Documents but belongs to the developer category, so its 4096 bytes must not be
  // counted under Documents as well.
  writeFile(home + "/Documents/Work/site/node_modules/a.js", std::string(4096, 'n'));
  writeFile(home + "/Downloads/tool.deb", std::string(4096, 'd'));
  writeFile(home + "/.cache/thumbnails/1.png", std::string(4096, 't'));
  writeFile(home + "/.cache/pip/http/a", std::string(4096, 'p'));
  writeFile(home + "/.config/app/settings", std::string(4096, 's'));
  writeFile(home + "/.local/share/Trash/files/old.txt", std::string(4096, 'b'));
  writeFile(home + "/notes.txt", std::string(4096, 'x'));
  auto options = drive::DiskMapOptions::forHome(home);
  options.applications.clear();
  options.toolRoots.clear();
  options.sharedRoots.clear();
  // The last figure, 60,000,000, is the one that the remainder is computed from at the end of this
  // test.
  options.volume = [] { return drive::VolumeFigures{100'000'000, 40'000'000, 0, 0, 0, 60'000'000}; };
  std::vector<std::string> progress;
  DiskMapper mapper(options);
  const auto report = mapper.scan([&](const std::string& text) { progress.push_back(text); });
  EXPECT_EQ(progress, (std::vector<std::string>{"Measuring your folders", "Measuring your apps", "Measuring what apps share",
                                                "Looking for what can go", "Looking for duplicate files"}));
  // A category without a row reads as 0, so a missing one fails the comparison instead of being
  // dereferenced.
  auto bytesOf = [&](DiskCategory category) { return report.usage(category) ? report.usage(category)->bytes : 0; };
  // The report in Work and the loose notes.txt in the home, 12,288 bytes together.
  EXPECT_EQ(bytesOf(DiskCategory::documents), 8192u + 4096u);
  EXPECT_EQ(bytesOf(DiskCategory::developer), 8192u);
  EXPECT_EQ(bytesOf(DiskCategory::downloads), 4096u);
  // notes.txt counts in the row above but gets no entry of its own, so Work is the single entry.
  const auto documents = report.usage(DiskCategory::documents)->entries;
  ASSERT_EQ(documents.size(), 1u);
  EXPECT_EQ(documents[0].name, "Documents / Work");
  std::vector<std::string> developer;
  const auto developerRow = report.usage(DiskCategory::developer);
  for (const auto& entry : developerRow->entries) developer.push_back(entry.name);
  // Both entries hold 4096 bytes, so size does not settle their order; sorting keeps the
  // comparison independent of it.
  std::sort(developer.begin(), developer.end());
  // A developer cache turns the items directly in it into entries.
  EXPECT_EQ(developer, (std::vector<std::string>{"pip / http", "site / node_modules"}));
  // Looking up a part that the report lacks yields 0 here, which then fails against the expected
  // size.
  std::map<std::string, std::uint64_t> parts;
  for (const auto& part : report.systemParts) parts[part.id] = part.bytes;
  // Just the thumbnails: pip's cache has already gone to the developer category.
  EXPECT_EQ(parts["caches"], 4096u);
  EXPECT_EQ(parts["appData"], 4096u);
  EXPECT_EQ(parts["bin"], 4096u);
  // What is left of the 60,000,000 bytes after everything measured: one file of 8192 and seven of
  // 4096 are 36,864 bytes, so 59,963,136 remain.
  EXPECT_EQ(parts["rest"], 60'000'000u - 8192u - 7 * 4096u);
  // An app is labelled by its bare name without folder or ending, while a path outside the home
  // that is no app stays whole.
  EXPECT_EQ(mapper.entryLabel("/opt/Tool.app"), "Tool");
  EXPECT_EQ(mapper.entryLabel("/usr/local/lib"), "/usr/local/lib");
}

}  // namespace

namespace {

// What a scan run as another user of this computer reports: full access, the note of
// "Everything else" and the detail of system data, one per line.
std::string scannedAs(uid_t user, const std::string& home) {
  // The answer travels back through a pipe, because the scan runs in a child process: giving up
  // root cannot be undone, and the test itself still needs it.
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    // The group has to change first, because a process that has given up root may no longer change
    // its group. On failure the child exits without writing, so the caller gets an empty text that
    // matches no expectation.
    if (::setresgid(user, user, user) != 0 || ::setresuid(user, user, user) != 0) ::_exit(2);
    auto options = drive::DiskMapOptions::forHome(home);
    options.applications.clear();
    options.toolRoots.clear();
    options.sharedRoots.clear();
    options.lastOpened = nullptr;
    // The disk holds more than the home folder shows: the rest is "Everything else".
    options.volume = [] {
      drive::VolumeFigures figures;
      figures.total = 4'000'000'000;
      figures.free = 3'000'000'000;
      figures.data = 1'000'000'000;
      return std::optional<drive::VolumeFigures>(figures);
    };
    const auto report = DiskMapper(options).scan();
    std::string said = report.fullAccess ? "full\n" : "partial\n";
    for (const auto& part : report.systemParts)
      if (part.id == "rest") said += part.note + "\n";
    // The child then leaves through _exit, which skips destructors and exit handlers. A normal
    // return would carry on with the test in the child, whose copy of the temporary folder object
    // could remove the tree under the parent.
    said += report.usage(DiskCategory::systemData)->detail + "\n";
    (void)!::write(out[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string said;
  char buffer[512];
  // Reads until end of file, which arrives because the parent has closed its own writing end; with
  // that end open the loop would wait for ever. A read error ends it too.
  for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) said.append(buffer, got);
  ::close(out[0]);
  // The child is waited for after its output has been drained, so it can never hang on a full pipe
  // while the parent waits.
  int status = 0;
  ::waitpid(child, &status, 0);
  return said;
}

}  // namespace

TEST(DiskWalk, AFolderTheUserCannotReadIsNamedAndTheMapSaysItIsPartial) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as two other users needs root";
  // Plain numbers are enough, since ownership and permission checks need no account behind an id.
  constexpr uid_t kUser = 48'176, kOther = 48'177;
  testing_support::TempDir root;
  ::chmod(root.path().c_str(), 0755);
  const std::string home = root.file("home");
  writeFile(home + "/Documents/notes.txt", std::string(4096, 'n'));
  writeFile(home + "/Documents/theirs/big", std::string(80 * 1024, 'b'));
  // The iterator yields what is inside the home but not the home itself, which therefore gets its
  // own chown below.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home))
    ASSERT_EQ(::lchown(entry.path().c_str(), kUser, kUser), 0);
  ASSERT_EQ(::chown(home.c_str(), kUser, kUser), 0);
  // Must follow the loop, which has just given this folder to kUser. The file inside still belongs
  // to kUser, but with mode 0700 the folder lets only its owner in, so the scan cannot reach it.
  ASSERT_EQ(::chown((home + "/Documents/theirs").c_str(), kOther, kOther), 0);
  ASSERT_EQ(::chmod((home + "/Documents/theirs").c_str(), 0700), 0);

  // One unreadable folder changes three things: the access flag, the note that names the folder by
  // its label, and the detail of system data.
  EXPECT_EQ(scannedAs(kUser, home),
            "partial\n"
            "Folders that could not be read: Documents / theirs\n"
            "Partly measured: some folders could not be read\n");
  // Its owner reads it all.
  ASSERT_EQ(::chown((home + "/Documents/theirs").c_str(), kUser, kUser), 0);
  // Mode 0700 is unchanged; with the owner restored the same scan gets in, and all three texts
  // return to their full form.
  EXPECT_EQ(scannedAs(kUser, home),
            "full\n"
            "The system\u2019s own files, other users\u2019 files and what no folder shows\n"
            "Caches, app data, swap: what each is\n");
}
