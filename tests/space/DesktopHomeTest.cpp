#include <gtest/gtest.h>
#include <sys/mount.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <sstream>

#include "DriveCore/space/DiskMapper.h"
#include "DriveCore/space/SpaceCleaner.h"
#include "space/DesktopHome.h"
#include "support/OwnMounts.h"
#include "support/TempDir.h"

using drive::DiskCategory;
using drive::DiskMapper;
using drive::DiskReport;

namespace {

std::string commandOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t read; (read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      out.append(buffer, read);
    ::pclose(pipe);
  }
  return out;
}

// What du counts for the trees together, in bytes, without the folders' own blocks, which
// the disk map leaves to "Everything else".
std::uint64_t duBytes(const std::vector<std::string>& paths) {
  std::string du = "du -s -B1 -c", find = "find";
  for (const std::string& path : paths) {
    du += " '" + path + "'";
    find += " '" + path + "'";
  }
  std::istringstream lines(commandOutput(du));
  std::uint64_t total = 0;
  for (std::string line; std::getline(lines, line);)
    if (line.ends_with("total")) total = std::stoull(line);
  std::istringstream folders(commandOutput(find + " -type d -printf '%b\\n'"));
  for (std::uint64_t blocks; folders >> blocks;) total -= blocks * 512;
  return total;
}

struct DfFigures {
  std::uint64_t size = 0, used = 0, avail = 0;
};

DfFigures df(const std::string& path) {
  std::istringstream out(
      commandOutput("df -B1 --output=size,used,avail '" + path + "' | tail -n 1"));
  DfFigures figures;
  out >> figures.size >> figures.used >> figures.avail;
  return figures;
}

bool near(std::uint64_t a, std::uint64_t b) {
  const double larger = static_cast<double>(std::max(a, b));
  return larger == 0 || std::abs(static_cast<double>(a) - static_cast<double>(b)) <= larger * 0.01;
}

drive::DiskMapOptions desktopOptions(const space_test::DesktopHome& made) {
  auto options = drive::DiskMapOptions::forHome(made.home);
  options.applications = {made.opt};
  options.toolRoots.clear();
  options.sharedRoots.clear();
  options.crashFolders = {made.crash};
  options.desktopEntryFolders = {made.entries};
  options.isInstalled = [folders = options.desktopEntryFolders](const std::string& id) {
    return DiskMapper::desktopEntryExists(folders, id);
  };
  options.lastOpened = nullptr;
  options.cacheMinimumBytes = 1'000'000;
  auto space = drive::SpaceScanOptions::forHome(made.home);
  space.lastOpened = nullptr;
  // Small enough that a virtual machine's disk would be offered again as a large file.
  space.largeFileBytes = 400'000;
  space.runTool = [](const std::string&, const std::vector<std::string>&) { return std::nullopt; };
  options.spaceScan = space;
  return options;
}

struct DesktopScan : ::testing::Test {
  static void SetUpTestSuite() {
    root = new testing_support::TempDir();
    made = space_test::makeDesktopHome(root->path());
    report = new DiskReport(DiskMapper(desktopOptions(made)).scan());
  }
  static void TearDownTestSuite() {
    delete report;
    delete root;
  }
  static std::uint64_t part(const std::string& id) {
    for (const auto& one : report->systemParts)
      if (one.id == id) return one.bytes;
    return 0;
  }
  // The category row one of whose entries holds the path, or is held by it.
  static std::optional<DiskCategory> rowOf(const std::string& path) {
    for (const auto& row : report->categories)
      for (const auto& entry : row.entries)
        if (entry.path == path || path.starts_with(entry.path + "/") ||
            entry.path.starts_with(path + "/"))
          return row.category;
    return std::nullopt;
  }
  // The category of the walk's entry that holds the path, or that it holds: the walk's own
  // table of places, which a row cuts to its 12 largest.
  static std::optional<DiskCategory> categoryOf(const std::string& path) {
    static const drive::DiskTally tally = [] {
      drive::DiskTally walked;
      struct stat status;
      ::lstat(made.home.c_str(), &status);
      DiskMapper(desktopOptions(made))
          .walk(made.home, "home", 0,
                DiskMapper::WalkPlace{DiskCategory::documents, std::nullopt, std::nullopt, 2, true},
                status.st_dev, {}, walked);
      return walked;
    }();
    for (const auto& [category, entries] : tally.byEntry)
      for (const auto& [entry, bytes] : entries)
        if (entry == path || path.starts_with(entry + "/") || entry.starts_with(path + "/"))
          return category;
    return std::nullopt;
  }
  static std::set<std::string> itemsOf(const std::string& group) {
    std::set<std::string> paths;
    for (const auto& one : report->groups)
      if (one.id == group)
        for (const auto& item : one.items) paths.insert(item.path);
    return paths;
  }

  static testing_support::TempDir* root;
  static space_test::DesktopHome made;
  static DiskReport* report;
};

testing_support::TempDir* DesktopScan::root = nullptr;
space_test::DesktopHome DesktopScan::made;
DiskReport* DesktopScan::report = nullptr;

TEST_F(DesktopScan, EveryByteIsInOneRowAndTheSumsAgreeWithDuAndDf) {
  std::uint64_t rows = 0;
  for (const auto& row : report->categories) rows += row.bytes;
  std::uint64_t parts = 0;
  for (const auto& one : report->systemParts) parts += one.bytes;
  ASSERT_TRUE(report->usage(DiskCategory::systemData));
  EXPECT_EQ(parts, report->usage(DiskCategory::systemData)->bytes)
      << "the parts of system data add up to its row";
  EXPECT_EQ(rows, report->used()) << "the rows add up to what is used";

  const DfFigures figures = df(made.home);
  EXPECT_TRUE(near(report->used(), figures.size - figures.avail))
      << report->used() << " vs df " << figures.size - figures.avail;
  EXPECT_TRUE(near(report->total, figures.size));
  EXPECT_TRUE(near(part("reserved"), figures.size - figures.used - figures.avail))
      << "the blocks kept for the administrator are a part of their own";
  // The user's crash report is outside the trees, in the part of old logs.
  const std::uint64_t outside =
      part("rest") + part("purgeable") + part("swap") + part("reserved") + 300 * 1024;
  EXPECT_TRUE(near(rows - outside, duBytes({made.home, made.opt})))
      << rows - outside << " measured vs du " << duBytes({made.home, made.opt});
}

TEST_F(DesktopScan, AppsKeepTheirDataAndMailOutOfDocuments) {
  const std::string& h = made.home;
  const std::pair<std::string, DiskCategory> cases[] = {
      {h + "/Documents/Taxes", DiskCategory::documents},
      {h + "/VirtualBox VMs/Debian", DiskCategory::developer},
      {h + "/.local/share/gnome-boxes/images/debian12", DiskCategory::developer},
      {h + "/snap/firefox", DiskCategory::systemData},
      {h + "/Pictures/holiday.jpg", DiskCategory::photos},
      {h + "/Downloads/debian-12.iso", DiskCategory::downloads},
      {h + "/.mozilla/firefox", DiskCategory::systemData},
      {h + "/.vscode/extensions", DiskCategory::systemData},
      {h + "/.steam/registry.vdf", DiskCategory::systemData},
      {h + "/.local/share/Steam", DiskCategory::systemData},
      {h + "/.var/app/org.mozilla.firefox", DiskCategory::systemData},
      {h + "/.var/app/org.example.Gone", DiskCategory::systemData},
      {h + "/.thunderbird/xyz.default-esr", DiskCategory::mail},
      {h + "/.local/share/evolution/mail/local", DiskCategory::mail},
  };
  for (const auto& [path, category] : cases) EXPECT_EQ(categoryOf(path), category) << path;
  ASSERT_TRUE(report->usage(DiskCategory::mail));
  EXPECT_EQ(report->usage(DiskCategory::mail)->bytes, (3u << 20) + 64 * 1024 + 4 * 1024 +
                                                          512 * 1024 + 8 * 1024 + 64 * 1024 +
                                                          128 * 1024 + (1u << 20));

  ASSERT_EQ(report->apps.size(), 1u)
      << "a folder of the apps folder without a desktop entry is no app";
  EXPECT_EQ(report->apps[0].name, "Google Chrome");
  EXPECT_EQ(report->apps[0].path, made.opt + "/google");
  EXPECT_EQ(report->usage(DiskCategory::apps)->bytes, 2u << 20);
  EXPECT_EQ(report->usage(DiskCategory::apps)->detail, "1 app");
  EXPECT_EQ(part("shared"), 1u << 20)
      << "the tool in the apps folder is counted with what apps share";
}

TEST_F(DesktopScan, OffersVirtualMachinesOldLogsAndLeftovers) {
  const std::string& h = made.home;
  const std::pair<std::string, std::set<std::string>> cases[] = {
      {"machines",
       {h + "/VirtualBox VMs/Debian", h + "/.local/share/gnome-boxes/images/debian12",
        h + "/.local/share/libvirt/images/win11.qcow2"}},
      {"oldLogs",
       {h + "/.local/state/syncapp/syncapp.log.1.gz", h + "/.cache/someapp/logs/2025-10-01.txt",
        made.crash + "/_usr_bin_syncapp.0.crash"}},
      {"leftovers", {h + "/.var/app/org.example.Gone"}},
      {"appCaches",
       {h + "/.cache/mesa_shader_cache", h + "/.config/discord/Cache",
        h + "/.var/app/com.discordapp.Discord/cache"}},
  };
  for (const auto& [group, paths] : cases) EXPECT_EQ(itemsOf(group), paths) << group;
  // No byte is offered twice: no item lies inside another group's item.
  std::vector<std::string> offered;
  for (const auto& one : report->groups)
    for (const auto& item : one.items) offered.push_back(item.path);
  for (const std::string& a : offered)
    for (const std::string& b : offered)
      EXPECT_FALSE(b.starts_with(a + "/")) << b << " inside " << a;
  // The group's bytes are parts of system data, taken out of the parts they lie in.
  EXPECT_EQ(part("logs"), 1'400u * 1024);
  EXPECT_GE(part("leftovers"), 2u << 20);
  // The shader cache; the caches Chrome, Discord and VS Code keep beside their profiles in
  // ~/.config; the flatpaks' own cache folders.
  EXPECT_EQ(part("caches"), (3u << 20) + 512 * 1024 + 128 * 1024 + 256 * 1024 + 64 * 1024);
}

// What a page offers lies in its own row: the page of a category never frees bytes counted
// in another (the virtual machines the Developer page offers are the Developer row's).
TEST_F(DesktopScan, EachPageOffersOnlyWhatItsRowHolds) {
  for (const auto& group : report->groups) {
    ASSERT_TRUE(group.category) << group.id;
    for (const auto& item : group.items) {
      if (!item.path.starts_with(made.home + "/")) continue;
      const auto row = categoryOf(item.path);
      ASSERT_TRUE(row) << item.path;
      EXPECT_EQ(rawValue(*row), *group.category) << group.id << " " << item.path;
    }
  }
  for (const auto& row : report->categories)
    EXPECT_LE(report->freeable(row.category), row.bytes) << rawValue(row.category);
}

TEST_F(DesktopScan, CachesAndBuildsAreOfferedWhereADeveloperLooksForThem) {
  const std::string& h = made.home;
  const std::pair<std::string, DiskCategory> rows[] = {
      {h + "/Documents/rustapp/target", DiskCategory::developer},
      {h + "/Documents/rustapp/src", DiskCategory::documents},
      {h + "/Documents/cproject/build-debug", DiskCategory::developer},
      {h + "/.m2/repository", DiskCategory::developer},
  };
  for (const auto& [path, category] : rows) EXPECT_EQ(rowOf(path), category) << path;
  EXPECT_EQ(itemsOf("derivedData"), (std::set<std::string>{h + "/Documents/rustapp/target",
                                                           h + "/Documents/cproject/build-debug"}));
  EXPECT_EQ(itemsOf("packageCaches").count(h + "/.m2/repository"), 1u);
  // An Electron app's caches are one item, emptied folder by folder; its settings and its
  // downloaded modules are not caches.
  for (const auto& group : report->groups) {
    if (group.id != "appCaches") continue;
    for (const auto& item : group.items) {
      EXPECT_TRUE(item.contentsOnly.value_or(false)) << item.path;
      if (item.path != h + "/.config/discord/Cache") continue;
      EXPECT_EQ(item.name, "discord");
      EXPECT_EQ(item.extraPaths, std::vector<std::string>{h + "/.config/discord/GPUCache"});
      EXPECT_EQ(item.bytes, (1u << 20) + 128 * 1024);
    }
  }
  // Whatever is offered to remove or to move to the Bin, the cleaner takes.
  drive::SpaceCleaner cleaner(
      drive::SpaceCleanOptions::make(h, root->file("drive"), root->file("moves.json")));
  for (const auto& group : report->groups) {
    if (group.action != drive::SpaceAction::rebuild && group.action != drive::SpaceAction::bin)
      continue;
    for (const auto& item : group.items) {
      std::vector<std::string> paths = item.extraPaths.value_or(std::vector<std::string>{});
      paths.push_back(item.path);
      for (const std::string& path : paths)
        if (path.starts_with(h + "/"))
          EXPECT_TRUE(cleaner.fits(cleaner.checkPath(path), group.id)) << group.id << " " << path;
    }
  }
}

// The rows are parts of the home's file system: a tool folder and a shared folder on another
// one (a separate /home leaves /usr/local and flatpak's folders on the system's disk) are not
// counted in them, and what they hold is not taken out of the rest.
TEST(DiskMapVolumes, FoldersOnAnotherFileSystemAreNoPartOfTheRows) {
  testing_support::TempDir root;
  const auto made = space_test::makeDesktopHome(root.path());
  auto options = desktopOptions(made);
  const DiskReport alone = DiskMapper(options).scan();

  // A mount namespace of this process's own: the file system mounted below is seen by no one
  // else and goes with the process even if the test stops half-way.
  if (!testing_support::enterOwnMountNamespace())
    GTEST_SKIP() << "no mount namespace of its own here";
  const std::string other = root.path() + "/other";
  std::filesystem::create_directories(other);
  ASSERT_EQ(::mount("tmpfs", other.c_str(), "tmpfs", 0, "size=16m"), 0);
  testing_support::writeFile(other + "/local/bin/tool", std::string(4 << 20, 't'));
  testing_support::writeFile(other + "/flatpak/runtime/files", std::string(2 << 20, 'f'));
  options.toolRoots = {other + "/local"};
  options.sharedRoots = {other + "/flatpak"};
  const DiskReport report = DiskMapper(options).scan();
  ::umount2(other.c_str(), MNT_DETACH);

  std::uint64_t rows = 0;
  for (const auto& row : report.categories) {
    rows += row.bytes;
    for (const auto& entry : row.entries)
      EXPECT_FALSE(entry.path.starts_with(other)) << entry.path << " in " << rawValue(row.category);
  }
  EXPECT_EQ(rows, report.used());
  auto developer = [](const DiskReport& r) {
    const auto row = r.usage(DiskCategory::developer);
    return row ? row->bytes : 0;
  };
  auto shared = [](const DiskReport& r) {
    for (const auto& part : r.systemParts)
      if (part.id == "shared") return part.bytes;
    return std::uint64_t{0};
  };
  EXPECT_EQ(developer(report), developer(alone));
  EXPECT_EQ(shared(report), shared(alone));
}

TEST(DiskMapProgress, TheSpaceScansPlacesArriveWhileItWalks) {
  testing_support::TempDir root;
  const auto made = space_test::makeDesktopHome(root.path());
  auto options = desktopOptions(made);
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<std::string> texts;
  bool placeBeforeWalksEnded = false;
  // Asked once the mapper's own walks are done: a place of the space scan's walk must have
  // been told by then, not held back until the end.
  options.fullAccess = [&] {
    std::unique_lock<std::mutex> held(lock);
    placeBeforeWalksEnded = arrived.wait_for(held, std::chrono::seconds(20), [&] {
      return std::any_of(texts.begin(), texts.end(),
                         [](const std::string& t) { return t.starts_with("Looking in "); });
    });
    return true;
  };
  DiskMapper(options).scan([&](const std::string& text) {
    std::lock_guard<std::mutex> held(lock);
    texts.push_back(text);
    arrived.notify_all();
  });
  EXPECT_TRUE(placeBeforeWalksEnded);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Looking in Documents"), texts.end());
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Looking for what can go"), 1);
}

}  // namespace
