#include <gtest/gtest.h>

#include "DriveCore/appbackup/AppBackup.h"
#include "DriveCore/common/ByteCount.h"
#include "space/DesktopHome.h"
#include "support/TempDir.h"

namespace {

using drive::AppDataCandidate;

struct DesktopApps : ::testing::Test {
  testing_support::TempDir root;
  space_test::DesktopHome made = space_test::makeDesktopHome(root.path());

  std::map<std::string, AppDataCandidate> found(std::uint64_t largestApp = 2'000'000'000) {
    drive::AppBackupOptions options(made.home, root.file("drive"), "Desk", root.file("keep"));
    options.applications = {made.entries};
    options.temporary = root.file("cache");
    options.largestApp = largestApp;
    std::map<std::string, AppDataCandidate> byID;
    for (auto& candidate : drive::AppBackup(options).candidates())
      byID[candidate.bundleID] = std::move(candidate);
    return byID;
  }
};

TEST_F(DesktopApps, EveryAppIsFoundWhereLinuxKeepsItsDataAndSyncedBrowsersAreOff) {
  struct Case {
    std::string id, name;
    std::vector<std::string> paths;
    std::string note;
    std::optional<std::string> offBecause;
  };
  const std::string google = "Your Google account syncs it",
                    mozilla = "Your Firefox account syncs it";
  const Case cases[] = {
      {"google-chrome",
       "Google Chrome",
       {".config/google-chrome"},
       "Settings and data, caches left out",
       google},
      {"firefox-esr", "Firefox ESR", {".mozilla/firefox"}, "Settings and data", mozilla},
      {"org.mozilla.firefox",
       "Firefox",
       {".var/app/org.mozilla.firefox/.mozilla"},
       "Settings and data, caches left out",
       mozilla},
      {"org.gnome.Evolution",
       "Evolution",
       {".config/evolution", ".local/share/evolution"},
       "Settings and data",
       std::nullopt},
      {"code", "Visual Studio Code", {".config/Code"}, "Settings", std::nullopt},
      {"thunderbird", "Thunderbird", {".thunderbird"}, "Settings and data", std::nullopt},
  };
  auto byID = found();
  EXPECT_EQ(byID.size(), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_EQ(byID.count(c.id), 1u);
    const AppDataCandidate& got = byID[c.id];
    EXPECT_EQ(got.name, c.name);
    EXPECT_EQ(got.paths, c.paths);
    EXPECT_EQ(got.note, c.note);
    EXPECT_EQ(got.offBecause, c.offBecause);
    EXPECT_EQ(got.appPath, made.entries + "/" + c.id + ".desktop");
  }
  // Chrome's caches are not counted: only its profile's history and state.
  EXPECT_EQ(byID["google-chrome"].bytes, (1u << 20) + 4 * 1024);
}

TEST_F(DesktopApps, ABrowserProfileInTheConfigFolderIsDataNotSettings) {
  // Over the limit only settings are kept: Chrome's profile is not settings, so Chrome has
  // nothing small to offer, while Evolution keeps its configuration.
  auto byID = found(100 * 1024);
  EXPECT_EQ(byID.count("google-chrome"), 0u);
  ASSERT_EQ(byID.count("org.gnome.Evolution"), 1u);
  EXPECT_EQ(byID["org.gnome.Evolution"].paths, std::vector<std::string>{".config/evolution"});
  EXPECT_EQ(byID["org.gnome.Evolution"].note,
            "Settings, not its " + drive::byteCountText(1u << 20) + " of data");
  EXPECT_EQ(byID["code"].note, "Settings");
}

}  // namespace
