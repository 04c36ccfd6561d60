/*
 * Ties the tray panel to the running app. The link callbacks hold the app's parts by reference and
 * look at them when called, so parts that appear later, such as the drop tray or the search panel,
 * are picked up without rewiring. Mounting and ejecting are split in three: a begin and a finish
 * that touch the drive manager, and a blocking job between them that works on copied data.
 * makePanel has to run before the emptying link is used, because it creates the emptier that link
 * calls.
 */
#include "Brevanto/panel/PanelInApp.h"

#include <QCoreApplication>
#include <QTimer>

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
#include "Brevanto/search/SearchPanel.h"
#include "Brevanto/tray/TrayService.h"
#include "DriveCore/platform/FileSystem.h"

namespace brevanto::panel {

namespace {

// The callbacks keep a reference to `p`, so the parts must outlive every copy of the links. The
// volume name and `feedbackOffered` are copied in instead, and stay as they were when the links
// were built.
PanelLinks panelLinks(AppParts& p, bool feedbackOffered) {
  PanelLinks links;
  // The home folder's volume does not change while the app runs.
  const std::string volume = homeVolumeName(p.manager.places().home());
  links.state = [&p, volume, feedbackOffered] {
    AppParts& r = p;
    PanelState state;
    state.hasDrive = p.manager.hasDrive();
    state.status = p.manager.status();
    state.uploadLeft = p.manager.uploadLeft();
    state.mounted = p.manager.mounted();
    state.busy = p.manager.busy();
    state.needsApproval = p.manager.needsApproval();
    state.mountFailed = p.manager.mountFailed();
    state.message = p.manager.message();
    state.macFreeBytes = p.manager.macFreeBytes();
    state.macTotalBytes = p.manager.macTotalBytes();
    state.volumeName = volume;
    // Without a drive-full watcher these four fields keep their defaults, and the panel shows its
    // storage head.
    if (r.full) {
      FullCenter& full = *r.full;
      state.fullPreview = full.preview();
      state.full = full.full();
      state.waitsForSignIn = full.waitsForSignIn();
      state.previewSignedOut = full.previewSignedOut();
    }
    if (r.preferences) {
      const mainwindow::SearchShortcut saved = mainwindow::savedShortcut(*r.preferences);
      // With the shortcut off, `searchKeys` stays empty and the footer button reads plain "Search"
      // instead of "Search (keys)".
      if (saved != mainwindow::SearchShortcut::off) state.searchKeys = mainwindow::keys(saved);
    }
    // The free-up figure shows only while the model's figures are ready.
    if (r.spaceChosenBytes) state.chosenBytes = r.spaceChosenBytes();
    // The same test fills the waiting originals and turns on the hint about dragging files to the
    // tray.
    if (r.dropTray) {
      state.waiting = waitingDrops(r.dropTray->store());
      state.dropTrayOffered = true;
    }
    state.appName = appDisplayName();
    state.settingsOffered = true;
    state.feedbackOffered = feedbackOffered;
    return state;
  };
  links.openWindow = [&p](const std::string& id) {
    // Settings has its own opener in the shell; other identifiers go to openWindow as they are.
    if (id == "settings") return p.shell.showSettings(nullptr);
    p.shell.openWindow(id);
  };
  links.openMainWindow = [&p] { p.shell.openMainWindow(); };
  links.showSearch = [&p] {
    if (p.searchPanel) p.searchPanel->show();
  };
  links.appeared = [&p] {
    if (p.spaceScanIfStale) p.spaceScanIfStale();
  };
  // The check's answer is shown where the updates are: the settings' Updates section.
  links.checkForUpdates = [&p] {
    p.shell.checkForUpdates();
    p.shell.showSettings("general");
  };
  links.quit = [] { QCoreApplication::quit(); };
  links.beginMount = [&p]() -> PanelLinks::MountRun {
    // `answer` is filled by the call but dropped here: an empty run tells the adapter to ask
    // `mountedNow` instead.
    bool answer = false;
    std::optional<DriveManager::MountJob> job = p.manager.beginMount(answer);
    if (!job) return {};
    // The job is copied into the run, and job and outcome into the finish, since this function has
    // returned by the time they are called. The run itself uses only the job; the manager is
    // touched again in the finish, back on the main thread.
    return [&p, job = *job]() -> PanelLinks::MountFinish {
      const DriveManager::MountRun run = DriveManager::runMount(job);
      return [&p, job, run] { return p.manager.finishMount(job, run); };
    };
  };
  links.mountedNow = [&p] { return p.manager.mounted(); };
  // The unmount program and the wait for the last flush run off the main thread; the panel
  // shows the drive busy meanwhile.
  links.eject = [&p] {
    const auto job = p.manager.beginUnmount();
    if (!job) return;
    // Shared by the background step, which writes it, and the finishing step, which reads it, so
    // it lives until both are done with it.
    auto result = std::make_shared<CommandResult>();
    p.background([job = *job, result] { *result = DriveManager::runUnmountJob(job); },
                 [&p, job = *job, result] {
                   // The outcome is recorded before the poll, so that the redraw shows the settled
                   // state and not the busy one.
                   p.manager.finishUnmount(job, *result);
                   p.shell.statusPolled();
                 });
    // Polled at once as well, without waiting for the job, so that the drive shows as busy from
    // the click on.
    p.shell.statusPolled();
  };
  links.reveal = [](const std::string& path) { showItemInFileManager(path); };
  links.openFolder = [](const std::string& path) { showFolderInFileManager(path); };
  links.mountPoint = [&p] { return p.manager.mountPoint().string(); };
  links.setMessage = [&p](const std::string& text) { p.manager.setMessage(text); };
  links.confirmEmpty = [&p](std::int64_t count, std::uint64_t bytes,
                            std::function<void(const std::optional<std::string>&)> done) {
    // The mount point is read at the click, not when the links are built, as the drive may have
    // been mounted since.
    p.emptier->confirmEmptyRecentlyDeleted(p.manager.mountPoint(), count, bytes, std::move(done));
  };
  linkDropStore(links,
                [&p]() -> tray::DropStore* { return p.dropTray ? &p.dropTray->store() : nullptr; });
  links.measure = [&p] { return largestFolder(p.manager.mountPoint(), drive::FileSystem::standard()); };
  return links;
}

}  // namespace

// The emptier is created first because the links call it without a check. The delayed prepare is
// bound to the panel as its context object, so Qt drops the call if the panel is destroyed before
// the event loop gets to it.
void makePanel(AppParts& p, bool still, std::unique_ptr<QObject> feedback) {
  p.emptier = std::make_shared<RecentlyDeletedEmptier>(std::make_shared<ProcMountTable>(),
                                                       drive::FileSystem::standard());
  // Noted before `feedback` is moved into the window below; after the move the pointer is null and
  // would read as not offered.
  const bool feedbackOffered = feedback != nullptr;
  PanelLinks links = panelLinks(p, feedbackOffered);
  // A copy is kept here first, because the next step moves the links into the window.
  p.wired["panel"] = links;
  p.panel = std::make_shared<PanelWindow>(*p.engine, std::move(links), still, std::move(feedback));
  // The panel's views are compiled and drawn once while the tray waits for its first click,
  // after the start's own turn of the event loop.
  QTimer::singleShot(0, p.panel.get(), [panel = p.panel.get()] { panel->prepare(); });
}

void refreshPanelIfShowing(AppParts& p) {
  // Does nothing until makePanel has run, as there is no panel yet.
  if (p.panel && p.panel->showing()) p.panel->adapter().refresh();
}

void showRunningApp(AppParts& p) {
  bool raised = false;
  // Each window that exists is opened in this order, so with several open, setup is brought
  // forward last.
  for (const char* id : {"main", "settings", "recovery", "setup"}) {
    // If the shell has no `windowExists`, no window is raised and control falls through to the
    // panel or the main window.
    if (!p.shell.windowExists || !p.shell.windowExists(id)) continue;
    p.shell.openWindow(id);
    raised = true;
  }
  if (raised) return;
  if (p.panel) {
    // toggle would close a panel that is already open, so it is called only for a hidden one.
    // Without an icon position it gets an empty rectangle.
    if (!p.panel->showing())
      p.panel->toggle(p.shell.trayIconGeometry ? p.shell.trayIconGeometry() : QRect());
    return;
  }
  p.shell.openMainWindow();
}

}  // namespace brevanto::panel
