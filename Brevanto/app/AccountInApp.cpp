/*
 * Builds the account services over the app's preferences and secrets and ties them to the desktop:
 * notices over the session bus, the browser, the tray icon and a one-second timer while a sign-in
 * waits. The constructor fills one bundle of links and moves it into AppServices, so a callback
 * must be set before that point. The accessors and start() pass straight through to that object.
 * giveMainWindow() leaves closures that refer to the same centres, so this object must outlive the
 * window parts it fills.
 */
#include "Brevanto/app/AccountInApp.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QTimer>
#include <QUrl>
#include <cerrno>

#include "Brevanto/account/AccountCenter.h"
#include "Brevanto/account/FileAccountPreferences.h"
#include "Brevanto/account/MachineAccountClient.h"
#include "Brevanto/app/AppServices.h"
#include "Brevanto/app/MainWindowParts.h"
#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/manager/DesktopNotifier.h"
#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/settings/FeedbackDraft.h"
#include "Brevanto/settings/SettingsAdapter.h"
#include "Brevanto/settings/VersionTexts.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/config/DriveIdentity.h"
#include "DriveCore/platform/Preferences.h"

#ifndef BREVANTO_GOOGLE_CLIENT_ID
#define BREVANTO_GOOGLE_CLIENT_ID ""
#endif

namespace brevanto {

AccountInApp::AccountInApp(AppShared& shared)
    : shared_(shared),
      secrets_(drive::DriveIdentity::secrets()),
      accountPreferences_(std::make_unique<FileAccountPreferences>(*shared.preferences)),
      signInWait_(std::make_unique<QTimer>()) {
  AppServices::Links links;
  links.clock = shared.clock;
  auto notifier =
      std::make_shared<DesktopNotifier>(QDBusConnection::sessionBus(), appDisplayName());
  ShellCalls& shell = shared.shell;
  // A click comes long after this constructor has ended, so the closure refers to the shell and to
  // nothing local. An identifier that maps to neither action opens nothing.
  notifier->onClick = [&shell](const std::string& identifier) {
    const auto click = FullCenter::clickAction(identifier);
    if (click == FullCenter::Click::showSignIn) shell.openWindow("setup");
    if (click == FullCenter::Click::showMainWindow) shell.openMainWindow();
  };
  links.notifier = notifier;
  // The throw leaves the opener in AppServices before it asks for wait ticks, so a browser that
  // cannot be opened does not start the timer.
  links.openBrowser = [](const std::string& url) {
    if (!QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode)))
      throw drive::DriveError(EIO, "The browser could not be opened.");
  };
  links.startWaitTicks = [this] { signInWait_->start(1000); };
  // A zero delay queues the task for the event loop, so it runs only after the present call has
  // returned.
  links.post = [](std::function<void()> task) {
    QTimer::singleShot(0, QCoreApplication::instance(), std::move(task));
  };
  links.wantsSignIn = [&shell] { shell.openWindow("setup"); };
  links.background = shared.background;
  links.appVersion = settings::appVersionText();
  links.systemVersion = settings::systemVersionText();
  // accountChanged_ is read when the call comes, so a listener set through onAccountChanged()
  // after construction is still heard.
  links.accountChanged = [this](const drive::Account& account) {
    if (accountChanged_) accountChanged_(account);
  };
  links.menuIconFull = [&shell] { return shell.trayIconFull(); };
  links.setMenuIconFull = [&shell](bool full) { shell.setTrayIconFull(full); };
  services_ = std::make_unique<AppServices>(
      shared.manager, *secrets_, *accountPreferences_, machineAccountClient(),
      AppServices::googleSettings(*shared.preferences, BREVANTO_GOOGLE_CLIENT_ID), std::move(links));
  // The timer runs until waitTick() finds no sign-in waiting, and startWaitTicks starts it again
  // for the next one. signInWait_ is declared after services_ and so is destroyed first: no tick
  // can reach services that are gone.
  QObject::connect(signInWait_.get(), &QTimer::timeout, [this] {
    if (!services_->waitTick()) signInWait_->stop();
  });
}

AccountInApp::~AccountInApp() = default;

void AccountInApp::start() {
  services_->start([&shell = shared_.shell] { shell.accountRefreshed(); });
}

// Holds a single listener; a second call replaces the first.
void AccountInApp::onAccountChanged(std::function<void(const drive::Account&)> then) {
  accountChanged_ = std::move(then);
}

AccountCenter& AccountInApp::account() { return services_->account(); }
GoogleSignIn& AccountInApp::google() { return services_->google(); }
FullCenter& AccountInApp::full() { return services_->full(); }
UploadLog& AccountInApp::uploadLog() { return services_->uploadLog(); }

void AccountInApp::giveMainWindow(MainWindowParts& parts) {
  AccountCenter& center = account();
  const FullCenter& full = this->full();
  // Without an account nothing is written, so the facts keep the values they came with.
  parts.facts.push_back([&center](mainwindow::MainWindowFacts& facts) {
    if (const auto& account = center.account()) {
      facts.signedIn = true;
      facts.accountEmail = account->email;
      facts.accountName = account->name;
    }
  });
  parts.homeFacts.push_back([&center, &full](home::HomeFacts& facts) {
    if (const auto& account = center.account()) {
      facts.signedIn = true;
      facts.accountName = account->name;
      facts.accountQuota = account->quotaBytes;
    }
    // A preview sets the same fact as a drive that is really full.
    facts.full = full.preview().has_value() || full.full().has_value();
    facts.waitsForSignIn = full.waitsForSignIn() || full.previewSignedOut();
  });
}

std::unique_ptr<settings::FeedbackAdapter> AccountInApp::feedbackModel() {
  // The draft is shared, so setting its centre here also affects the models handed out earlier.
  settings::FeedbackDraft& draft = settings::FeedbackDraft::shared();
  draft.setCenter(settings::FeedbackDraft::centerOf(account()));
  return std::make_unique<settings::FeedbackAdapter>(
      draft, settings::FeedbackAdapter::Texts{appDisplayName(), settings::appVersionText(),
                                              settings::systemVersionText()});
}

}  // namespace brevanto
