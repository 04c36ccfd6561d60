#include "Brevanto/app/RunningApp.h"

#include <QCoreApplication>
#include <QTimer>
#include <filesystem>

#include "Brevanto/app/AccountInApp.h"
#include "Brevanto/app/ActivityInApp.h"
#include "Brevanto/app/AppServices.h"
#include "Brevanto/app/AppsInApp.h"
#include "Brevanto/app/MainWindowInApp.h"
#include "Brevanto/app/MovesInApp.h"
#include "Brevanto/app/PanelInApp.h"
#include "Brevanto/app/PeopleInApp.h"
#include "Brevanto/app/SearchInApp.h"
#include "Brevanto/app/SettingsInApp.h"
#include "Brevanto/app/SetupInApp.h"
#include "Brevanto/app/SharingInApp.h"
#include "Brevanto/app/SpaceInApp.h"
#include "Brevanto/app/TrayInApp.h"
#include "Brevanto/model/DeviceModel.h"
#include "Brevanto/platform/LanguageModel.h"
#include "Brevanto/setup/SetupWork.h"
#include "Brevanto/versions/VersionsPanel.h"
#include "DriveCore/platform/Preferences.h"

namespace brevanto {

namespace {

// The running program: the model's runtime is looked for beside it or where it is installed.
std::filesystem::path programPath() {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error);
}

// A command run has no services: no preferences, and a computer without the model.
std::unique_ptr<drive::Preferences> appPreferences(const RunningApp::Start& start) {
  if (start.commandRun) return nullptr;
  return std::make_unique<drive::Preferences>(start.manager.places());
}

std::unique_ptr<LanguageModel> appModel(const RunningApp::Start& start,
                                        const drive::Preferences* preferences) {
  if (!preferences) return std::make_unique<NoModel>();
  return std::make_unique<suggest::DeviceModel>(
      suggest::DeviceModel::standard(start.manager.places(), programPath(), preferences));
}

}  // namespace

RunningApp::RunningApp(Start start)
    : arguments_(std::move(start.arguments)),
      work_(std::make_unique<SetupWork>()),
      preferences_(appPreferences(start)),
      model_(appModel(start, preferences_.get())),
      shared_{start.manager,
              start.shell,
              arguments_,
              start.commandRun,
              preferences_.get(),
              *model_,
              start.clock,
              start.engine,
              [work = work_.get()](std::function<void()> job, std::function<void()> done) {
                work->run(std::move(job), std::move(done));
              }} {
  const bool services = !start.commandRun;
  if (services) {
    account_ = std::make_unique<AccountInApp>(shared_);
    // Storage moves first among the background services: an unfinished move carries on.
    moves_ = std::make_unique<MovesInApp>(shared_, *account_);
    account_->start();
    search_ = std::make_unique<SearchInApp>(shared_);
    apps_ = std::make_unique<AppsInApp>(shared_);
  }
  if (!start.windows) {
    if (services) sharing_ = std::make_unique<SharingInApp>(shared_, *account_);
    return;
  }
  DriveManager& manager = start.manager;
  versions_ = std::make_unique<VersionsPanel>(shared_.engine,
                                              [&manager] { return manager.mountPoint().string(); });
  if (services) {
    space_ = std::make_unique<SpaceInApp>(shared_, *apps_);
    search_->makeWindows();
    drops_ = std::make_unique<TrayInApp>(shared_, *account_, *search_);
    // Sharing follows the storage moves and the drop tray in the start's order, and people
    // follow sharing: the people controller opens over the sharing controller's engine.
    sharing_ = std::make_unique<SharingInApp>(shared_, *account_);
    sharing_->makeWindows();
    people_ = std::make_unique<PeopleInApp>(shared_, *account_, *sharing_);
    activity_ =
        std::make_unique<ActivityInApp>(shared_, *account_, *space_, *sharing_, *people_, *drops_);
  }
  panel_ = std::make_unique<PanelInApp>(
      shared_, PanelInApp::Needs{account_.get(), space_.get(), drops_.get(), search_.get()});
  // The main window is the sum of what the features give it.
  MainWindowParts window;
  if (account_) account_->giveMainWindow(window);
  if (space_) space_->giveMainWindow(window);
  if (activity_) activity_->giveMainWindow(window);
  if (search_) search_->giveMainWindow(window);
  if (sharing_) sharing_->giveMainWindow(window, people_.get());
  if (people_) people_->giveMainWindow(window);
  mainWindow_ = std::make_unique<MainWindowInApp>(shared_, std::move(window));
  setup_ = std::make_unique<SetupInApp>(shared_, account_.get(), search_.get());
  settings_ = std::make_unique<SettingsInApp>(
      shared_, *setup_,
      SettingsInApp::Needs{account_.get(), moves_.get(), search_.get(), people_.get(), drops_.get(),
                           apps_.get(), panel_.get()});
}

RunningApp::~RunningApp() {
  // No part waits for an ask of the on-device model as it goes.
  model_->stop();
  // The manager the set-up's work uses goes after the app.
  work_->close();
  if (apps_) apps_->close();
}

QVariantMap RunningApp::window(const std::string& id) {
  if (id == "setup" && setup_) return setup_->window();
  if (id == "main" && mainWindow_) return mainWindow_->window();
  if (id == "settings" && settings_) return settings_->window();
  if (id == "recovery" && setup_) return setup_->recoveryWindow();
  return {};
}

DriveManager::UrlOwners RunningApp::urlOwners() {
  DriveManager::UrlOwners owners;
  ShellCalls& shell = shared_.shell;
  owners.showSettings = [&shell] { shell.showSettings(nullptr); };
  if (apps_) apps_->ownUrlActions(owners);
  if (search_) search_->ownUrlActions(owners);
  if (drops_) drops_->ownUrlActions(owners);
  if (sharing_) sharing_->ownUrlActions(owners);
  if (people_) people_->ownUrlActions(owners);
  if (mainWindow_) mainWindow_->ownUrlActions(owners);
  if (VersionsPanel* versions = versions_.get())
    owners.versions = [versions](const std::filesystem::path& file) {
      versions->show(file.string());
    };
  owners.later = [](std::function<void()> task) {
    QTimer::singleShot(0, QCoreApplication::instance(), std::move(task));
  };
  owners.confirmKeep = confirmKeep;
  return owners;
}

void RunningApp::statusPolled() {
  if (account_) account_->services().statusPolled();
  if (search_) search_->statusPolled();
  if (mainWindow_) {
    mainWindow_->refreshHome();
    mainWindow_->refresh();
  }
  if (settings_) settings_->refresh(true);
  // The open panel follows the status the poll just read.
  if (panel_) panel_->refreshIfShowing();
  if (activity_) activity_->statusPolled();
  // A sign-out elsewhere brings the sign-in pages back over the set-up's steps.
  if (setup_) setup_->refresh();
}

}  // namespace brevanto
