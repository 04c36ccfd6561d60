#include "Brevanto/space/SpaceShots.h"

#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/space/FreeUpAdapter.h"

namespace brevanto {

namespace {

// The sample model, its section and the sample apps, alive as long as the shot.
struct SpaceSample {
  SpaceSample(std::optional<drive::DiskCategory> page, bool twins)
      : now(std::chrono::system_clock::now()), apps(now) {
    SpaceModel::Ports ports;
    ports.post = [](std::function<void()> step) { step(); };
    // The sample never scans or frees: its work goes nowhere.
    ports.background = [](std::function<void()>) {};
    ports.now = [now = now] { return now; };
    model = sampleSpaceModel(std::move(ports), now);
    FreeUpView::Links links;
    links.appName = appDisplayName();
    links.home = "/home/you";
    links.now = [now = now] { return now; };
    links.mounted = [] { return true; };
    links.volumeName = [] { return std::string("Home"); };
    links.apps = &apps;
    adapter = std::make_unique<FreeUpAdapter>(
        std::make_unique<FreeUpView>(*model, std::move(links), page, twins));
  }
  drive::SpaceDate now;
  SampleApps apps;
  std::unique_ptr<SpaceModel> model;
  std::unique_ptr<FreeUpAdapter> adapter;
};

}  // namespace

const std::vector<std::string>& spaceShotNames() {
  static const std::vector<std::string> names = {
      "space",      "space-system",  "space-duplicates", "space-backups",
      "space-apps", "space-confirm", "space-access",     "space-access-drag"};
  return names;
}

std::optional<SpaceShot> spaceShot(const std::string& name) {
  std::optional<drive::DiskCategory> page;
  bool twins = false;
  if (name == "space-system") page = drive::DiskCategory::systemData;
  if (name == "space-duplicates") page = drive::DiskCategory::documents, twins = true;
  // Linux keeps no phone backups in a place of its own: the name, which scripts ask for, shows
  // the page of the things that are made again (caches, emulators, containers).
  if (name == "space-backups") page = drive::DiskCategory::developer;
  if (name == "space-apps") page = drive::DiskCategory::apps;
  // Linux has no gate in front of folders to guide a person through: these names, which
  // scripts ask for, show the overview.
  const bool overview = name == "space" || name == "space-access" || name == "space-access-drag";
  if (!overview && name != "space-confirm" && !page) return std::nullopt;
  auto sample = std::make_shared<SpaceSample>(page, twins);
  QObject* section = sample->adapter.get();
  if (name == "space-confirm") {
    sample->adapter->review();
    return SpaceShot{QStringLiteral("space/ConfirmFreeUp.qml"),
                     {{"model", QVariant::fromValue(section)}},
                     sample};
  }
  // The section's page: the shot table shows it in the main window.
  return SpaceShot{QString(), {{"model", QVariant::fromValue(section)}}, sample, true};
}

}  // namespace brevanto
