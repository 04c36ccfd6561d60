// The free-up section's Apps page over the app's own offloading and backup centres.
#include <gtest/gtest.h>

#include <deque>

#include "Brevanto/apps/AppBackupCenter.h"
#include "Brevanto/apps/AppsCenter.h"
#include "Brevanto/space/LiveApps.h"
#include "DriveCore/platform/CancellationToken.h"
#include "DriveCore/platform/Preferences.h"
#include "DriveCore/space/SpaceCleanError.h"
#include "support/TempDir.h"

namespace brevanto {
namespace {

// Scripted engine whose outcome depends on the path alone: "/opt/broken" throws after its progress
// step, and other paths under /opt/ succeed and join `listed`.
struct Engine : OffloadEngine {
  std::vector<drive::OffloadedApp> listed;
  // Filled before the outcome is known, so a failed offload is recorded here too.
  std::vector<std::string> tried;
  // Runs in the middle of an offload, after the path is recorded and before the first progress
  // step; left empty, it is skipped.
  std::function<void()> during;
  std::vector<drive::OffloadedApp> offloaded() override { return listed; }
  std::optional<drive::OffloadedApp> standIn(const std::string&) override { return std::nullopt; }
  drive::OffloadedApp offload(const std::string& path, const std::function<void(const std::string&)>& progress,
                              const drive::CancellationToken&) override {
    tried.push_back(path);
    if (during) during();
    progress("Uploading");
    if (path == "/opt/broken") throw drive::SpaceCleanError("broken was not removed: busy");
    drive::OffloadedApp app;
    app.path = path;
    // Drops the five characters of "/opt/", so "/opt/sketch" becomes "sketch"; a path shorter than
    // five characters would make substr throw.
    app.name = path.substr(5);
    app.bytes = 7'000'000;
    app.offloadedAt = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
    listed.push_back(app);
    return app;
  }
  drive::OffloadedApp bringBack(const std::string&, const std::function<void(std::uint64_t)>&,
                                const drive::CancellationToken&) override {
    throw drive::SpaceCleanError("not here");
  }
};

struct Page {
  std::shared_ptr<Engine> engine = std::make_shared<Engine>();
  std::deque<std::function<void()>> queue;
  std::shared_ptr<AppBackupCenter> backups;
  std::unique_ptr<AppsCenter> center;
  // Built from `*center` and declared after it, so it is destroyed first.
  std::unique_ptr<LiveApps> port;
  std::vector<std::map<std::string, std::string>> doingSeen;

  Page() {
    AppsCenter::Links links;
    // Posted tasks only pile up here, which leaves each test to decide, through drain(), when they
    // run.
    links.post = [this](std::function<void()> task) { queue.push_back(std::move(task)); };
    links.after = [this](std::chrono::milliseconds, std::function<void()> task) { queue.push_back(std::move(task)); };
    // Background work runs at once on the calling thread, so the engine's plain vectors need no
    // lock.
    links.background = [](std::function<void()> work) { work(); };
    links.engine = [this] { return engine; };
    links.mounted = [] { return true; };
    links.showPanel = [] {};
    links.closePanel = [] {};
    links.open = [](const drive::OffloadedApp&) {};
    // Reads `port`, which is set only after `center` exists, so the centre must not announce a
    // change while it is being constructed.
    links.changed = [this] { doingSeen.push_back(port->doing()); };
    center = std::make_unique<AppsCenter>(links);
    // The lambda looks at `backups` on each call, so a test may set the backup centre after the
    // page is built.
    port = std::make_unique<LiveApps>(*center, [this] { return backups; });
  }
  // Takes each task off the queue before running it, because a task may queue more; those run in
  // the same loop, which ends only when nothing is left.
  void drain() {
    while (!queue.empty()) {
      auto task = std::move(queue.front());
      queue.pop_front();
      task();
    }
  }
};

std::vector<drive::SpaceItem> items(std::initializer_list<const char*> paths) {
  std::vector<drive::SpaceItem> list;
  for (const char* path : paths) list.push_back(drive::SpaceItem{path, path, 1});
  return list;
}

TEST(LiveApps, ThePageOffloadsThroughTheCentreAndReadsItsSteps) {
  Page page;
  page.port->offload(items({"/opt/sketch", "/opt/broken"}));
  EXPECT_TRUE(page.port->working());
  page.drain();
  EXPECT_FALSE(page.port->working());
  EXPECT_TRUE(page.port->doing().empty());
  // The steps are gone once the work ends, so "Uploading" has to be looked for in the snapshots
  // taken at each change. count() comes first because at() throws for an absent path.
  const bool sawStep = std::any_of(page.doingSeen.begin(), page.doingSeen.end(), [](const auto& doing) {
    return doing.count("/opt/sketch") && doing.at("/opt/sketch") == "Uploading";
  });
  EXPECT_TRUE(sawStep);
  ASSERT_EQ(page.port->offloaded().size(), 1u);
  EXPECT_EQ(page.port->offloaded()[0].path, "/opt/sketch");
  EXPECT_EQ(page.port->offloaded()[0].name, "sketch");
  EXPECT_EQ(page.port->offloaded()[0].bytes, 7'000'000u);
  EXPECT_EQ(page.port->failed().at("/opt/broken"), "broken was not removed: busy");
  EXPECT_EQ(page.port->problem(), "broken was not removed: busy");
}

TEST(LiveApps, StopLeavesTheAppsAfterTheOneUnderWay) {
  Page page;
  // Stops from inside the first offload: "/opt/a" still finishes, "/opt/b" is not tried, and
  // stopping is not reported as a problem.
  page.engine->during = [&] { page.port->stop(); };
  page.port->offload(items({"/opt/a", "/opt/b"}));
  page.drain();
  EXPECT_EQ(page.engine->tried, std::vector<std::string>{"/opt/a"});
  EXPECT_EQ(page.port->problem(), std::nullopt);
}

TEST(LiveApps, TheBackupCardReadsTheBackupCentre) {
  Page page;
  EXPECT_FALSE(page.port->backup().enabled) << "no backup centre yet";
  EXPECT_FALSE(page.port->backup().apps);

  testing_support::TempDir home;
  AppBackupCenter::SampleState state;
  state.enabled = true;
  drive::AppBackupManifest manifest;
  manifest.at = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  // Two default entries are enough, as the card is checked only for their count.
  manifest.apps.resize(2);
  state.manifest = manifest;
  page.backups = AppBackupCenter::sample(
      state, std::make_shared<drive::Preferences>(std::filesystem::path(home.path()) / "preferences.json"));
  const auto backup = page.port->backup();
  EXPECT_TRUE(backup.enabled);
  EXPECT_EQ(backup.apps, 2);
  EXPECT_EQ(backup.at, manifest.at);
}

}  // namespace
}  // namespace brevanto
