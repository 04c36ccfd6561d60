#include "Brevanto/shell/AppShell.h"

#include <syslog.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <cerrno>
#include <cstdlib>

#include "Brevanto/account/AccountCenter.h"
#include "Brevanto/account/FileAccountPreferences.h"
#include "Brevanto/launch/LaunchSequence.h"
#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/manager/DesktopNotifier.h"
#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/manager/LaunchOptions.h"
#include "Brevanto/platform/LanguageModel.h"
#include "Brevanto/search/ContentIndex.h"
#include "Brevanto/search/SearchPanel.h"
#include "Brevanto/search/SearchProbes.h"
#include "Brevanto/search/SearchServices.h"
#include "Brevanto/search/SuggestPanel.h"
#include "Brevanto/shell/AppServices.h"
#include "Brevanto/shell/LabelStart.h"
#include "Brevanto/shell/QmlWindowHost.h"
#include "Brevanto/shell/RecoveryCodeText.h"
#include "Brevanto/shell/ReducedMotion.h"
#include "Brevanto/shell/ScreenRenderer.h"
#include "Brevanto/shell/ShellContext.h"
#include "Brevanto/shell/SingleInstance.h"
#include "Brevanto/shell/TrayIcon.h"
#include "Brevanto/shell/Updater.h"
#include "DriveCore/account/HardwareID.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/config/DriveIdentity.h"
#include "DriveCore/engine/DriveOptions.h"
#include "DriveCore/platform/Clock.h"
#include "DriveCore/platform/HttpClient.h"
#include "DriveCore/platform/Preferences.h"

#ifndef BREVANTO_GOOGLE_CLIENT_ID
#define BREVANTO_GOOGLE_CLIENT_ID ""
#endif

namespace brevanto {

namespace {

bool isRenderRun(const std::vector<std::string>& arguments) {
  return chooseLaunchCommand(arguments).command == LaunchCommand::render;
}

bool hasDesktop() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return true;
  }
  return false;
}

PanelFacts panelFacts(const DriveManager& manager) {
  PanelFacts facts;
  facts.hasDrive = manager.hasDrive();
  facts.driveName = manager.config() ? manager.config()->volumeName : appDisplayName();
  facts.mounted = manager.mounted();
  facts.mountPoint = manager.mountPoint().string();
  facts.message = manager.message().value_or("");
  facts.stateDir = manager.stateDir().string();
  return facts;
}

// The identity this machine gives the account server: the device hash of the machine id (the
// host name when there is none) and the host's name.
drive::AccountClient accountClient() {
  std::string hardware;
  try {
    hardware = drive::machineHardwareID();
  } catch (const drive::DriveError&) {
    hardware = drive::defaultDeviceName();
    if (hardware.empty()) hardware = "unknown";
  }
  std::string name = drive::defaultDeviceName();
  if (name.empty()) name = "Computer";
  return drive::AccountClient(
      serviceSite(), drive::AccountClient::deviceHash(hardware), name,
      drive::AccountClient::transportOver(std::make_shared<drive::HttpClient>()));
}

// Qt's own diagnostics go to the system log like ours: command runs keep standard error empty.
void toSystemLog(QtMsgType type, const QMessageLogContext&, const QString& message) {
  const int level = type == QtDebugMsg || type == QtInfoMsg ? LOG_DEBUG
                    : type == QtWarningMsg                  ? LOG_WARNING
                                                            : LOG_ERR;
  syslog(level, "%s", message.toUtf8().constData());
}

}  // namespace

struct AppShell::Running {
  std::shared_ptr<drive::Clock> clock = drive::Clock::system();
  ShellContext context{ViewContext{}};
  QQmlEngine engine;
  std::unique_ptr<QmlWindowHost> host;
  std::unique_ptr<WindowRegistry> registry;
  std::unique_ptr<LabelStart> labelStart;
  std::unique_ptr<TrayIcon> tray;
  std::unique_ptr<SingleInstance> instance;
  std::unique_ptr<Updater> updater;
  std::unique_ptr<QQuickView> panel;
  // The account and the notices (none in a command run); declared after the tray, whose
  // icon they set, and destroyed before it.
  std::shared_ptr<const drive::SecretStore> secrets;
  std::unique_ptr<drive::Preferences> preferences;
  std::unique_ptr<FileAccountPreferences> accountPreferences;
  std::unique_ptr<AppServices> services;
  QTimer signInWait;
  // The indexes, the rules and the search window; first to go, as they read the preferences.
  std::unique_ptr<search::SearchServices> search;
  std::unique_ptr<search::SearchPanel> searchPanel;
  std::unique_ptr<search::SuggestPanel> suggestPanel;
};

std::unique_ptr<QCoreApplication> AppShell::makeApplication(
    int& argc, char** argv, const std::vector<std::string>& arguments) {
  openlog("com.orvane.drive", LOG_PID, LOG_USER);
  qInstallMessageHandler(toSystemLog);
  if (isRenderRun(arguments)) {
    ScreenRenderer::prepareOffscreen();
    return std::make_unique<QGuiApplication>(argc, argv);
  }
  if (chooseLaunchCommand(arguments).command == LaunchCommand::normalStart && hasDesktop()) {
    auto app = std::make_unique<QApplication>(argc, argv);
    // The app lives in the tray: closing its last window does not end it.
    app->setQuitOnLastWindowClosed(false);
    return app;
  }
  return std::make_unique<QCoreApplication>(argc, argv);
}

AppShell::AppShell(DriveManager& manager, std::vector<std::string> arguments)
    : manager_(manager), arguments_(std::move(arguments)) {}

AppShell::~AppShell() = default;

bool AppShell::handOffToRunningApp() {
  if (isCommandRun(arguments_)) return false;
  return SingleInstance(SingleInstance::defaultSocketPath()).handOff(arguments_);
}

LaunchHooks AppShell::hooks() {
  LaunchHooks hooks;
  hooks.render = [this](std::function<void(Outcome)> finished) { render(std::move(finished)); };
  hooks.startShell = [this] { start(); };
  hooks.probe = [this](const LaunchChoice& choice) {
    NoModel model;
    search::ProbeContext context;
    context.arguments = arguments_;
    context.stateDir = manager_.stateDir().string();
    context.mountPoint = manager_.mountPoint().string();
    context.mount = [this] { manager_.mountDrive(); };
    context.model = &model;
    context.print = printLine;
    return search::runSearchProbe(choice, context);
  };
  return hooks;
}

void AppShell::render(std::function<void(Outcome)> finished) {
  // The pause lets the freshly mounted drive settle before its state is drawn; the event loop
  // keeps running meanwhile.
  QTimer::singleShot(1500, QCoreApplication::instance(), [this, finished = std::move(finished)] {
    const auto at = std::find(arguments_.begin(), arguments_.end(), "--render");
    const bool written =
        ScreenRenderer::renderShot(*(at + 1), *(at + 2), arguments_, panelFacts(manager_));
    finished(written ? Outcome::done : Outcome::notDone);
    QCoreApplication::quit();
  });
}

void AppShell::start() {
  running_ = std::make_unique<Running>();
  Running& r = *running_;
  const bool commandRun = isCommandRun(arguments_);

  if (!commandRun) {
    startServices();
    // The content index, the picture index and the rules, in the start's order.
    r.search = std::make_unique<search::SearchServices>(
        *r.preferences, manager_.stateDir().string(), manager_.mountPoint().string(),
        [this] { return manager_.mounted(); });
    r.search->start();
    r.instance = std::make_unique<SingleInstance>(SingleInstance::defaultSocketPath());
    QObject::connect(r.instance.get(), &SingleInstance::launched, [this](const QStringList& args) {
      std::vector<std::string> arguments;
      for (const QString& argument : args) arguments.push_back(argument.toStdString());
      // Google's answer goes to the waiting sign-in; the URL actions belong to the drive
      // manager, and until they exist only their hand-off is recorded.
      for (const std::string& argument : running_->services->launched(arguments)) {
        if (argument.rfind("dodadoruder:", 0) != 0) continue;
        // The URL action "search" toggles the search window.
        if ((argument == "dodadoruder://search" || argument.rfind("dodadoruder://search?", 0) == 0) &&
            running_->searchPanel) {
          running_->searchPanel->toggle();
          continue;
        }
        // suggest-name, tidy and whats open the suggest sheet for the item.
        if (auto asked = search::SuggestPanel::request(argument); asked && running_->suggestPanel) {
          running_->suggestPanel->show(asked->first, asked->second);
          continue;
        }
        syslog(LOG_INFO, "a URL of the app's scheme arrived from a later launch");
      }
    });
    if (!r.instance->listen()) syslog(LOG_WARNING, "the app's local socket could not be made");

    r.updater = std::make_unique<Updater>(
        std::make_shared<drive::HttpClient>(), r.clock,
        UpdateSettings::load(drive::Preferences(manager_.places())), appVersionText());
    r.updater->start(commandRun);
  }

  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return;

  ViewContext view;
  view.dark = systemLooksDark();
  view.reduceMotion = systemReducesMotion();
  view.commandRun = commandRun;
  r.context.setContext(view);
  r.context.install(r.engine);
  r.host = std::make_unique<QmlWindowHost>(
      r.engine,
      [this](const std::string& id) -> QVariantMap {
        if (id != "recovery") return {};
        std::string code;
        try {
          code = manager_.recoveryCode();
        } catch (const std::exception&) {
          // No drive, or the keychain could not be read: the window says "Not available".
        }
        const std::string drive =
            manager_.config() ? manager_.config()->volumeName : appDisplayName();
        return {{"code", QString::fromStdString(code)},
                {"drive", QString::fromStdString(drive)},
                {"shownCode", QString::fromStdString(RecoveryCodeText::shown(code))}};
      },
      nullptr);
  r.registry =
      std::make_unique<WindowRegistry>(*r.host, WindowRegistry::appWindows(appDisplayName()));
  if (r.search) {
    search::SearchModel::Services services;
    services.preferences = r.preferences.get();
    services.content = &r.search->content();
    services.pictures = &r.search->pictures();
    services.model = &r.search->model();
    services.stateDir = manager_.stateDir().string();
    r.searchPanel = std::make_unique<search::SearchPanel>(
        r.engine, std::move(services), appDisplayName(), manager_.mountPoint().string());
    r.suggestPanel = std::make_unique<search::SuggestPanel>(
        r.engine, r.search->model(), *r.preferences, manager_.mountPoint().string());
  }

  if (QSystemTrayIcon::isSystemTrayAvailable() &&
      qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
    r.tray = std::make_unique<TrayIcon>(
        *r.clock, [this] { return manager_.status(); }, QString::fromStdString(appDisplayName()));
    r.tray->animator().setReduceMotion(view.reduceMotion);
    // The watcher started before the icon existed.
    if (r.services) r.services->full().updateMenuIcon();
    QObject::connect(r.tray.get(), &TrayIcon::quitRequested, [] { QCoreApplication::quit(); });
    QObject::connect(r.tray.get(), &TrayIcon::panelRequested, [this] {
      Running& r = *running_;
      if (r.panel && r.panel->isVisible()) {
        r.panel->hide();
        return;
      }
      r.panel = std::make_unique<QQuickView>(&r.engine, nullptr);
      r.panel->setFlags(Qt::Popup | Qt::FramelessWindowHint);
      const PanelFacts facts = panelFacts(manager_);
      r.panel->setInitialProperties(
          {{"title", QString::fromStdString(facts.driveName)},
           {"state", QString::fromStdString(ShotTable::panelState(facts))}});
      r.panel->setResizeMode(QQuickView::SizeViewToRootObject);
      r.panel->setSource(QUrl(QStringLiteral("qrc:/qml/Panel.qml")));
      r.panel->show();
    });
    if (r.updater)
      QObject::connect(r.updater.get(), &Updater::checked, r.tray.get(),
                       [this](int outcome, const QString& text) {
                         if (outcome == static_cast<int>(UpdateCheck::Outcome::newer))
                           running_->tray->showMessage(QString::fromStdString(appDisplayName()),
                                                       text);
                       });
  }

  // The set-up window opens a moment after launch when this machine has no drive or no
  // account (the refresh above has already run).
  r.labelStart =
      std::make_unique<LabelStart>(*r.clock, [this] { running_->registry->open("setup"); });
  const bool signedIn = r.services && r.services->account().isSignedIn();
  if (auto wait = r.labelStart->begin(commandRun, manager_.hasDrive(), signedIn))
    QTimer::singleShot(*wait, QCoreApplication::instance(),
                       [this] { running_->labelStart->poll(); });
}

std::optional<drive::Account> AppShell::refreshedAccount(DriveManager& manager) {
  auto secrets = drive::DriveIdentity::secrets();
  drive::Preferences preferences(manager.places());
  FileAccountPreferences accountPreferences(preferences);
  AccountCenter::Neighbours neighbours;
  neighbours.followAccount = [&manager](const drive::Account& account) {
    manager.followAccount(account);
  };
  neighbours.forgetAfterRemoteSignOut = [&manager] {
    const bool had = manager.hasDrive();
    manager.forgetAfterRemoteSignOut();
    return had && !manager.hasDrive();
  };
  AccountCenter center(*secrets, accountPreferences, accountClient(), std::move(neighbours));
  center.refresh();
  return center.account();
}

void AppShell::statusPolled() {
  if (running_ && running_->services) running_->services->statusPolled();
}

void AppShell::startServices() {
  Running& r = *running_;
  r.secrets = drive::DriveIdentity::secrets();
  r.preferences = std::make_unique<drive::Preferences>(manager_.places());
  r.accountPreferences = std::make_unique<FileAccountPreferences>(*r.preferences);

  AppServices::Links links;
  links.clock = r.clock;
  auto notifier =
      std::make_shared<DesktopNotifier>(QDBusConnection::sessionBus(), appDisplayName());
  notifier->onClick = [this](const std::string& identifier) {
    // The main window is not part of this build yet; a signed-out notice asks for sign-in.
    if (FullCenter::clickAction(identifier) == FullCenter::Click::showSignIn && running_->registry)
      running_->registry->open("setup");
  };
  links.notifier = notifier;
  links.openBrowser = [](const std::string& url) {
    if (!QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode)))
      throw drive::DriveError(EIO, "The browser could not be opened.");
  };
  links.startWaitTicks = [this] { running_->signInWait.start(1000); };
  links.post = [](std::function<void()> task) {
    QTimer::singleShot(0, QCoreApplication::instance(), std::move(task));
  };
  links.wantsSignIn = [this] {
    if (running_->registry) running_->registry->open("setup");
  };
  links.menuIconFull = [this] { return running_->tray && running_->tray->animator().full(); };
  links.setMenuIconFull = [this](bool full) {
    if (running_->tray) running_->tray->animator().setFull(full);
  };
  r.services = std::make_unique<AppServices>(
      manager_, *r.secrets, *r.accountPreferences, accountClient(),
      AppServices::googleSettings(*r.preferences, BREVANTO_GOOGLE_CLIENT_ID), std::move(links));
  QObject::connect(&r.signInWait, &QTimer::timeout, [this] {
    if (!running_->services->waitTick()) running_->signInWait.stop();
  });
  r.services->start();
}

}  // namespace brevanto
