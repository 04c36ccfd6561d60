// Emptying Recently Deleted and measuring the largest folder, on a real mount of the drive:
// one removal failing, the drive not mounted, a link in Recently Deleted, a folder that cannot
// be listed; and the largest folder's walk at its bound.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Brevanto/manager/MountTable.h"
#include "Brevanto/panel/PanelModel.h"
#include "Brevanto/panel/RecentlyDeleted.h"
#include "DriveCore/platform/FileSystem.h"
#include "support/RecordingFileSystem.h"
#include "support/TempDir.h"
#include "tests/volume/MountedDrive.h"

namespace brevanto::panel {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, std::size_t bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << std::string(bytes, 'x');
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class RecentlyDeletedMountTest : public volume_test::MountedDriveTest {
 protected:
  void SetUp() override {
    MountedDriveTest::SetUp();
    if (IsSkipped()) return;
    mount();
    trash = fs::path(drive->mountPoint()) / "Recently Deleted";
  }

  // Puts files into Recently Deleted the way a person does: `make` writes them, and once every
  // file is stored (a file never uploaded is removed for good, not kept), `remove` removes
  // them from the drive.
  void deleteFromDrive(const std::string& make, const std::string& remove) {
    sh(make);
    sh("for i in $(seq 300); do "
       "  waiting=$(find . -path './Recently Deleted' -prune -o -type f -print | while read f; do "
       "    [ \"$(getfattr --only-values -n user.com.orvane.drive.stored \"$f\" 2>/dev/null)\" "
       "= yes ] || echo \"$f\"; done); "
       "  [ -z \"$waiting\" ] && exit 0; sleep 0.1; done; exit 1");
    sh(remove);
  }

  fs::path trash;
  ProcMountTable mounts;
};

TEST_F(RecentlyDeletedMountTest, EmptiesEverythingWhenEachRemovalWorks) {
  deleteFromDrive("mkdir -p A/B && echo one > A/B/f && echo two > g && echo three > .hidden",
                  "rm -r A g .hidden");
  ASSERT_FALSE(namesIn(trash).empty());
  drive::FileSystem& files = drive::FileSystem::standard();
  EXPECT_EQ(emptyRecentlyDeleted(drive->mountPoint(), mounts, files), std::nullopt);
  EXPECT_TRUE(namesIn(trash).empty());
  // An empty folder empties to none again.
  EXPECT_EQ(emptyRecentlyDeleted(drive->mountPoint(), mounts, files), std::nullopt);
}

TEST_F(RecentlyDeletedMountTest, OneFailedRemovalIsReportedAndTheRestGoes) {
  deleteFromDrive("echo a > a.txt && echo b > b.txt", "rm a.txt b.txt");
  testing_support::RecordingFileSystem files;
  // The first file removal fails as the volume might refuse it.
  files.failNext("remove ", EIO);
  EXPECT_EQ(emptyRecentlyDeleted(drive->mountPoint(), mounts, files),
            std::optional<std::string>(kEmptyFailure));
  std::size_t left = 0;
  for (const auto& entry : fs::recursive_directory_iterator(trash))
    if (entry.is_regular_file()) ++left;
  EXPECT_EQ(left, 1u);
}

TEST_F(RecentlyDeletedMountTest, ALinkIsRemovedAndItsTargetKept) {
  // A link to a folder at the top of Recently Deleted, and one to a file inside a folder there.
  sh("mkdir -p Keep L && echo precious > Keep/target.txt && "
     "ln -s ../Keep 'Recently Deleted/linkdir' && ln -s ../Keep/target.txt L/linkfile && "
     "mv L 'Recently Deleted/'");
  ASSERT_EQ(sh("find 'Recently Deleted' -type l | wc -l"), "2\n");
  drive::FileSystem& files = drive::FileSystem::standard();
  EXPECT_EQ(emptyRecentlyDeleted(drive->mountPoint(), mounts, files), std::nullopt);
  EXPECT_TRUE(namesIn(trash).empty());
  std::ifstream in(fs::path(drive->mountPoint()) / "Keep/target.txt");
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "precious");
}

TEST_F(RecentlyDeletedMountTest, UnmountedDriveRemovesNothing) {
  ASSERT_TRUE(drive->unmount());
  // What lies in the folder now is the user's own, not the drive's.
  writeFile(fs::path(drive->mountPoint()) / "Recently Deleted" / "mine.txt", 4);
  drive::FileSystem& files = drive::FileSystem::standard();
  EXPECT_EQ(emptyRecentlyDeleted(drive->mountPoint(), mounts, files),
            std::optional<std::string>(kEmptyFailure));
  EXPECT_TRUE(fs::exists(fs::path(drive->mountPoint()) / "Recently Deleted" / "mine.txt"));
  fs::remove_all(fs::path(drive->mountPoint()) / "Recently Deleted");
}

TEST_F(RecentlyDeletedMountTest, UnlistableFolderGivesTheFailureText) {
  deleteFromDrive("echo a > a.txt", "rm a.txt");
  testing_support::RecordingFileSystem files;
  files.failNext("list ", EIO);
  EXPECT_EQ(emptyRecentlyDeleted(drive->mountPoint(), mounts, files),
            std::optional<std::string>(kEmptyFailure));
  EXPECT_FALSE(namesIn(trash).empty());
}

TEST_F(RecentlyDeletedMountTest, LargestFolderOnTheMount) {
  sh("mkdir -p Small Big/deep/er .Hidden && head -c 100 /dev/zero > Small/a && "
     "head -c 300 /dev/zero > Big/deep/er/b && head -c 5000 /dev/zero > .Hidden/c && "
     "head -c 9000 /dev/zero > top.bin && ln -s Big BigLink && "
     "head -c 7000 /dev/zero > gone && rm gone");
  auto folder = largestFolder(drive->mountPoint(), drive::FileSystem::standard());
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->name, "Big");
  EXPECT_EQ(folder->bytes, 300u);
}

// The walk's bound on a plain folder: exactly the limit is measured, one more gives none.
TEST(LargestFolder, BoundOfEntriesCountedAcrossFolders) {
  testing_support::TempDir root;
  const fs::path base(root.path());
  writeFile(base / "A" / "only", 10);        // 1 entry
  writeFile(base / "B" / "sub" / "f1", 20);  // 3 entries: sub, f1, f2
  writeFile(base / "B" / "sub" / "f2", 20);
  drive::FileSystem& files = drive::FileSystem::standard();
  auto best = largestFolder(base, files, 4);
  ASSERT_TRUE(best);
  EXPECT_EQ(best->name, "B");
  EXPECT_EQ(best->bytes, 40u);
  EXPECT_FALSE(largestFolder(base, files, 3));
}

TEST(LargestFolder, TiesEmptyFoldersAndUnreadableRoot) {
  testing_support::TempDir root;
  const fs::path base(root.path());
  drive::FileSystem& files = drive::FileSystem::standard();
  fs::create_directories(base / "Empty" / "inner");
  EXPECT_FALSE(largestFolder(base, files));
  writeFile(base / "Recently Deleted" / "huge", 1000);
  EXPECT_FALSE(largestFolder(base, files));
  writeFile(base / "First" / "x", 50);
  writeFile(base / "Second" / "x", 50);
  const auto best = largestFolder(base, files);
  ASSERT_TRUE(best);
  // Equal totals keep the folder listed first.
  const std::vector<std::string> order = [&] {
    std::vector<std::string> names;
    drive::UniqueFd fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY));
    for (const auto& name : files.list(fd.get()))
      if (name == "First" || name == "Second") names.push_back(name);
    return names;
  }();
  EXPECT_EQ(best->name, order.front());
  EXPECT_FALSE(largestFolder(base / "missing", files));
}

// 50,000 entries below the folders are measured; 50,001 give none. On the mount, as the panel
// measures it.
TEST_F(RecentlyDeletedMountTest, LargestFolderAtItsDefaultBound) {
  sh("mkdir -p Many Other && head -c 10 /dev/zero > Many/data");
  // In steps, each well inside the script's time bound.
  for (int from = 1; from < 50000; from += 2500)
    sh("python3 -c \"import os\nfor i in range(" + std::to_string(from) + ", " +
       std::to_string(std::min(from + 2500, 50000)) +
       "): os.close(os.open('Many/%d' % i, os.O_CREAT | os.O_WRONLY, 0o644))\"");
  auto best = largestFolder(drive->mountPoint(), drive::FileSystem::standard());
  ASSERT_TRUE(best);
  EXPECT_EQ(best->name, "Many");
  EXPECT_EQ(best->bytes, 10u);
  sh("touch Other/one-more");
  EXPECT_FALSE(largestFolder(drive->mountPoint(), drive::FileSystem::standard()));
}

}  // namespace
}  // namespace brevanto::panel
