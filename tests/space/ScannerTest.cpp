/*
 * Runs SpaceScanner over a made-up home that has something for each of its finders, and checks
 * which groups come out, in which order and with which sizes and names. The fixture plants and
 * ages the files, and its options lower the size limits and replace the tool runner, so that
 * kilobytes are enough and no real program is started. One test passes the offered items on to
 * SpaceCleaner, another looks at the raw finds of the home walk before groups are made from them.
 * The rest cover size texts, stopping, and an empty home.
 */
#include <gtest/gtest.h>

#include "DriveCore/space/SpaceCleaner.h"
#include "DriveCore/space/SpaceScanner.h"
#include "space/SpaceTestKit.h"
#include "support/TempDir.h"

using drive::SpaceCleaner;
using drive::SpaceGroup;
using drive::SpaceScanner;
using space_test::age;
using space_test::ageTree;
using space_test::writeFile;

namespace {

// Counts in KiB, the unit that the limits in options() are multiples of as well.
std::string kilobytes(int count) { return std::string(static_cast<std::size_t>(count) * 1024, 'x'); }

// A home with something for every finder that knows a place on this system.
struct FixtureHome {
  testing_support::TempDir root;
  std::string home = root.file("home");
  std::vector<std::vector<std::string>> toolCalls;

  FixtureHome() {
    // Projects: one idle for 45 days (its node_modules only), one for 200 days (both).
    writeFile(home + "/code/web/package.json", "{}");
    // 40 KiB, more than either node_modules folder of the old project, which puts it first in its
    // group.
    writeFile(home + "/code/web/node_modules/left-pad/index.js", kilobytes(40));
    writeFile(home + "/code/old/Makefile", kilobytes(80));
    // With the Makefile this gives the old project 160 KiB of its own, above the 100 KiB that the
    // options ask for.
    writeFile(home + "/code/old/src/main.c", kilobytes(80));
    writeFile(home + "/code/old/node_modules/x/y.js", kilobytes(20));
    // A second node_modules deeper in the same project. It becomes an item of its own, but the
    // count of idle projects stays at 2.
    writeFile(home + "/code/old/packages/a/node_modules/z/z.js", kilobytes(20));
    ageTree(home + "/code/web", 45);
    ageTree(home + "/code/old", 200);
    // Large old things (thresholds are small in the options below).
    writeFile(home + "/Documents/film.mkv", kilobytes(300));
    age(home + "/Documents/film.mkv", 120);
    // Two files of 600 KiB bring the folder to 1200 KiB, over the limit of 1000. Each is also over
    // the file limit, but inside an offered folder they must not appear a second time as large
    // files.
    writeFile(home + "/Documents/archive/2019/a.bin", kilobytes(600));
    writeFile(home + "/Documents/archive/2019/b.bin", kilobytes(600));
    ageTree(home + "/Documents/archive", 120);
    // A virtual machine and a video library found by the walk.
    writeFile(home + "/VMs/Debian.UTM/disk.img", kilobytes(100));
    ageTree(home + "/VMs/Debian.UTM", 90);
    writeFile(home + "/Videos/Holiday.fcpbundle/media", kilobytes(100));
    ageTree(home + "/Videos/Holiday.fcpbundle", 120);
    // Fixed places.
    writeFile(home + "/.npm/_cacache/index", kilobytes(12));
    writeFile(home + "/.cache/pip/http/a", kilobytes(16));
    writeFile(home + "/.cache/Homebrew/downloads/wget.tar.gz", kilobytes(24));
    // An emulator is a folder plus the .ini file beside it. The folder becomes the item and the
    // .ini its extra path, so that both are removed together.
    writeFile(home + "/.android/avd/Pixel_7_API_34.avd/userdata.img", kilobytes(64));
    writeFile(home + "/.android/avd/Pixel_7_API_34.ini", "path=...");
    ageTree(home + "/.android/avd", 70);
    // The model sizes of 128, 48 and 32 KiB are all different, which makes the order of that group
    // certain.
    writeFile(home + "/.ollama/models/blobs/sha256-1", kilobytes(128));
    ageTree(home + "/.ollama/models", 40);
    writeFile(home + "/.cache/huggingface/hub/models--org--name/blobs/1", kilobytes(32));
    ageTree(home + "/.cache/huggingface/hub/models--org--name", 40);
    writeFile(home + "/.lmstudio/models/vendor/model-7b/model.gguf", kilobytes(48));
    ageTree(home + "/.lmstudio/models/vendor/model-7b", 40);
  }

  // The returned options hold a lambda that captures this fixture, so the fixture must outlive
  // them and must not be moved.
  drive::SpaceScanOptions options() {
    drive::SpaceScanOptions options;
    options.home = home;
    options.largeFileBytes = 200 * 1024;
    options.largeFolderBytes = 1000 * 1024;
    options.projectMinimumBytes = 100 * 1024;
    // No record of when something was last opened, so idleness has to come from the file times
    // that the fixture sets.
    options.lastOpened = [](const std::string&) { return std::nullopt; };
    // Stands in for running programs. A value, even an empty one, means that the tool ran; nullopt
    // means that it gave no answer.
    options.runTool = [this](const std::string& tool, const std::vector<std::string>& arguments)
        -> std::optional<std::string> {
      std::vector<std::string> call{tool};
      call.insert(call.end(), arguments.begin(), arguments.end());
      toolCalls.push_back(call);
      // The size check comes first, since a docker call without arguments would make arguments[0]
      // invalid. The answer is one JSON object per line, the first with nothing to reclaim.
      if (tool == "docker" && arguments.size() > 1 && arguments[0] == "system")
        return std::string(R"j({"Type":"Images","Reclaimable":"0B (0%)"})j") + "\n" +
               R"j({"Type":"Images","Reclaimable":"1.5GB (30%)"})j" + "\n";
      // Other docker calls succeed without output, which also lets the cleaner run a docker item's
      // command and count it as done.
      if (tool == "docker") return std::string();
      return std::nullopt;
    };
    return options;
  }
};

std::vector<std::string> idsOf(const drive::SpaceReport& report) {
  std::vector<std::string> ids;
  for (const SpaceGroup& group : report.groups) ids.push_back(group.id);
  return ids;
}

// Throws for an unknown id, so a missing group ends the test with its name in the message. The
// reference points into the report, which has to stay alive.
const SpaceGroup& groupOf(const drive::SpaceReport& report, const std::string& id) {
  for (const SpaceGroup& group : report.groups)
    if (group.id == id) return group;
  throw std::runtime_error("no group " + id);
}

TEST(SpaceScan, FindsEveryKnownPlaceInTheFixedOrder) {
  FixtureHome fixture;
  std::vector<std::string> progress;
  // Guards the list in case the scanner reports progress from more than one thread. Just the first
  // message is compared afterwards.
  std::mutex progressLock;
  const auto report = SpaceScanner(fixture.options()).scan([&](const std::string& text) {
    std::lock_guard<std::mutex> held(progressLock);
    progress.push_back(text);
  });
  EXPECT_EQ(idsOf(report), (std::vector<std::string>{"emulators", "docker", "nodeModules", "packageCaches",
                                                     "homebrew", "largeFolders", "largeFiles", "finalCut",
                                                     "machines", "models", "oldProjects"}));
  EXPECT_EQ(progress.front(), "Looking through your folders");

  const auto& node = groupOf(report, "nodeModules");
  // One folder from the web project and two from the old one, hence 3 items in 2 projects.
  ASSERT_EQ(node.items.size(), 3u);
  EXPECT_EQ(node.note, "2 idle projects");
  EXPECT_EQ(node.items[0].path, fixture.home + "/code/web/node_modules");  // largest first
  const auto& old = groupOf(report, "oldProjects");
  ASSERT_EQ(old.items.size(), 1u);
  EXPECT_EQ(old.items[0].path, fixture.home + "/code/old");
  // 80 + 80 KiB. The two node_modules of 20 KiB are offered in their own group, so counting them
  // here would promise the same 40 KiB twice.
  EXPECT_EQ(old.items[0].bytes, 160u * 1024);  // node_modules left out
  EXPECT_EQ(old.note, "1 folder, idle for 6 months");

  // The old folder above an old large folder takes its place.
  EXPECT_EQ(groupOf(report, "largeFolders").items.at(0).path, fixture.home + "/Documents/archive");
  EXPECT_EQ(groupOf(report, "largeFolders").note, "1 not changed in 90 days");
  const auto& files = groupOf(report, "largeFiles");
  ASSERT_EQ(files.items.size(), 1u);
  EXPECT_EQ(files.items[0].path, fixture.home + "/Documents/film.mkv");

  const auto& docker = groupOf(report, "docker");
  // Docker's units are decimal: 1.5GB is 1,500,000,000 bytes, not 1.5 GiB.
  EXPECT_EQ(docker.items.at(0).bytes, 1'500'000'000u);
  const auto& emulator = groupOf(report, "emulators").items.at(0);
  // The folder name Pixel_7_API_34.avd without its ending and with spaces for the underscores.
  EXPECT_EQ(emulator.name, "Pixel 7 API 34");
  EXPECT_EQ(emulator.extraPaths, std::vector<std::string>{fixture.home + "/.android/avd/Pixel_7_API_34.ini"});
  std::vector<std::string> models;
  for (const auto& item : groupOf(report, "models").items) models.push_back(item.name);
  // Largest first. The last name comes from the cache folder models--org--name, whose prefix is
  // dropped and whose double dash becomes a slash.
  EXPECT_EQ(models, (std::vector<std::string>{"Ollama models", "vendor/model-7b", "org/name"}));
  EXPECT_EQ(groupOf(report, "machines").items.at(0).name, "Debian");
  EXPECT_EQ(groupOf(report, "finalCut").items.at(0).name, "Holiday");
}

// What a finder offers, the cleaner accepts: every item passes the common checks and its
// group's rule (or, for a command, runs it).
TEST(SpaceScan, EveryOfferedItemPassesTheCleanersChecks) {
  FixtureHome fixture;
  auto options = fixture.options();
  const auto report = SpaceScanner(options).scan();
  auto cleanOptions = drive::SpaceCleanOptions::make(fixture.home, fixture.root.file("drive"),
                                                     fixture.root.file("moves.json"));
  cleanOptions.runTool = options.runTool;
  SpaceCleaner cleaner(cleanOptions);
  std::size_t checked = 0;
  for (const SpaceGroup& group : report.groups) {
    for (const auto& item : group.items) {
      if (item.command) {
        // An item with a command has no path to check. Running it has to report the number of
        // bytes that the finder promised.
        EXPECT_EQ(cleaner.remove(item, group.id), item.bytes) << group.id;
      } else {
        const auto components = cleaner.checkPath(item.path);
        // Groups meant for offloading are moved instead of deleted, so they pass checkPath but
        // need no deletion rule that fits them.
        EXPECT_TRUE(cleaner.fits(components, group.id) || SpaceCleaner::offloadGroups().count(group.id))
            << group.id << " " << item.path;
        for (const auto& extra : item.extraPaths.value_or(std::vector<std::string>{}))
          EXPECT_TRUE(cleaner.fits(cleaner.checkPath(extra), group.id)) << extra;
      }
      ++checked;
    }
  }
  // Shows that the loops had work to do. There are 11 groups: node_modules and models with 3 items
  // each, the other nine with at least 1, which gives 15.
  EXPECT_GE(checked, 15u);
}

TEST(SpaceScan, TheWalkLeavesOutWhatItMustNotOffer) {
  FixtureHome fixture;
  const std::string home = fixture.home;
  // A hidden folder makes its folder and those above it incomplete; an excluded one too.
  writeFile(home + "/Media/raw/.thumbs/a", kilobytes(1));
  // 1200 KiB would make raw a large folder, but its hidden .thumbs means that the walk did not see
  // all of it. The folder is therefore not offered, while this file still is.
  writeFile(home + "/Media/raw/b.bin", kilobytes(1200));
  ageTree(home + "/Media", 120);
  writeFile(home + "/Mount/big/c.bin", kilobytes(1200));
  ageTree(home + "/Mount", 120);
  // Depth 1 is never a large folder; a recent large file is not offered.
  writeFile(home + "/Top/d.bin", kilobytes(1200));
  ageTree(home + "/Top", 120);
  writeFile(home + "/Documents/new.mkv", kilobytes(300));
  // The home folder itself is no project, even with a marker.
  writeFile(home + "/Makefile", "all:");
  auto options = fixture.options();
  // Written with a dot and a final slash, so it matches only if the scanner normalises the path
  // first.
  options.excluded = {home + "/Mount/./big/"};
  // Calls the walk alone, without a progress callback, so the lists below are its direct finds.
  const auto finds = SpaceScanner(options).walkHome(nullptr);
  std::vector<std::string> folders;
  for (const auto& item : finds.largeFolders) folders.push_back(item.path);
  EXPECT_EQ(folders, std::vector<std::string>{home + "/Documents/archive"});
  std::vector<std::string> files;
  for (const auto& item : finds.largeFiles) files.push_back(item.path);
  // c.bin is missing because its folder is excluded, new.mkv because it is recent, and the two
  // files in archive because the folder above covers them.
  EXPECT_EQ(files, (std::vector<std::string>{home + "/Documents/film.mkv", home + "/Media/raw/b.bin",
                                             home + "/Top/d.bin"}));
  // The web project is listed although it has just two bytes of its own, so the size limit for
  // projects is applied after the walk.
  EXPECT_EQ(finds.projects, (std::vector<std::string>{home + "/code/old", home + "/code/web"}));
}

TEST(SpaceScan, ReadsDockersReclaimableSizes) {
  // A number directly followed by a decimal unit, with anything after a space ignored. Zero is a
  // valid size and differs from nullopt, which stands for text that cannot be read: a binary unit,
  // a missing number, or a letter in front.
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"1.5GB (30%)", 1'500'000'000u}, {"12.3kB", 12'300u}, {"0B", 0u}, {"2TB", 2'000'000'000'000u},
      {"1.5GiB", std::nullopt},        {"GB", std::nullopt}, {"x1MB", std::nullopt}};
  for (const auto& [text, bytes] : cases) EXPECT_EQ(SpaceScanner::reclaimableBytes(text), bytes) << text;
}

TEST(SpaceScan, AScanAskedToStopThrowsInsteadOfReporting) {
  testing_support::TempDir root;
  auto options = drive::SpaceScanOptions();
  options.home = root.path();
  // Keeps the scan from starting real tools on the machine that runs the test.
  options.runTool = [](const std::string&, const std::vector<std::string>&) { return std::nullopt; };
  // Says stop at the first ask, so the exception has to come even though there is nothing to find
  // in this home.
  options.stopped = [] { return true; };
  EXPECT_THROW(SpaceScanner(options).scan(), drive::ScanStop);
}

TEST(SpaceScan, AHomeWithNothingToOfferGivesNoGroups) {
  testing_support::TempDir root;
  auto options = drive::SpaceScanOptions();
  options.home = root.path();
  options.runTool = [](const std::string&, const std::vector<std::string>&) { return std::nullopt; };
  // Taken before the scan starts, so the report's own time can be equal or later but never
  // earlier.
  const auto before = std::chrono::system_clock::now();
  const auto report = SpaceScanner(options).scan();
  EXPECT_TRUE(report.groups.empty());
  EXPECT_GE(report.scannedAt, before);
  EXPECT_GE(report.seconds, 0.0);
}

}  // namespace
