#include "Brevanto/app/SpaceInApp.h"

#include "Brevanto/app/AppsInApp.h"
#include "Brevanto/apps/AppBackupCenter.h"
#include "Brevanto/apps/AppsLive.h"
#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/panel/FileManager.h"
#include "Brevanto/panel/VolumeName.h"
#include "Brevanto/space/FreeUpAdapter.h"
#include "Brevanto/space/LiveApps.h"
#include "Brevanto/space/SpaceCenter.h"

namespace brevanto {

SpaceInApp::SpaceInApp(AppShared& shared, AppsInApp& apps) {
  DriveManager& manager = shared.manager;
  SpaceCenter::Links links;
  links.home = manager.places().home().string();
  links.appName = appDisplayName();
  links.mountPoint = [&manager] { return manager.mountPoint().string(); };
  links.stateDir = [&manager] { return manager.stateDir().string(); };
  links.mounted = [&manager] { return manager.mounted(); };
  links.hasDrive = [&manager] { return manager.hasDrive(); };
  links.isCommandRun = [] { return false; };
  links.refreshStatus = [&manager] { manager.refreshStatus(); };
  links.roomLeft = [] { return DriveManager::roomLeft(); };
  // The home folder's volume does not change while the app runs.
  links.volumeName = [volume = panel::homeVolumeName(manager.places().home())] {
    return volume.empty() ? std::string("This computer") : volume;
  };
  links.reveal = [](const std::string& path) { panel::showItemInFileManager(path); };
  ShellCalls& shell = shared.shell;
  links.openBackupSettings = [&shell] { shell.showSettings("appBackup"); };
  liveApps_ =
      std::make_unique<LiveApps>(apps.apps().center(), [] { return AppBackupCenter::shared(); });
  links.apps = liveApps_.get();
  center_ = std::make_unique<SpaceCenter>(std::move(links));
  apps.apps().listen(lifetime_.guard([this] { center_->section()->refresh(); }));
}

SpaceInApp::~SpaceInApp() = default;

SpaceModel& SpaceInApp::model() { return center_->model(); }

std::optional<std::uint64_t> SpaceInApp::chosenBytes() {
  const SpaceModel& model = center_->model();
  if (model.phase().kind != SpaceModel::PhaseKind::ready) return std::nullopt;
  return model.chosenBytes();
}

}  // namespace brevanto
