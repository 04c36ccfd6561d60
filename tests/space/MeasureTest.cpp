/*
 * Tests the low-level helpers that the space finders and the cleaner rest on: measuring a tree,
 * telling a real folder from a link, taking a census, deleting for good, and reading the drive's
 * stored mark. They are static, so a test just prepares files in a temporary folder and calls
 * them, with no scan around it. Two ways of counting must be kept apart: measure adds up allocated
 * blocks, census adds up file lengths. The helpers share one rule that is tested throughout: a
 * symbolic link is never taken for what it points to.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/xattr.h>

#include "DriveCore/space/SpaceCleaner.h"
#include "DriveCore/space/SpaceScanner.h"
#include "space/SpaceTestKit.h"
#include "support/TempDir.h"

using drive::SpaceCleaner;
using drive::SpaceScanner;
using space_test::exists;
using space_test::writeFile;

namespace {

// The size is in bytes, not in blocks: blocksOf(10) is a text of ten characters.
std::string blocksOf(std::size_t size) { return std::string(size, 'x'); }

TEST(Measure, CountsAllocatedBlocksOfRegularFilesAndNeverFollowsALink) {
  testing_support::TempDir root;
  writeFile(root.file("file"), blocksOf(4096));
  writeFile(root.file("big/a"), blocksOf(10000));
  ::symlink(root.file("big").c_str(), root.file("link").c_str());

  const auto file = SpaceScanner::measure(root.file("file"));
  EXPECT_EQ(file.bytes, 4096u);
  EXPECT_EQ(file.files, 1);
  EXPECT_TRUE(file.changed && file.read);

  // Here the link is the starting point itself, and even then the folder behind it is not entered.
  const auto link = SpaceScanner::measure(root.file("link"));
  EXPECT_EQ(link.bytes, 0u);
  EXPECT_EQ(link.files, 0);

  // A path that does not exist is no error: it measures as zero, and no time is set, so callers
  // have to expect empty times.
  const auto missing = SpaceScanner::measure(root.file("missing"));
  EXPECT_EQ(missing.bytes, 0u);
  EXPECT_FALSE(missing.changed || missing.read || missing.newest());

  // The link inside the tree adds nothing; 10,000 bytes take three 4 KiB blocks.
  const auto all = SpaceScanner::measure(root.path());
  EXPECT_EQ(all.files, 2);
  EXPECT_EQ(all.bytes, 4096u + 12288u);
}

TEST(Measure, SkipsFoldersOfTheNamesGivenAtAnyDepthButNeverFiles) {
  testing_support::TempDir root;
  writeFile(root.file("p/node_modules/x/a"), "1");
  writeFile(root.file("p/src/node_modules/b"), "1");
  writeFile(root.file("p/src/node_modules.txt"), "1");
  writeFile(root.file("p/lib/node_modules"), "1");  // a file of that name
  writeFile(root.file("p/.hidden/c"), "1");
  // Of the five files, the two inside folders called node_modules drop out. The text file, the
  // plain file of exactly that name and the one in the hidden folder stay, which makes 3.
  EXPECT_EQ(SpaceScanner::measure(root.file("p"), {"node_modules"}).files, 3);
  EXPECT_EQ(SpaceScanner::measure(root.file("p")).files, 5);
}

TEST(Measure, CountsAHardLinkOncePerPathAndSparseFilesByTheirBlocks) {
  testing_support::TempDir root;
  writeFile(root.file("t/a"), blocksOf(8192));
  ::link(root.file("t/a").c_str(), root.file("t/b").c_str());
  const int fd = ::open(root.file("t/sparse").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_EQ(::ftruncate(fd, 1 << 30), 0);
  ::close(fd);
  const auto measure = SpaceScanner::measure(root.file("t"));
  EXPECT_EQ(measure.files, 3);
  // 8192 bytes under two names are counted twice, 16,384 in all, and the sparse file adds no
  // block. The sums that DiskMapper reports differ on this point: there a second name adds
  // nothing.
  EXPECT_EQ(measure.bytes, 2u * 8192u);
}

TEST(Measure, RealFolderIsAFolderThatIsNoLink) {
  testing_support::TempDir root;
  writeFile(root.file("d/f"), "1");
  ::symlink(root.file("d").c_str(), root.file("l").c_str());
  EXPECT_TRUE(SpaceScanner::isRealFolder(root.file("d")));
  // A link to a folder, a plain file and a missing path all answer false, so callers need no
  // separate test for existence.
  for (const char* name : {"l", "d/f", "missing"}) EXPECT_FALSE(SpaceScanner::isRealFolder(root.file(name))) << name;
}

TEST(Census, CountsLengthsAndTheFilesTheDriveKeepsOnlyHere) {
  testing_support::TempDir root;
  for (const char* name : {".DS_Store", ".metadata_never_index", "._photo", "photo"})
    writeFile(root.file(std::string("f/") + name), blocksOf(10));
  const auto census = SpaceCleaner::census(root.file("f"));
  // One of the four files is not counted at all. The other three give 3 * 10 bytes by length,
  // where measure would count whole blocks, and two of them are of the kind kept only here.
  EXPECT_EQ(census.files, 3);
  EXPECT_EQ(census.bytes, 30u);
  EXPECT_EQ(census.kept, 2);

  ::symlink(root.file("f").c_str(), root.file("link").c_str());
  // A census that starts at a link finds nothing, although the folder behind it has files.
  const auto link = SpaceCleaner::census(root.file("link"));
  EXPECT_EQ(link.files, 0);
  EXPECT_EQ(link.bytes, 0u);
}

TEST(Census, ReadsTheFolderAtDepth255ButNoDeeper) {
  testing_support::TempDir root;
  std::string path = root.file("0");
  std::string at255;
  // Builds the chain 0/d/d/... and remembers the folder at depth 255 on the way, while path ends
  // one level below it. A file is then put in each, so that the two sides of the limit are tested
  // together.
  for (int depth = 1; depth <= 256; ++depth) {
    path += "/d";
    if (depth == 255) at255 = path;
  }
  std::filesystem::create_directories(path);
  writeFile(at255 + "/seen", "12345");
  writeFile(path + "/unseen", "1");
  const auto census = SpaceCleaner::census(root.file("0"));
  // The five bytes of "seen" are counted. The folder at depth 256 is skipped without an error, so
  // a census of a deeper tree is silently smaller than the tree.
  EXPECT_EQ(census.files, 1);
  EXPECT_EQ(census.bytes, 5u);
}

TEST(RemoveForGood, RemovesTheItemThroughTheTrashFolderAndLeavesWhatALinkPointsTo) {
  testing_support::TempDir root;
  const std::string drive = root.file("drive");
  writeFile(drive + "/From/item/a", "1");
  writeFile(drive + "/From/item/deep/b", "2");
  writeFile(root.file("outside/keep"), "3");
  ::symlink(root.file("outside").c_str(), (drive + "/From/item/deep/link").c_str());
  ::chmod((drive + "/From/item/deep").c_str(), 0555);  // unwritable to others; root still removes

  // The second argument is the root of the drive, whose "Recently Deleted" folder the item passes
  // through on its way out.
  SpaceCleaner::removeForGood(drive + "/From/item", drive);
  EXPECT_FALSE(exists(drive + "/From/item"));
  EXPECT_TRUE(exists(root.file("outside/keep")));
  // is_empty throws when the folder is missing, so this also shows that it exists, besides showing
  // that nothing was left in it.
  EXPECT_TRUE(std::filesystem::is_empty(drive + "/Recently Deleted"));

  // A missing item reports nothing.
  SpaceCleaner::removeForGood(drive + "/From/missing", drive);
}

TEST(DriveSaysStored, OnlyTheExactAnswerYesOfThePathItselfCounts) {
  testing_support::TempDir root;
  const std::string name = "user.com.orvane.drive.stored";
  // The first text doubles as the file name. The last value is 20 characters long and begins with
  // "yes", so neither a comparison of the beginning nor a cut-off read may pass it.
  const std::pair<const char*, std::string> cases[] = {
      {"yes", "yes"}, {"caps", "YES"}, {"newline", "yes\n"}, {"no", "no"}, {"long", "yes-and-more-than-16"}};
  for (const auto& [file, value] : cases) {
    writeFile(root.file(file), "x");
    // The length is given explicitly, so the value is stored without a closing zero byte and "yes"
    // is exactly three bytes.
    ASSERT_EQ(::setxattr(root.file(file).c_str(), name.c_str(), value.data(), value.size(), 0), 0);
  }
  writeFile(root.file("none"), "x");
  ::symlink(root.file("yes").c_str(), root.file("link").c_str());
  EXPECT_TRUE(SpaceCleaner::driveSaysStored(root.file("yes")));
  // "link" points to the file that does say yes, yet its own path carries no such mark. A file
  // without the attribute and a missing path also answer false instead of failing.
  for (const char* file : {"caps", "newline", "no", "long", "none", "link", "missing"})
    EXPECT_FALSE(SpaceCleaner::driveSaysStored(root.file(file))) << file;
}

}  // namespace
