/*
 * Builds the settings window's models over the running app's controllers and hands them to the
 * view as a map of object pointers. settingsWindow drops the previous set, wires the new one
 * through lambdas that ask AppParts when called, and stores it in the app's settings member, which
 * owns what the map points to. Callbacks that reach back into the window find it through that
 * member and test it first, since it is null while a set is being built. showSettings leaves a
 * pending tab that an open window takes at once and a new one takes in settingsWindow.
 */
#include "Brevanto/settings/SettingsInApp.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <variant>

#include "Brevanto/account/AccountCenter.h"
#include "Brevanto/account/AccountPaneModel.h"
#include "Brevanto/account/SignedInDevicesModel.h"
#include "Brevanto/apps/AppBackupSettingsAdapter.h"
#include "Brevanto/apps/AppBackupSettingsModel.h"
#include "Brevanto/mainwindow/Hotkey.h"
#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/move/MoveWindows.h"
#include "Brevanto/move/MoveWiring.h"
#include "Brevanto/panel/MakeRoom.h"
#include "Brevanto/people/PeopleCenter.h"
#include "Brevanto/people/views/PeopleServices.h"
#include "Brevanto/platform/LanguageModel.h"
#include "Brevanto/search/SearchInApp.h"
#include "Brevanto/search/SearchServices.h"
#include "Brevanto/search/SuggestCenter.h"
#include "Brevanto/settings/SettingsAdapter.h"
#include "Brevanto/settings/UpdatesSection.h"
#include "Brevanto/settings/VersionTexts.h"
#include "Brevanto/setup/LoginItem.h"
#include "Brevanto/setup/SetupInApp.h"
#include "Brevanto/tray/TrayService.h"
#include "Brevanto/tray/TraySettingsAdapter.h"
#include "Brevanto/views/AccountPaneAdapter.h"
#include "Brevanto/views/AccountPanePort.h"
#include "Brevanto/views/SignedInDevicesAdapter.h"
#include "Brevanto/views/SignedInDevicesPort.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/config/DriveIdentity.h"
#include "DriveCore/platform/Preferences.h"

namespace brevanto {

// Members are destroyed in reverse order of declaration, so each adapter goes before the port it
// reads and each port before its model. Keep a member below whatever it refers to: pane after
// panePort after paneModel, trayAdapter after tray.
struct SettingsWindowParts {
  std::unique_ptr<AccountPaneModel> paneModel;
  std::unique_ptr<AccountPaneModelPort> panePort;
  std::unique_ptr<AccountPaneAdapter> pane;
  std::unique_ptr<SignedInDevicesModel> devicesModel;
  std::unique_ptr<SignedInDevicesModelPort> devicesPort;
  std::unique_ptr<SignedInDevicesAdapter> devices;
  std::unique_ptr<settings::FeedbackAdapter> feedback;
  std::unique_ptr<settings::SettingsAdapter> window;
  std::unique_ptr<tray::TraySettings> tray;
  std::unique_ptr<tray::TraySettingsAdapter> trayAdapter;
  std::unique_ptr<AppBackupSettingsAdapter> appBackup;
};

// Blocks in a modal box until the user answers.
bool confirmKeep(const DriveManager::KeepQuestion& question) {
  // The cast gives null when there is no application object or only a QCoreApplication, and a
  // message box can't be made without a QApplication.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return false;
  QMessageBox box(QMessageBox::Question, QString::fromStdString(question.title),
                  QString::fromStdString(question.text));
  QPushButton* go = box.addButton(QString::fromStdString(question.got), QMessageBox::AcceptRole);
  box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  box.exec();
  // Only the accepting button counts as yes; closing the box in another way, such as with Escape,
  // counts as no.
  return box.clickedButton() == go;
}

// The lambdas hold a plain pointer and read the people and the switch at each call, so the window
// sees later changes without a new wiring.
void linkTrustedPeople(settings::SettingsLinks& links, PeopleCenter& people) {
  PeopleCenter* center = &people;
  links.people = [center] { return center->people; };
  links.alwaysAsk = [center] { return center->alwaysAsk; };
  links.setAlwaysAsk = [center](bool on) { center->setAlwaysAsk(on); };
  links.forget = [center](const drive::Person& person) { center->forget(person); };
}

// Makes every model in a local set first and publishes the set in one step near the end.
QVariantMap settingsWindow(AppParts& p) {
  AppParts& r = p;
  // The objects behind an earlier map die here, also when the next line returns early, so the view
  // must no longer use them.
  r.settings.reset();
  // Both are dereferenced below without another test.
  if (!r.account || !r.preferences) return {};
  auto parts = std::make_unique<SettingsWindowParts>();
  AccountCenter& center = *r.account;
  const bool commandRun = p.commandRun;

  AccountPaneModel::Surroundings around;
  around.config = [&p] { return p.manager.config(); };
  around.mounted = [&p] { return p.manager.mounted(); };
  // The moves' rows and "Use It Here" go to the storage-move centre; without one (a command
  // run) no move runs here and "Use It Here" says it cannot follow.
  around.isMoving = [] { return false; };
  if (r.move) giveMoveHooks(around, r.move);
  around.wantsSignIn = [&p] { p.shell.openWindow("setup"); };
  // The task runs from the application's event loop after the present call has returned, so the
  // code that posts it is not re-entered.
  around.post = [](std::function<void()> task) {
    QTimer::singleShot(0, QCoreApplication::instance(), std::move(task));
  };
  around.appName = appDisplayName();
  // Recorded once the last hook is set, so this entry and the model below get the same
  // surroundings; a hook set later would reach neither.
  p.wired["settings.account"] = around;
  parts->paneModel = std::make_unique<AccountPaneModel>(center, around);
  AccountPaneModelPort::Drive paneDrive;
  paneDrive.status = [&p] { return p.manager.status(); };
  // True only for a configured drive whose backend is the S3 alternative; with no configuration
  // the answer is false.
  paneDrive.ownStorage = [&p] {
    return p.manager.config() &&
           std::holds_alternative<drive::S3Config>(p.manager.config()->backend);
  };
  // Without an emptier the pane's emptyTrash is left as it was constructed.
  if (r.emptier)
    paneDrive.emptyTrash = r.emptier->forAccountPane([&p] { return p.manager.mountPoint(); },
                                                     [&p] { return p.manager.status(); });
  parts->panePort = std::make_unique<AccountPaneModelPort>(*parts->paneModel, center, around,
                                                           std::move(paneDrive));
  parts->pane = std::make_unique<AccountPaneAdapter>(
      *parts->panePort, AccountPaneAdapter::contactSheets(center, [&p] {
        // A sheet can report back when its window's models are gone. The model is told before the
        // refresh, so the pane reads the finished state.
        if (p.settings) {
          p.settings->paneModel->contactDone();
          p.settings->pane->refresh();
        }
      }));
  // A status row that asks for the own-storage sheet opens it as a window; its closing tells
  // the pane.
  QObject::connect(parts->pane.get(), &AccountPaneAdapter::changed, [&p] {
    // The connection has no receiver object, so it lasts until the pane that sends the signal is
    // destroyed.
    AppParts& running = p;
    if (!running.settings || !running.moveWindows) return;
    const auto sheet = running.settings->paneModel->ownSheet();
    // The signal can come again while the model still asks for the sheet; testing for a showing
    // window keeps a second one from opening.
    if (!sheet || running.moveWindows->ownStorageShowing()) return;
    // Two values are mapped by name and whatever else the model asks for becomes start.
    const auto purpose = *sheet == AccountPaneModel::OwnSheet::follow
                             ? OwnStorageSheetModel::Purpose::follow
                         : *sheet == AccountPaneModel::OwnSheet::changeBucket
                             ? OwnStorageSheetModel::Purpose::changeBucket
                             : OwnStorageSheetModel::Purpose::start;
    // Told in this order because a refresh before ownSheetClosed would still find the sheet asked
    // for, and the handler above could open it again.
    running.moveWindows->showOwnStorage(purpose, [&p] {
      if (!p.settings) return;
      p.settings->paneModel->ownSheetClosed();
      p.settings->pane->refresh();
    });
  });
  // The callback is handed over while the app's settings member is still null, so a report that
  // arrives during the building is dropped instead of reaching half-made parts.
  parts->devicesModel = std::make_unique<SignedInDevicesModel>(center, commandRun, [&p] {
    if (p.settings) p.settings->devices->refresh();
  });
  parts->devicesPort = std::make_unique<SignedInDevicesModelPort>(*parts->devicesModel, center);
  parts->devices = std::make_unique<SignedInDevicesAdapter>(
      *parts->devicesPort, [] { return std::chrono::system_clock::now(); });

  // Not null here, since the account was tested at the top.
  parts->feedback = feedbackModel(p);

  settings::SettingsLinks links;
  links.appName = appDisplayName();
  links.commandRun = commandRun;
  try {
    // If the call throws, the assignment does not take place and keyInFile keeps its default.
    links.keyInFile = drive::DriveIdentity::secretBackendFromEnvironment() ==
                      drive::DriveIdentity::SecretBackend::file;
  } catch (const drive::DriveError&) {
    // An unknown choice opens no secrets at all; the keyring is what the app would use.
  }
  // A plain pointer, so the preferences must outlive the window; the same holds for the account
  // centre captured by reference below.
  links.preferences = r.preferences.get();
  links.account = [&center] { return center.account(); };
  // Has to come before the two lambdas below can run, because they use the login item without
  // testing it.
  ensureLoginItem(p);
  links.opensAtLogin = [&p] { return p.loginItem->status() == LoginItem::Status::enabled; };
  links.setOpensAtLogin = [&p](bool on) {
    on ? p.loginItem->registerItem() : p.loginItem->unregisterItem();
  };
  // A window opened before the start registered the hot key makes it now.
  if (!r.hotkey && !commandRun) p.shell.startHotkey();
  // Looks the hot key up at each call, so one that is made later is noticed.
  links.shortcutsAvailable = [&p] { return p.hotkey && p.hotkey->available(); };
  links.registerShortcut = [&p](mainwindow::SearchShortcut shortcut) {
    // A missing or unusable hot key is told apart from a refused registration: the first answers
    // unavailable, the second taken.
    if (!p.hotkey || !p.hotkey->available()) return settings::ShortcutAnswer::unavailable;
    return p.hotkey->registerShortcut(shortcut) ? settings::ShortcutAnswer::registered
                                                : settings::ShortcutAnswer::taken;
  };
  // The bundle is made once and its three calls are moved out one by one; it is not used again
  // afterwards.
  search::SmartFeatureCalls smart = search::smartFeatureCalls(p);
  links.contentIndexUpdate = std::move(smart.contentIndexUpdate);
  links.pictureIndexUpdate = std::move(smart.pictureIndexUpdate);
  links.rulesSetEnabled = std::move(smart.rulesSetEnabled);
  // Without search these links stay empty. With it they go through p.search at each call, so the
  // search controller must stay in place as long as the window does.
  if (r.search) {
    links.suggestSwitchesChanged = [&p] { p.search->suggestions().switchesChanged(); };
    links.inside = [&p] {
      const search::IndexProgress& made = p.search->progress();
      // The order matters to the reader of the pair: with 40 files read and 10 waiting it is {40,
      // 10}.
      return std::pair<std::int64_t, std::int64_t>{made.read, made.readWaiting};
    };
    links.pictures = [&p] {
      const search::IndexProgress& made = p.search->progress();
      return settings::SettingsLinks::Pictures{made.picturesSeen, made.picturesWaiting,
                                               made.picturesCloudOnly};
    };
  }
  links.modelUnavailableReason = [&p] { return search::modelUnavailableReason(p); };
  links.config = [&p] { return p.manager.config(); };
  links.status = [&p] { return p.manager.status(); };
  links.keptItems = [&p] { return p.manager.keptItems(); };
  links.mounted = [&p] { return p.manager.mounted(); };
  links.mountPoint = [&p] { return p.manager.mountPoint(); };
  links.uploadSpeed = [&p] { return p.manager.uploadSpeed(); };
  links.setUploadSpeed = [&p](const DriveManager::UploadSpeed& speed) {
    return p.manager.setUploadSpeed(speed);
  };
  links.cacheBudgetGB = [&p] { return p.manager.cacheBudgetGB(); };
  links.setCacheBudget = [&p](int gigabytes) { p.manager.setCacheBudget(gigabytes); };
  links.keep = [&p](const std::filesystem::path& item, bool on) {
    return p.manager.keep(item, on);
  };
  links.setMessage = [&p](std::optional<std::string> message) {
    p.manager.setMessage(std::move(message));
  };
  // Large items and items that will not all fit are asked about first.
  links.keepChosen = [&p](std::vector<std::filesystem::path> items) {
    p.manager.keepChosen(items, confirmKeep);
  };
  links.openRecovery = [&p] { p.shell.openWindow("recovery"); };
  links.passwordLinksOn = [&p] { return passwordLinksOn(*p.preferences); };
  if (r.people) linkTrustedPeople(links, r.people->people());
  // Put together anew at each call from the saved switches and the shell's present state. With
  // nothing saved, checking counts as on and downloading as off.
  links.updates = [&p] {
    const drive::Preferences& saved = *p.preferences;
    return UpdatesSection::make(appDisplayName(), settings::appVersionText(),
                                p.shell.updateStatus(),
                                saved.getBool("updates.checkAutomatically", true),
                                saved.getBool("updates.downloadAutomatically", false),
                                p.shell.hasUpdateFeed());
  };
  links.checkForUpdates = [&p] { p.shell.checkForUpdates(); };
  // Copied before the next line moves the links away; the other way round the entry would hold
  // emptied links.
  p.wired["settings"] = links;
  parts->window = std::make_unique<settings::SettingsAdapter>(std::move(links));
  // Done before the view gets the model, so a window opened on a given tab shows that tab from the
  // start.
  parts->window->applyPendingTab();
  parts->tray = std::make_unique<tray::TraySettings>(*r.preferences, appDisplayName());
  // Stays unset without a drop tray, and the adapter then gets an empty text, as it does when the
  // tray gives no reason.
  std::optional<std::string> trayUnavailable;
  if (r.dropTray) trayUnavailable = r.dropTray->unavailableReason();
  parts->trayAdapter = std::make_unique<tray::TraySettingsAdapter>(
      *parts->tray, QString::fromStdString(trayUnavailable.value_or("")));
  if (r.appBackup)
    parts->appBackup =
        std::make_unique<AppBackupSettingsAdapter>(std::make_unique<AppBackupSettingsModel>(
            r.appBackup, [] { return std::chrono::system_clock::now(); }));
  // From here on the callbacks above find the window. The local pointer is empty after the move,
  // so the addresses below are taken from the app's member.
  r.settings = std::move(parts);
  QObject* window = r.settings->window.get();
  QObject* pane = r.settings->pane.get();
  QObject* devices = r.settings->devices.get();
  QObject* feedback = r.settings->feedback.get();
  // The map does not own these objects; they live until the set is replaced or reset. Each is
  // stored as a QObject pointer, and without app backup its key is still present with a null one.
  return {
      {"model", QVariant::fromValue(window)},
      {"accountModel", QVariant::fromValue(pane)},
      {"devicesModel", QVariant::fromValue(devices)},
      {"feedbackModel", QVariant::fromValue(feedback)},
      {"trayModel", QVariant::fromValue(static_cast<QObject*>(r.settings->trayAdapter.get()))},
      {"appBackupModel", QVariant::fromValue(static_cast<QObject*>(r.settings->appBackup.get()))}};
}

// The adapter is new at each call but the draft is shared, so text typed in one place is there in
// the other. The draft's centre is set again each time, from the account the app has now.
std::unique_ptr<settings::FeedbackAdapter> feedbackModel(AppParts& p) {
  if (!p.account) return nullptr;
  settings::FeedbackDraft& draft = settings::FeedbackDraft::shared();
  draft.setCenter(settings::FeedbackDraft::centerOf(*p.account));
  return std::make_unique<settings::FeedbackAdapter>(
      draft, settings::FeedbackAdapter::Texts{appDisplayName(), settings::appVersionText(),
                                              settings::systemVersionText()});
}

// Does nothing until settingsWindow has stored a set.
void refreshSettings(AppParts& p, bool withAccount) {
  if (!p.settings) return;
  p.settings->window->refresh();
  if (withAccount) p.settings->pane->refresh();
}

void showSettings(AppParts& p, const char* tab) {
  // A null tab leaves a tab that is already pending alone, while an unknown name clears it, so the
  // window then keeps or starts on its own tab.
  if (tab != nullptr) settings::pendingTab() = settings::tabFromRaw(tab);
  // "com.orvane.drive.settingsTab": an open window switches now; a new one takes the pending
  // tab as it is made.
  if (p.settings && p.shell.windowExists("settings")) p.settings->window->applyPendingTab();
  // Comes last, because making the window runs through settingsWindow, which takes the pending
  // tab. Models alone do not prove that a window is open, hence the windowExists test above:
  // applying the tab to a closed window would use it up.
  p.shell.openWindow("settings");
}

}  // namespace brevanto
