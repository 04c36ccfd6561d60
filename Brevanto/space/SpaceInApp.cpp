/*
 * Connects the free-up model to the running app: gathers what SpaceCenter needs from the manager,
 * the shell and the apps, builds it, then hooks up the places that follow it. p.space is set
 * before the listeners and the two panel functions that read it are installed. Those functions
 * hold `p` by reference, so it has to outlive them. The mount point and drive state are asked of
 * the manager when needed, so changes are picked up.
 */
#include "Brevanto/space/SpaceInApp.h"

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

void startSpace(AppParts& p) {
  AppParts& r = p;
  SpaceCenter::Links links;
  links.home = p.manager.places().home().string();
  links.appName = appDisplayName();
  links.mountPoint = [&p] { return p.manager.mountPoint().string(); };
  links.stateDir = [&p] { return p.manager.stateDir().string(); };
  links.mounted = [&p] { return p.manager.mounted(); };
  links.hasDrive = [&p] { return p.manager.hasDrive(); };
  links.isCommandRun = [] { return false; };
  links.refreshStatus = [&p] { p.manager.refreshStatus(); };
  links.roomLeft = [] { return DriveManager::roomLeft(); };
  // The name is looked up once at start and kept in the lambda, unlike the mount point; an empty
  // one falls back to the fixed text.
  links.volumeName = [volume = panel::homeVolumeName(p.manager.places().home())] {
    return volume.empty() ? std::string("This computer") : volume;
  };
  links.reveal = [](const std::string& path) { panel::showItemInFileManager(path); };
  links.openBackupSettings = [&p] { p.shell.showSettings("appBackup"); };
  // The links take a bare pointer, so r.liveApps has to exist first and stay alive while they are
  // used.
  if (r.apps) {
    r.liveApps =
        std::make_unique<LiveApps>(r.apps->center(), [] { return AppBackupCenter::shared(); });
    links.apps = r.liveApps.get();
  }
  // Copied before the move below; the other way round would store emptied links.
  p.wired["space"] = links;
  r.space = std::make_unique<SpaceCenter>(std::move(links));
  if (r.apps)
    r.apps->listen([&p] {
      if (p.space) p.space->section()->refresh();
    });
  r.space->listen([&p] { p.follow.home(); });
  // The Activity badge counts the moves; scan steps leave the sidebar alone.
  r.space->listen(whenChanged<std::size_t>([&p] { return p.space->model().moves().size(); },
                                           [&p] { p.follow.mainWindow(); }));
  // Moves into the drive, put back or failed, and the model's message are told on the timeline.
  using Moves = std::pair<std::vector<drive::OffloadRecord>, std::optional<std::string>>;
  r.space->listen(whenChanged<Moves>(
      [&p] {
        return Moves{p.space->model().moves(), p.space->model().message()};
      },
      [&p] { p.follow.activity(); }));
  // The open panel follows the model; it shows the chosen figure while the figures are ready.
  r.space->listen([&p] { p.follow.panel(); });
  // Outside the ready phase there is no figure, which is not the same as a chosen total of 0.
  p.spaceChosenBytes = [&p]() -> std::optional<std::uint64_t> {
    const SpaceModel& model = p.space->model();
    if (model.phase().kind != SpaceModel::PhaseKind::ready) return std::nullopt;
    return model.chosenBytes();
  };
  p.spaceScanIfStale = [&p] { p.space->model().scanIfStale(); };
}

}  // namespace brevanto
