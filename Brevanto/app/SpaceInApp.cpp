/*
 * Joins the free-up model to the running app. The constructor fills a set of callbacks over the
 * drive manager, the shell and the apps' centres and hands them to a SpaceCenter, which gives out
 * the model and its section. A change told by the apps' centres refreshes that section.
 * giveMainWindow() then adds closures to the window's lists, and these ask the model again at each
 * call instead of keeping figures. The closures hold plain pointers and references, so this object
 * and the drive manager must outlive whoever calls them.
 */
#include "Brevanto/app/SpaceInApp.h"

#include "Brevanto/app/AppsInApp.h"
#include "Brevanto/app/MainWindowParts.h"
#include "Brevanto/apps/AppBackupCenter.h"
#include "Brevanto/apps/AppsLive.h"
#include "Brevanto/home/HomeLive.h"
#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/panel/FileManager.h"
#include "Brevanto/panel/VolumeName.h"
#include "Brevanto/space/FreeUpAdapter.h"
#include "Brevanto/space/LiveApps.h"
#include "Brevanto/space/SpaceCenter.h"

namespace brevanto {

SpaceInApp::SpaceInApp(AppShared& shared, AppsInApp& apps) : manager_(shared.manager) {
  DriveManager& manager = shared.manager;
  SpaceCenter::Links links;
  links.home = manager.places().home().string();
  links.appName = appDisplayName();
  // Asked anew at each call, so a mount or unmount after the start is seen; the home path and the
  // app's name are copied once.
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
  // The backup centre is fetched through a function and not captured here, as shared() may still
  // be empty at this point.
  liveApps_ =
      std::make_unique<LiveApps>(apps.apps().center(), [] { return AppBackupCenter::shared(); });
  // A plain pointer: liveApps_ is declared before center_, so it is destroyed after it.
  links.apps = liveApps_.get();
  center_ = std::make_unique<SpaceCenter>(std::move(links));
  apps.apps().listen(lifetime_.guard([this] { center_->section()->refresh(); }));
}

SpaceInApp::~SpaceInApp() = default;

SpaceModel& SpaceInApp::model() { return center_->model(); }

std::optional<std::uint64_t> SpaceInApp::chosenBytes() {
  const SpaceModel& model = center_->model();
  // None, unlike 0, tells the caller that there is no figure yet.
  if (model.phase().kind != SpaceModel::PhaseKind::ready) return std::nullopt;
  return model.chosenBytes();
}

void SpaceInApp::giveMainWindow(MainWindowParts& parts) {
  MainWindowPage page;
  page.section = mainwindow::Section::freeUp;
  page.make = [this](mainwindow::MainWindowAdapter&) {
    return QVariantMap{{"model", QVariant::fromValue(static_cast<QObject*>(center_->section()))}};
  };
  parts.pages.push_back(std::move(page));
  parts.homeFacts.push_back(
      [this](home::HomeFacts& facts) { facts.space = home::spaceFacts(model()); });
  parts.facts.push_back([this](mainwindow::MainWindowFacts& facts) {
    mainwindow::LiveControllers live;
    live.space = &model();
    mainwindow::fillCounts(facts, live);
  });
  parts.homeFollows.push_back(
      [this](std::function<void()> listener) { center_->listen(std::move(listener)); });
  // The Activity badge counts the moves; scan steps leave the sidebar alone.
  parts.sidebarFollows.push_back([this](std::function<void()> listener) {
    center_->listen(whenChanged<std::size_t>([this] { return model().moves().size(); },
                                             std::move(listener)));
  });
  // Each time the home page is shown its figure and moves come from the model, which measures
  // once a drive exists.
  parts.homeAppeared.push_back([this] {
    if (!manager_.hasDrive()) return;
    SpaceModel& space = model();
    space.currentCleaner();
    // Only the idle phase starts a scan, so showing the page again does not repeat one that runs
    // or is done.
    if (space.phase().kind == SpaceModel::PhaseKind::idle) space.scan();
  });
}

}  // namespace brevanto
