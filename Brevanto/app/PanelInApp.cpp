/*
 * Connects the tray panel to the running app. panelLinks() packs reads and actions over the
 * manager, the shell and the optional features into functions for the panel, whose state is built
 * anew at each read. Mounting and ejecting are split into a begin, a run and a finish, so that the
 * slow middle can leave the main thread. makeWindow() must run before there is a panel; until then
 * refreshes do nothing and showRunningApp() can fall back to the main window.
 */
#include "Brevanto/app/PanelInApp.h"

#include <QCoreApplication>
#include <QTimer>

#include "Brevanto/app/AccountInApp.h"
#include "Brevanto/app/SearchInApp.h"
#include "Brevanto/app/SpaceInApp.h"
#include "Brevanto/app/TrayInApp.h"
#include "Brevanto/mainwindow/SearchShortcut.h"
#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/manager/FullCenter.h"
#include "Brevanto/manager/MountTable.h"
#include "Brevanto/panel/FileManager.h"
#include "Brevanto/panel/MakeRoom.h"
#include "Brevanto/panel/PanelLive.h"
#include "Brevanto/panel/PanelWindow.h"
#include "Brevanto/panel/RecentlyDeleted.h"
#include "Brevanto/panel/VolumeName.h"
#include "Brevanto/settings/SettingsAdapter.h"
#include "Brevanto/space/SpaceCenter.h"
#include "Brevanto/tray/DropStore.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/platform/Preferences.h"

namespace brevanto {

namespace {

// The functions keep references to `shared`, the manager, the shell and the emptier, which must
// outlive the panel; `needs` is copied. A feature pointer in it may be null, and its part of the
// state or its action then falls away.
panel::PanelLinks panelLinks(AppShared& shared, const PanelInApp::Needs& needs,
                             panel::RecentlyDeletedEmptier& emptier, bool feedbackOffered) {
  using namespace panel;
  DriveManager& manager = shared.manager;
  ShellCalls& shell = shared.shell;
  PanelLinks links;
  // The home folder's volume does not change while the app runs.
  const std::string volume = homeVolumeName(manager.places().home());
  links.state = [&manager, preferences = shared.preferences, needs, volume, feedbackOffered] {
    PanelState state;
    state.hasDrive = manager.hasDrive();
    state.status = manager.status();
    state.uploadLeft = manager.uploadLeft();
    state.mounted = manager.mounted();
    state.busy = manager.busy();
    state.needsApproval = manager.needsApproval();
    state.mountFailed = manager.mountFailed();
    state.message = manager.message();
    state.macFreeBytes = manager.macFreeBytes();
    state.macTotalBytes = manager.macTotalBytes();
    state.volumeName = volume;
    if (needs.account) {
      FullCenter& full = needs.account->full();
      state.fullPreview = full.preview();
      state.full = full.full();
      state.waitsForSignIn = full.waitsForSignIn();
      state.previewSignedOut = full.previewSignedOut();
    }
    // The shortcut is read at each state, so a changed one shows at the next refresh. When it is
    // off, searchKeys stays as PanelState makes it.
    if (preferences) {
      const mainwindow::SearchShortcut saved = mainwindow::savedShortcut(*preferences);
      if (saved != mainwindow::SearchShortcut::off) state.searchKeys = mainwindow::keys(saved);
    }
    // The free-up figure shows only while the model's figures are ready.
    if (needs.space) state.chosenBytes = needs.space->chosenBytes();
    if (needs.drops) {
      state.waiting = waitingDrops(needs.drops->store());
      state.dropTrayOffered = true;
    }
    state.appName = appDisplayName();
    state.settingsOffered = true;
    state.feedbackOffered = feedbackOffered;
    return state;
  };
  links.openWindow = [&shell](const std::string& id) {
    // The settings take a route of their own, with no tab named; another id goes to the window
    // registry as it is.
    if (id == "settings") return shell.showSettings(nullptr);
    shell.openWindow(id);
  };
  links.openMainWindow = [&shell] { shell.openMainWindow(); };
  SearchInApp* search = needs.search;
  links.showSearch = [search] {
    if (search) search->showSearch();
  };
  SpaceInApp* space = needs.space;
  links.appeared = [space] {
    if (space) space->model().scanIfStale();
  };
  // The check's answer is shown where the updates are: the settings' Updates section.
  links.checkForUpdates = [&shell] {
    shell.checkForUpdates();
    shell.showSettings("general");
  };
  links.quit = [] { QCoreApplication::quit(); };
  // Three stages as nested functions: the manager gives a job here, runMount() is called with a
  // copy of that job alone, and finishMount() hands the result back to the manager. The middle
  // stage does not use the manager object, so it can run on another thread. An empty function
  // means that no mount was begun.
  links.beginMount = [&manager]() -> PanelLinks::MountRun {
    bool answer = false;
    std::optional<DriveManager::MountJob> job = manager.beginMount(answer);
    if (!job) return {};
    return [&manager, job = *job]() -> PanelLinks::MountFinish {
      const DriveManager::MountRun run = DriveManager::runMount(job);
      return [&manager, job, run] { return manager.finishMount(job, run); };
    };
  };
  links.mountedNow = [&manager] { return manager.mounted(); };
  // The unmount program and the wait for the last flush run off the main thread; the panel
  // shows the drive busy meanwhile.
  links.eject = [&shared, search] {
    DriveManager& drive = shared.manager;
    // This comes first: without a job there is no unmount, and the suggestions keep their asks.
    const auto job = drive.beginUnmount();
    if (!job) return;
    // The suggestions' asks about the drive's items end first: nothing of theirs holds it.
    if (search) search->driveLeaving();
    // Both closures share this one result: the work writes it on its thread, and the second, which
    // runs only after the work, reads it, so it needs no lock.
    auto result = std::make_shared<CommandResult>();
    ShellCalls& calls = shared.shell;
    shared.background([job = *job, result] { *result = DriveManager::runUnmountJob(job); },
                      [&drive, &calls, job = *job, result] {
                        drive.finishUnmount(job, *result);
                        calls.statusPolled();
                      });
    // This poll shows the drive as busy at once; the one after finishUnmount() shows how it ended.
    calls.statusPolled();
  };
  links.reveal = [](const std::string& path) { showItemInFileManager(path); };
  links.openFolder = [](const std::string& path) { showFolderInFileManager(path); };
  links.mountPoint = [&manager] { return manager.mountPoint().string(); };
  links.setMessage = [&manager](const std::string& text) { manager.setMessage(text); };
  links.confirmEmpty = [&manager, &emptier](
                           std::int64_t count, std::uint64_t bytes,
                           std::function<void(const std::optional<std::string>&)> done) {
    emptier.confirmEmptyRecentlyDeleted(manager.mountPoint(), count, bytes, std::move(done));
  };
  TrayInApp* drops = needs.drops;
  linkDropStore(links, [drops]() -> tray::DropStore* { return drops ? &drops->store() : nullptr; });
  links.measure = [&manager] {
    return largestFolder(manager.mountPoint(), drive::FileSystem::standard());
  };
  return links;
}

}  // namespace

PanelInApp::PanelInApp(AppShared& shared, Needs needs) : shared_(shared), needs_(needs) {
  // The open panel follows the free-up model and the drop tray's drops.
  if (needs.space) needs.space->center().listen(lifetime_.guard([this] { refreshIfShowing(); }));
  if (needs.drops)
    needs.drops->dropsChanged().listen(lifetime_.guard([this] { refreshIfShowing(); }));
}

PanelInApp::~PanelInApp() = default;

void PanelInApp::makeWindow(bool still) {
  // Made before the window, whose links hold a reference to it.
  emptier_ = std::make_unique<panel::RecentlyDeletedEmptier>(std::make_shared<ProcMountTable>(),
                                                             drive::FileSystem::standard());
  // The panel's feedback pane and the settings window's tab show the app's one draft.
  std::unique_ptr<QObject> feedback;
  if (needs_.account) feedback = needs_.account->feedbackModel();
  // Taken before the call below, which moves `feedback` away and leaves it null.
  const bool feedbackOffered = feedback != nullptr;
  window_ = std::make_unique<panel::PanelWindow>(
      shared_.engine, panelLinks(shared_, needs_, *emptier_, feedbackOffered), still,
      std::move(feedback));
  // The panel's views are compiled and drawn once while the tray waits for its first click,
  // after the start's own turn of the event loop.
  QTimer::singleShot(0, window_.get(), [panel = window_.get()] { panel->prepare(); });
}

// The listeners may fire before makeWindow() or while the panel is hidden; neither case needs a
// refresh.
void PanelInApp::refreshIfShowing() {
  if (window_ && window_->showing()) window_->adapter().refresh();
}

// Brings forward the windows already made, in the list's order: with "main" and "setup" made, both
// are opened and setup comes last. Without a window it shows the panel, and without a panel it
// opens the main window.
void PanelInApp::showRunningApp() {
  bool raised = false;
  for (const char* id : {"main", "settings", "recovery", "setup"}) {
    if (!shared_.shell.windowExists(id)) continue;
    shared_.shell.openWindow(id);
    raised = true;
  }
  if (raised) return;
  if (window_) {
    // Only a hidden panel is toggled, so asking again does not close one that shows.
    if (!window_->showing()) window_->toggle(shared_.shell.trayIconGeometry());
    return;
  }
  shared_.shell.openMainWindow();
}

}  // namespace brevanto
