// Reflinked copies (cp --reflink, Debian's default on btrfs and XFS) share their blocks: the
// disk map counts those blocks once, and what it offers frees what it says.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cstdlib>
#include <random>
#include <set>

#include "DriveCore/platform/BlockSharing.h"
#include "DriveCore/space/DiskMapper.h"
#include "space/SpaceTestKit.h"
#include "support/OwnMounts.h"
#include "support/TempDir.h"

using drive::DiskCategory;
using drive::DiskMapper;

namespace {

constexpr std::uint64_t kMovie = 3u << 20;

bool run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string noise(std::size_t size) {
  std::mt19937_64 random(42);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// After a file goes, XFS and btrfs give its blocks back in the background: mounting the file
// system again is the sure way to see them given back.
std::uint64_t freeBytes(const std::string& point, const std::string& image,
                        const std::string& path) {
  EXPECT_EQ(::umount2(point.c_str(), 0), 0);
  EXPECT_TRUE(run("mount -o loop '" + image + "' '" + point + "'"));
  struct statvfs volume;
  ::statvfs(path.c_str(), &volume);
  return static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
}

bool near(std::uint64_t a, std::uint64_t b, std::uint64_t slack) {
  return (a > b ? a - b : b - a) <= slack;
}

// A file system of its own, mounted from an image in the test's folder inside a mount
// namespace of this process, so it goes with the process whatever happens.
struct LoopMount {
  std::string point;
  std::string image;
  bool mounted = false;
  std::string why;

  LoopMount(const testing_support::TempDir& root, const std::string& type, const char* size) {
    static const bool own = testing_support::enterOwnMountNamespace();
    if (!own) {
      why = "no mount namespace of its own here";
      return;
    }
    image = root.file(type + ".img");
    point = root.file(type);
    std::filesystem::create_directories(point);
    EXPECT_TRUE(run("truncate -s " + std::string(size) + " '" + image + "'"));
    // The tools come with scripts/install-deps.sh: their absence is a failure, not a skip.
    EXPECT_TRUE(run("mkfs." + type + " -q -f '" + image + "'")) << "mkfs." << type;
    mounted = run("mount -o loop '" + image + "' '" + point + "'");
    if (!mounted) why = "the kernel cannot loop-mount " + type + " here";
  }
  ~LoopMount() {
    if (mounted) ::umount2(point.c_str(), MNT_DETACH);
  }
};

TEST(DiskMapClones, ReflinkedCopiesCountOnceAndAreNotOfferedAsSpaceToGain) {
  for (const auto& [type, size] : {std::pair{"xfs", "320M"}, std::pair{"btrfs", "128M"}}) {
    SCOPED_TRACE(type);
    testing_support::TempDir root;
    LoopMount disk(root, type, size);
    if (!disk.mounted) GTEST_SKIP() << disk.why;
    const std::string home = disk.point + "/home";
    space_test::writeFile(home + "/Documents/movie.mkv", noise(kMovie));
    std::filesystem::create_directories(home + "/Desktop");
    std::filesystem::create_directories(home + "/Music");
    ASSERT_TRUE(run("cd '" + home +
                    "' && cp --reflink=always Documents/movie.mkv 'Documents/movie copy.mkv'"
                    " && cp --reflink=always Documents/movie.mkv Desktop/movie.mkv"
                    " && cp --reflink=never Documents/movie.mkv Music/movie.mkv && sync -f ."));

    auto options = drive::DiskMapOptions::forHome(home);
    options.applications.clear();
    options.toolRoots.clear();
    options.sharedRoots.clear();
    options.volume = [] { return std::nullopt; };
    options.lastOpened = nullptr;
    const auto report = DiskMapper(options).scan();
    // Four names, two copies of the blocks: du would say four.
    ASSERT_TRUE(report.usage(DiskCategory::documents));
    EXPECT_TRUE(near(report.usage(DiskCategory::documents)->bytes, 2 * kMovie, 64 * 1024))
        << report.usage(DiskCategory::documents)->bytes;
    // Only the copy with blocks of its own is a duplicate to free.
    std::vector<std::pair<std::string, std::uint64_t>> offered;
    for (const auto& group : report.groups)
      if (group.id == "duplicates")
        for (const auto& item : group.items) offered.emplace_back(item.path, item.bytes);
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].first, home + "/Music/movie.mkv");
    EXPECT_TRUE(near(offered[0].second, kMovie, 64 * 1024));
    EXPECT_EQ(report.freeable(DiskCategory::documents), offered[0].second);
    // Nor is a copy's size shown where removing it frees nothing: the shared blocks are counted
    // on no single copy's entry, only the copy with blocks of its own holds them.
    const auto documents = *report.usage(DiskCategory::documents);
    for (const auto& entry : documents.entries)
      EXPECT_TRUE(entry.path == home + "/Music/movie.mkv" ? near(entry.bytes, kMovie, 64 * 1024)
                                                          : entry.bytes <= 64 * 1024)
          << entry.path << " " << entry.bytes;
    // What btrfs holds back is room for its metadata, not blocks kept for the administrator.
    const auto figures = DiskMapper::volumeNumbers(home);
    ASSERT_TRUE(figures);
    EXPECT_EQ(figures->reservedForMetadata, std::string(type) == "btrfs");
    auto withFigures = options;
    withFigures.volume = [home] { return DiskMapper::volumeNumbers(home); };
    std::set<std::string> parts;
    for (const auto& part : DiskMapper(withFigures).scan().systemParts) parts.insert(part.id);
    EXPECT_EQ(parts.count("reserved"), 0u);
    EXPECT_EQ(parts.count("metadata"), std::string(type) == "btrfs" ? 1u : 0u);
    // Measured for a clean-up group, a reflinked copy frees nothing.
    const auto desktop = drive::SpaceScanner::measure(home + "/Desktop");
    EXPECT_EQ(desktop.freed(), 0u);
    EXPECT_EQ(desktop.shared, desktop.bytes);

    // What was said is what removing gives back.
    const std::uint64_t before = freeBytes(disk.point, disk.image, home);
    std::filesystem::remove(home + "/Music/movie.mkv");
    const std::uint64_t afterOffered = freeBytes(disk.point, disk.image, home);
    EXPECT_TRUE(near(afterOffered - before, offered[0].second, 256 * 1024))
        << afterOffered - before;
    std::filesystem::remove(home + "/Desktop/movie.mkv");
    std::filesystem::remove(home + "/Documents/movie copy.mkv");
    EXPECT_LE(freeBytes(disk.point, disk.image, home) - afterOffered, 256u * 1024)
        << "the twins shared every block";
  }
}

// What a walk asks: a file system that shares no blocks is asked whether it can, and no file's
// extents are read; one that can is asked for the large files only.
struct CountingSharing : drive::BlockSharing {
  explicit CountingSharing(bool may) : may(may) {}
  bool mayShare(int) const override {
    ++asked;
    return may;
  }
  std::optional<std::vector<drive::FileExtent>> extents(int fd) const override {
    ++read;
    struct stat status;
    ::fstat(fd, &status);
    // Every large file claims the same blocks: the first counts them, the others nothing.
    return std::vector<drive::FileExtent>{
        {1 << 30, static_cast<std::uint64_t>(status.st_blocks) * 512, true}};
  }
  bool may;
  mutable int asked = 0, read = 0;
};

TEST(DiskMapClones, OnlyLargeFilesOfFileSystemsThatShareBlocksAreAskedWhatTheyShare) {
  testing_support::TempDir root;
  const std::string home = root.file("home");
  for (const char* name : {"a", "b", "c"})
    space_test::writeFile(home + "/Documents/" + name, std::string(2 << 20, 'x'));
  space_test::writeFile(home + "/Documents/small", std::string(64 * 1024, 's'));
  for (const bool may : {false, true}) {
    SCOPED_TRACE(may);
    CountingSharing sharing(may);
    auto options = drive::DiskMapOptions::forHome(home);
    options.applications.clear();
    options.toolRoots.clear();
    options.sharedRoots.clear();
    options.volume = [] { return std::nullopt; };
    options.lastOpened = nullptr;
    options.sharing = &sharing;
    const auto report = DiskMapper(options).scan();
    EXPECT_EQ(report.usage(DiskCategory::documents)->bytes,
              (may ? 2u << 20 : 6u << 20) + 64 * 1024);
    // The walk asks once for its device; the duplicate search once for each copy it weighs.
    EXPECT_EQ(sharing.asked, 1 + 2);
    // Three large files in the walk, then the two copies.
    EXPECT_EQ(sharing.read, may ? 3 + 2 : 0);
  }
}

TEST(ByteRanges, CountsOnlyWhatIsNotInYet) {
  drive::ByteRanges ranges;
  const std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> steps[] = {
      {100, 50, 50},  // new
      {100, 50, 0},   // the same again
      {120, 60, 30},  // overlaps the end: 150..180 is new
      {0, 100, 100},  // touches the start
      {50, 200, 70},  // covers all, 180..250 new
      {300, 10, 10},  // apart
      {0, 400, 140},  // the gaps 250..300 and 310..400
  };
  for (const auto& [start, length, fresh] : steps)
    EXPECT_EQ(ranges.add(start, length), fresh) << start << "+" << length;
}

}  // namespace
