/*
 * Runs the disk map and free-up commands against a small home folder on the real file system and
 * compares the lines they print. The fixture writes the files, collects the output and supplies
 * scan options whose outside lookups are stubbed. The disk map test also fixes the volume figures,
 * so its totals are known in advance. The free-up test goes through the model, a real scan and a
 * real cleaner, then checks on disk what went and what stayed.
 */
#include <gtest/gtest.h>

#include "Brevanto/space/SpaceCommands.h"
#include "DriveCore/common/ByteCount.h"
#include "space/SpaceTestKit.h"
#include "support/TempDir.h"

using space_test::ageTree;
using space_test::exists;
using space_test::writeFile;

namespace {

struct CommandHome {
  testing_support::TempDir root;
  std::string home = root.file("home");
  std::string mount = home + "/Brevanto Drive";
  std::vector<std::string> lines;
  // The lambda holds the address of this fixture, so a copied or moved fixture would print into
  // the wrong object.
  brevanto::PrintLine print = [this](const std::string& line) { lines.push_back(line); };

  CommandHome() {
    writeFile(home + "/Documents/report.odt", std::string(1'500'000, 'r'));
    writeFile(home + "/code/site/package.json", "{}");
    writeFile(home + "/code/site/node_modules/lib/index.js", std::string(40'000, 'n'));
    // This has to follow the writes above, since writing a file would set its times back to now
    // and the project would no longer look idle.
    ageTree(home + "/code/site", 45);
    writeFile(home + "/.cache/Homebrew/wget.tar.gz", std::string(20'000, 'h'));
    writeFile(home + "/Brevanto Drive/in-the-drive", std::string(3'000'000, 'd'));
  }
  drive::SpaceScanOptions scan() const {
    auto options = brevanto::spaceScanOptionsFor(home, mount);
    // Both lookups answer nothing, so the result does not depend on the tools installed or the
    // files opened on the machine running the test.
    options.runTool = [](const std::string&, const std::vector<std::string>&) { return std::nullopt; };
    options.lastOpened = [](const std::string&) { return std::nullopt; };
    return options;
  }
};

TEST(DiskMapCommand, PrintsProgressCategoriesPartsAndSuggestions) {
  CommandHome fixture;
  auto options = brevanto::diskMapOptionsFor(fixture.home, fixture.mount);
  // With these lists emptied, the folders they name on the test machine add nothing to the
  // figures.
  options.applications.clear();
  options.toolRoots.clear();
  options.sharedRoots.clear();
  options.spaceScan = fixture.scan();
  options.volume = [] {
    // Of 500 GB, 200 GB are free, which gives the 300 GB used expected below. The 2 GB appear as
    // swap files and the last 10 GB as the administrator's reserve.
    return drive::VolumeFigures{500'000'000'000, 200'000'000'000, 0, 0, 2'000'000'000,
                                290'000'000'000, 10'000'000'000};
  };
  brevanto::runDiskMap(options, fixture.print);
  const auto& lines = fixture.lines;
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[0], "  \u2026 Measuring your folders");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "  \u2026 Looking in code"), lines.end());
  const auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("disk ", 0) == 0; });
  ASSERT_NE(first, lines.end());
  // Only the part before " in " is compared, so whatever follows it on the line may vary between
  // runs.
  EXPECT_EQ(first->substr(0, first->find(" in ")),
            "disk 500.0 GB used 300.0 GB free 200.0 GB purgeable 0.0 GB full access true");
  // Everything not measured (the swap file among it) and the blocks kept for the
  // administrator are system data.
  EXPECT_EQ(
      *(first + 1),
      "systemData: 300.0 GB \u00B7 Caches, app data, swap: what each is \u00B7 can free 0.0 GB");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "    2.0 GB  Swap files"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "    10.0 GB  Reserved for the administrator"),
            lines.end());
  // The 40,000 bytes of the project round to 0.0 GB, so the item count and the note are what prove
  // that it was found.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "    0.0 GB  nodeModules (rebuild, 1 items) \u00B7 1 idle project"),
            lines.end());
  // The drive's own folder is not measured: documents hold the report alone.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "documents: 0.0 GB \u00B7 Desktop, Documents and the rest of your folders \u00B7 can free 0.0 GB"),
            lines.end());
  EXPECT_EQ(lines.back(), "sum of categories 300.0 GB vs used 300.0 GB");
}

// The command drives the app's free-up model over a real disk map and cleaner, its background
// work handed back through the command's own loop.
TEST(FreeUpCommand, FreesOnlyTheNamedKindsThroughTheModelAndSaysWhatItFreed) {
  CommandHome fixture;
  // Each call builds a new loop and model, so only the files on disk, the journal file and the
  // collected lines carry over. The loop is declared before the model and therefore outlives it.
  auto run = [&](const std::string& kinds) {
    brevanto::CommandLoop loop;
    brevanto::SpaceModel::Ports ports;
    // The loop has to fill in its ports before they are moved into the model below.
    loop.wire(ports);
    ports.now = [] { return std::chrono::system_clock::now(); };
    ports.scanDisk = [&](const drive::ProgressText& progress) {
      auto options = brevanto::diskMapOptionsFor(fixture.home, fixture.mount);
      options.applications.clear();
      options.toolRoots.clear();
      options.sharedRoots.clear();
      options.spaceScan = fixture.scan();
      return drive::DiskMapper(options).scan(progress);
    };
    ports.makeCleaner = [&](const std::string& drive) {
      return brevanto::makeSpaceCleaning(
          drive::SpaceCleanOptions::make(fixture.home, drive, fixture.root.file("moves.json")));
    };
    ports.mountPoint = [&] { return fixture.mount; };
    // Removing a rebuildable folder does not need the drive, so the run below succeeds although it
    // is not mounted.
    ports.mounted = [] { return false; };
    brevanto::SpaceModel model(std::move(ports));
    const bool freed =
        brevanto::runFreeUp(kinds, model, [&] { loop.pump(std::chrono::milliseconds(200)); }, fixture.print);
    loop.join();
    return freed;
  };
  // One name that is not accepted refuses the whole list, even though derivedData alone would be
  // allowed.
  EXPECT_FALSE(run("derivedData,caches"));
  EXPECT_EQ(fixture.lines, std::vector<std::string>{
                               "--free-up takes only: derivedData, nodeModules, packageCaches, deviceSupport, homebrew"});
  fixture.lines.clear();

  // The empty names left by the trailing commas are skipped. The 40,000 bytes written are reported
  // as 41 KB, which fits ten blocks of 4,096 bytes, 40,960 in all, rather than the length of the
  // file.
  EXPECT_TRUE(run("nodeModules,,"));
  EXPECT_EQ(fixture.lines, (std::vector<std::string>{"  41 KB  " + fixture.home + "/code/site/node_modules",
                                                     "freeing 41 KB", "freed 41 KB, 0 not freed"}));
  EXPECT_FALSE(exists(fixture.home + "/code/site/node_modules"));
  // The Homebrew cache is also something the command can free, but its kind was not named.
  EXPECT_TRUE(exists(fixture.home + "/.cache/Homebrew/wget.tar.gz"));
  // Nothing of that kind is left: nothing is ticked, nothing freed.
  fixture.lines.clear();
  // A run that finds nothing to free still counts as a success.
  EXPECT_TRUE(run("nodeModules"));
  EXPECT_EQ(fixture.lines, (std::vector<std::string>{"freeing " + drive::byteCountText(0),
                                                     "freed " + drive::byteCountText(0) + ", 0 not freed"}));
}

}  // namespace
