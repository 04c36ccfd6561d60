/*
 * Builds the models behind the settings window and ties them to the app's controllers. window()
 * makes a fresh set for each window, keeps it in made_ and hands out pointers to it;
 * makeAccountPane and tabLinks supply the callbacks through which the tabs read and change the
 * app's state. Those callbacks and the listeners can fire while no set is held, so they look at
 * made_ before touching a model. A wanted tab travels through settings::pendingTab(): show() puts
 * it there, and the window's adapter takes it up.
 */
#include "Brevanto/app/SettingsInApp.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <variant>

#include "Brevanto/account/AccountCenter.h"
#include "Brevanto/account/AccountPaneModel.h"
#include "Brevanto/account/SignedInDevicesModel.h"
#include "Brevanto/app/AccountInApp.h"
#include "Brevanto/app/AppsInApp.h"
#include "Brevanto/app/MovesInApp.h"
#include "Brevanto/app/PanelInApp.h"
#include "Brevanto/app/PeopleInApp.h"
#include "Brevanto/app/SearchInApp.h"
#include "Brevanto/app/SearchServices.h"
#include "Brevanto/app/SetupInApp.h"
#include "Brevanto/app/TrayInApp.h"
#include "Brevanto/apps/AppBackupSettingsAdapter.h"
#include "Brevanto/apps/AppBackupSettingsModel.h"
#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/move/MoveWindows.h"
#include "Brevanto/move/MoveWiring.h"
#include "Brevanto/panel/MakeRoom.h"
#include "Brevanto/panel/RecentlyDeleted.h"
#include "Brevanto/people/PeopleCenter.h"
#include "Brevanto/platform/LanguageModel.h"
#include "Brevanto/settings/SettingsAdapter.h"
#include "Brevanto/settings/UpdatesSection.h"
#include "Brevanto/settings/VersionTexts.h"
#include "Brevanto/setup/LoginItem.h"
#include "Brevanto/tray/TrayService.h"
#include "Brevanto/tray/TraySettingsAdapter.h"
#include "Brevanto/views/AccountPaneAdapter.h"
#include "Brevanto/views/AccountPanePort.h"
#include "Brevanto/views/SignedInDevicesAdapter.h"
#include "Brevanto/views/SignedInDevicesPort.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/config/DriveIdentity.h"
#include "DriveCore/platform/Preferences.h"
#include "DriveCore/platform/Siblings.h"

namespace brevanto {

// The window's models, made anew with each window.
struct SettingsInApp::Made {
  // The order of the members matters. Each adapter works on its port and each port on its model,
  // and members are destroyed last to first, so whatever refers to another goes before it.
  std::unique_ptr<AccountPaneModel> paneModel;
  std::unique_ptr<AccountPaneModelPort> panePort;
  std::unique_ptr<AccountPaneAdapter> pane;
  std::unique_ptr<SignedInDevicesModel> devicesModel;
  std::unique_ptr<SignedInDevicesModelPort> devicesPort;
  std::unique_ptr<SignedInDevicesAdapter> devices;
  std::unique_ptr<settings::FeedbackAdapter> feedback;
  std::unique_ptr<settings::SettingsAdapter> window;
  // Declared before trayAdapter, which is built on a reference to it.
  std::unique_ptr<tray::TraySettings> tray;
  std::unique_ptr<tray::TraySettingsAdapter> trayAdapter;
  // Stays null when the app has no app backup to show.
  std::unique_ptr<AppBackupSettingsAdapter> appBackup;
};

// Asks the user and waits for the answer. Without a QApplication, as in a run with no windows, a
// message box cannot be shown, and the answer is no.
bool confirmKeep(const DriveManager::KeepQuestion& question) {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return false;
  QMessageBox box(QMessageBox::Question, QString::fromStdString(question.title),
                  QString::fromStdString(question.text));
  QPushButton* go = box.addButton(QString::fromStdString(question.got), QMessageBox::AcceptRole);
  box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  box.exec();
  // Only a click on the accepting button is a yes. Cancel, Escape and closing the box all come out
  // as no.
  return box.clickedButton() == go;
}

// The links hold a pointer to the people controller and go to it at each call, so the tab shows
// its present state. The controller must outlive the links.
void linkTrustedPeople(settings::SharingTab::Links& links, PeopleCenter& people) {
  PeopleCenter* center = &people;
  links.people = [center] { return center->people; };
  links.alwaysAsk = [center] { return center->alwaysAsk; };
  links.setAlwaysAsk = [center](bool on) { center->setAlwaysAsk(on); };
  links.forget = [center](const drive::Person& person) { center->forget(person); };
}

SettingsInApp::SettingsInApp(AppShared& shared, SetupInApp& setup, Needs needs)
    : shared_(shared), setup_(setup), needs_(needs) {
  // The indexes' progress shows as it comes; the Sharing tab's trusted people and always-ask
  // switch follow the people controller live.
  if (needs.search) needs.search->progress().listen(lifetime_.guard([this] { refresh(); }));
  if (needs.people) needs.people->changed().listen(lifetime_.guard([this] { refresh(); }));
}

// Defaulted here because Made is defined only in this file, and deleting what made_ holds needs
// the complete type.
SettingsInApp::~SettingsInApp() = default;

// The map holds bare pointers that made_ goes on owning, so they are good until the next call,
// which drops the old set first. Without an account part there is nothing to build on and the map
// is empty.
QVariantMap SettingsInApp::window() {
  made_.reset();
  if (!needs_.account) return {};
  // Filled as a local and moved to made_ at the end. A callback that fires during the building
  // finds made_ null and does nothing, instead of meeting a half-built set.
  auto made = std::make_unique<Made>();
  makeAccountPane(*made);
  made->feedback = needs_.account->feedbackModel();
  made->window = std::make_unique<settings::SettingsAdapter>(tabLinks());
  // Takes up the tab that show() left before the window was made.
  made->window->applyPendingTab();
  // The drop tray's and the app backup's tabs.
  drive::Preferences& preferences = *shared_.preferences;
  // The desktop is asked as the tab shows it: a tray host may come or go while the app runs.
  std::function<tray::TrayDesktop()> trayDesktop;
  // Without a drop tray the function stays empty and is handed on so.
  if (TrayInApp* drops = needs_.drops)
    trayDesktop = [drops] {
      return tray::TrayDesktop{drops->service().unavailableReason(),
                               QSystemTrayIcon::isSystemTrayAvailable()};
    };
  made->tray =
      std::make_unique<tray::TraySettings>(preferences, appDisplayName(), std::move(trayDesktop));
  made->trayAdapter = std::make_unique<tray::TraySettingsAdapter>(*made->tray);
  if (needs_.apps)
    made->appBackup =
        std::make_unique<AppBackupSettingsAdapter>(std::make_unique<AppBackupSettingsModel>(
            needs_.apps->backup(), [] { return std::chrono::system_clock::now(); }));
  // Moving the owner leaves the models where they are on the heap, so the references and pointers
  // taken between them above still hold.
  made_ = std::move(made);
  // Casts each adapter to QObject* so that all entries have one type. For an absent app backup the
  // entry is there with a null pointer.
  const auto object = [](QObject* made) { return QVariant::fromValue(made); };
  return {{"model", object(made_->window.get())},
          {"accountModel", object(made_->pane.get())},
          {"devicesModel", object(made_->devices.get())},
          {"feedbackModel", object(made_->feedback.get())},
          {"trayModel", object(made_->trayAdapter.get())},
          {"appBackupModel", object(made_->appBackup.get())}};
}

// Fills the account pane's and the devices list's model, port and adapter, in that order, as each
// is built on the one before. Needs needs_.account, which window() has checked.
void SettingsInApp::makeAccountPane(Made& made) {
  DriveManager& manager = shared_.manager;
  ShellCalls& shell = shared_.shell;
  AccountCenter& center = needs_.account->account();
  MovesInApp* moves = needs_.moves;
  AccountPaneModel::Surroundings around;
  around.config = [&manager] { return manager.config(); };
  around.mounted = [&manager] { return manager.mounted(); };
  // The moves' rows and "Use It Here" go to the storage-move centre; without one (a command
  // run) no move runs here and "Use It Here" says it cannot follow.
  around.isMoving = [] { return false; };
  // Comes after the default for isMoving, which would otherwise overwrite what the storage-move
  // centre gives.
  if (moves) giveMoveHooks(around, moves->center());
  around.wantsSignIn = [&shell] { shell.openWindow("setup"); };
  around.post = [](std::function<void()> task) {
    // A timer of 0 runs the task from the event loop, after the present call has returned. With
    // the application object as context it runs in that object's thread.
    QTimer::singleShot(0, QCoreApplication::instance(), std::move(task));
  };
  around.appName = appDisplayName();
  // The same surroundings go to the model here and to the port below, so they must be complete by
  // this point.
  made.paneModel = std::make_unique<AccountPaneModel>(center, around);
  AccountPaneModelPort::Drive paneDrive;
  paneDrive.status = [&manager] { return manager.status(); };
  // True only for a drive configured with an S3 backend; with no configuration yet it is false.
  paneDrive.ownStorage = [&manager] {
    return manager.config() && std::holds_alternative<drive::S3Config>(manager.config()->backend);
  };
  // With no panel, or a panel without an emptier, emptyTrash is left unset.
  if (panel::RecentlyDeletedEmptier* emptier = needs_.panel ? needs_.panel->emptier() : nullptr)
    paneDrive.emptyTrash = emptier->forAccountPane([&manager] { return manager.mountPoint(); },
                                                   [&manager] { return manager.status(); });
  made.panePort =
      std::make_unique<AccountPaneModelPort>(*made.paneModel, center, around, std::move(paneDrive));
  made.pane = std::make_unique<AccountPaneAdapter>(
      *made.panePort, AccountPaneAdapter::contactSheets(center, [this] {
        // A contact sheet can close after its window's models are gone, so made_ is asked first.
        // The model hears of it before the refresh, which then shows the new state.
        if (made_) {
          made_->paneModel->contactDone();
          made_->pane->refresh();
        }
      }));
  // A status row that asks for the own-storage sheet opens it as a window; its closing tells
  // the pane.
  QObject::connect(made.pane.get(), &AccountPaneAdapter::changed, [this, moves] {
    // The signal can come while the set is still being built, and a command run has no moves to
    // open a sheet with.
    if (!made_ || !moves) return;
    MoveWindows& windows = moves->windows();
    const auto sheet = made_->paneModel->ownSheet();
    // changed can fire again while the sheet is open; the second check keeps that from opening it
    // twice.
    if (!sheet || windows.ownStorageShowing()) return;
    // Follow and changeBucket map to their namesakes, and whatever else the pane asks for opens
    // the sheet to start.
    const auto purpose = *sheet == AccountPaneModel::OwnSheet::follow
                             ? OwnStorageSheetModel::Purpose::follow
                         : *sheet == AccountPaneModel::OwnSheet::changeBucket
                             ? OwnStorageSheetModel::Purpose::changeBucket
                             : OwnStorageSheetModel::Purpose::start;
    // The sheet is a window of its own and may outlive the settings models, so made_ is checked
    // again when it closes.
    windows.showOwnStorage(purpose, [this] {
      if (!made_) return;
      made_->paneModel->ownSheetClosed();
      made_->pane->refresh();
    });
  });
  // The callback reaches the adapter through made_, because the adapter is built only after this
  // model.
  made.devicesModel = std::make_unique<SignedInDevicesModel>(center, shared_.commandRun, [this] {
    if (made_) made_->devices->refresh();
  });
  made.devicesPort = std::make_unique<SignedInDevicesModelPort>(*made.devicesModel, center);
  made.devices = std::make_unique<SignedInDevicesAdapter>(
      *made.devicesPort, [] { return std::chrono::system_clock::now(); });
}

// Collects what each tab reads and does. Nearly all of it is callbacks that ask the app at the
// moment of the call, so a tab shows the present state; the objects captured by reference must
// outlive the window's adapter.
settings::SettingsLinks SettingsInApp::tabLinks() {
  DriveManager& manager = shared_.manager;
  ShellCalls& shell = shared_.shell;
  AccountCenter& center = needs_.account->account();
  drive::Preferences& preferences = *shared_.preferences;
  settings::SettingsLinks links;
  links.appName = appDisplayName();
  links.commandRun = shared_.commandRun;
  links.preferences = &preferences;
  links.account = [&center] { return center.account(); };
  // The app's model, asked each time (a command run's is a computer without one).
  links.modelUnavailableReason = [model = &shared_.model] { return modelUnavailableReason(*model); };
  // General: the login item, the drive's upload speed and the updater here; the search gives
  // the shortcut and the index, and the Suggestions tab.
  settings::GeneralTab::Links& general = links.general;
  LoginItem& loginItem = setup_.loginItem();
  // Any status but enabled shows the switch as off.
  general.opensAtLogin = [&loginItem] { return loginItem.status() == LoginItem::Status::enabled; };
  // The calls' results are not kept: the switch learns what happened by asking opensAtLogin again.
  general.setOpensAtLogin = [&loginItem](bool on) {
    on ? loginItem.registerItem() : loginItem.unregisterItem();
  };
  general.uploadSpeed = [&manager] { return manager.uploadSpeed(); };
  general.setUploadSpeed = [&manager](const DriveManager::UploadSpeed& speed) {
    return manager.setUploadSpeed(speed);
  };
  // Put together anew at each call. Until the user has chosen, checking for updates counts as on
  // and downloading them as off.
  general.updates = [&shell, &preferences] {
    return UpdatesSection::make(appDisplayName(), settings::appVersionText(), shell.updateStatus(),
                                preferences.getBool("updates.checkAutomatically", true),
                                preferences.getBool("updates.downloadAutomatically", false),
                                shell.hasUpdateFeed(preferences), drive::isInstalledProgram());
  };
  general.checkForUpdates = [&shell] { shell.checkForUpdates(); };
  // Fills two tabs at once, General and Suggestions. Without the search both keep the links they
  // have so far.
  if (needs_.search) needs_.search->giveSettings(general, links.suggestions);
  // Sharing: the people controller, the links' switch and the drive's folder.
  links.sharing.passwordLinksOn = [&preferences] { return passwordLinksOn(preferences); };
  links.sharing.mountPoint = [&manager] { return manager.mountPoint(); };
  if (needs_.people) linkTrustedPeople(links.sharing, needs_.people->people());
  // Storage: the drive manager; large items are asked about first.
  links.storage = settings::StorageTab::over(manager, confirmKeep);
  // Security: where the key is, and the recovery code.
  try {
    // Read once as the links are made, not at each showing. If the choice is unknown the call
    // throws and the field keeps its default.
    links.security.keyInFile = drive::DriveIdentity::secretBackendFromEnvironment() ==
                               drive::DriveIdentity::SecretBackend::file;
  } catch (const drive::DriveError&) {
    // An unknown choice opens no secrets at all; the keyring is what the app would use.
  }
  links.security.openRecovery = [&shell] { shell.openWindow("recovery"); };
  return links;
}

// Does nothing while no models are held, so the listeners set up in the constructor may call it at
// any time. The account pane is refreshed only on request.
void SettingsInApp::refresh(bool withAccount) {
  if (!made_) return;
  made_->window->refresh();
  if (withAccount) made_->pane->refresh();
}

// A null tab leaves the pending one as it is. The models can still be held after their window has
// closed, so the shell is asked too whether the window exists before an open one is switched.
void SettingsInApp::show(const char* tab) {
  if (tab != nullptr) settings::pendingTab() = settings::tabFromRaw(tab);
  // "com.orvane.drive.settingsTab": an open window switches now; a new one takes the pending
  // tab as it is made.
  if (made_ && shared_.shell.windowExists("settings")) made_->window->applyPendingTab();
  // Called in both cases, for a window already open as well as for a new one.
  shared_.shell.openWindow("settings");
}

}  // namespace brevanto
