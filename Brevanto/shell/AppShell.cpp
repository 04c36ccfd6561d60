#include "Brevanto/shell/AppShell.h"

#include <syslog.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <variant>

#include "Brevanto/account/AccountCenter.h"
#include "Brevanto/account/FileAccountPreferences.h"
#include "Brevanto/account/MachineAccountClient.h"
#include "Brevanto/activity/ActivityAdapter.h"
#include "Brevanto/activity/ActivityInApp.h"
#include "Brevanto/app/AppParts.h"
#include "Brevanto/apps/AppsInApp.h"
#include "Brevanto/apps/AppsLive.h"
#include "Brevanto/home/HomeAdapter.h"
#include "Brevanto/home/HomeLive.h"
#include "Brevanto/home/MainWindowInApp.h"
#include "Brevanto/launch/LaunchSequence.h"
#include "Brevanto/mainwindow/MainWindowAdapter.h"
#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/manager/DesktopNotifier.h"
#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/manager/LaunchOptions.h"
#include "Brevanto/move/MoveCenter.h"
#include "Brevanto/move/MoveInApp.h"
#include "Brevanto/panel/PanelInApp.h"
#include "Brevanto/panel/PanelWindow.h"
#include "Brevanto/people/views/PeopleInApp.h"
#include "Brevanto/people/views/PeopleServices.h"
#include "Brevanto/suggest/DeviceModel.h"
#include "Brevanto/search/SearchInApp.h"
#include "Brevanto/search/SearchPanel.h"
#include "Brevanto/search/SearchProbes.h"
#include "Brevanto/search/SuggestPanel.h"
#include "Brevanto/settings/SettingsAdapter.h"
#include "Brevanto/settings/SettingsInApp.h"
#include "Brevanto/settings/VersionTexts.h"
#include "Brevanto/setup/SetupInApp.h"
#include "Brevanto/setup/SetupWork.h"
#include "Brevanto/sharing/ShareCenter.h"
#include "Brevanto/sharing/SharePanel.h"
#include "Brevanto/sharing/SharingInApp.h"
#include "Brevanto/shell/AppServices.h"
#include "Brevanto/shell/LabelStart.h"
#include "Brevanto/shell/MainWindowPreload.h"
#include "Brevanto/shell/QmlWindowHost.h"
#include "Brevanto/shell/ReducedMotion.h"
#include "Brevanto/shell/ScreenRenderer.h"
#include "Brevanto/shell/ShellContext.h"
#include "Brevanto/shell/SingleInstance.h"
#include "Brevanto/shell/TrayIcon.h"
#include "Brevanto/shell/UpdateCheck.h"
#include "Brevanto/shell/Updater.h"
#include "Brevanto/space/SpaceInApp.h"
#include "Brevanto/space/SpaceModel.h"
#include "Brevanto/tray/TrayDropCommand.h"
#include "Brevanto/tray/TrayInApp.h"
#include "Brevanto/tray/TrayService.h"
#include "Brevanto/versions/VersionsPanel.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/config/DriveIdentity.h"
#include "DriveCore/platform/Clock.h"
#include "DriveCore/platform/HttpClient.h"
#include "DriveCore/platform/Preferences.h"

#ifndef BREVANTO_GOOGLE_CLIENT_ID
#define BREVANTO_GOOGLE_CLIENT_ID ""
#endif

namespace brevanto {

namespace {

bool isRenderRun(const std::vector<std::string>& arguments) {
  const LaunchChoice choice = chooseLaunchCommand(arguments);
  // A free-up that ends in a picture draws offscreen too.
  return choice.command == LaunchCommand::render ||
         (choice.command == LaunchCommand::freeUp &&
          std::find(arguments.begin(), arguments.end(), "--then-render") != arguments.end());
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

// How often an app without a tray icon looks again for a tray host.
constexpr int kTrayWatchInterval = 1000;

// Qt's own diagnostics go to the system log like ours: command runs keep standard error empty.
void toSystemLog(QtMsgType type, const QMessageLogContext&, const QString& message) {
  const int level = type == QtDebugMsg || type == QtInfoMsg ? LOG_DEBUG
                    : type == QtWarningMsg                  ? LOG_WARNING
                                                            : LOG_ERR;
  syslog(level, "%s", message.toUtf8().constData());
}

// A launch that a link started (the desktop runs the entry's command for a dodadoruder: link,
// or for Google's answer, while no app runs yet) carries the link itself: the app takes it as
// it takes a later launch's, once the windows that answer it are there.
void takeLaunchLinks(AppParts& p, DriveManager& manager,
                     const std::vector<std::string>& arguments) {
  if (!p.services) return;
  for (const std::string& argument : p.services->launched(arguments))
    if (argument.rfind("dodadoruder:", 0) == 0) manager.handleURL(argument);
}

}  // namespace

// The shell's own parts around the features': the engine they draw with, the windows'
// registry, the tray icon, the single-instance socket and the updater.
struct AppShell::Running {
  Running(DriveManager& manager, std::vector<std::string> arguments, bool commandRun)
      : parts(manager, std::move(arguments), commandRun) {
    parts.clock = clock;
    parts.engine = &engine;
  }
  std::shared_ptr<drive::Clock> clock = drive::Clock::system();
  ShellContext context{ViewContext{}};
  QQmlEngine engine;
  // The main window's views and look, made ready while the tray waits for its first click.
  std::unique_ptr<MainWindowPreload> mainWindowViews;
  std::unique_ptr<QmlWindowHost> host;
  std::unique_ptr<WindowRegistry> registry;
  std::unique_ptr<LabelStart> labelStart;
  std::unique_ptr<TrayIcon> tray;
  // Looks for a tray host while the app has none.
  std::unique_ptr<QTimer> trayWatch;
  std::unique_ptr<SingleInstance> instance;
  std::unique_ptr<Updater> updater;
  // The features' parts; after the tray, whose icon they set, and gone before it.
  AppParts parts;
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

AppShell::~AppShell() {
  if (!running_) return;
  // The manager the set-up's work uses goes after the shell.
  if (running_->parts.work) running_->parts.work->close();
  closeAppBackup(running_->parts);
}

bool AppShell::handOffToRunningApp() {
  if (isCommandRun(arguments_)) return false;
  return SingleInstance(SingleInstance::defaultSocketPath()).handOff(arguments_);
}

LaunchHooks AppShell::hooks() {
  LaunchHooks hooks;
  hooks.render = [this](std::function<void(Outcome)> finished) { render(std::move(finished)); };
  hooks.thenRender = [this](SpaceModel& model, const std::string& path) {
    renderMainWindow(model, path);
  };
  hooks.startShell = [this] { start(); };
  hooks.probe = [this](const LaunchChoice& choice) -> std::optional<Outcome> {
    if (choice.command == LaunchCommand::trayDrop) {
      tray::TrayDropRun run;
      run.arguments = arguments_;
      run.path = choice.value;
      run.mount = [this] { manager_.mountDrive(); };
      run.mountPoint = manager_.mountPoint();
      run.appName = appDisplayName();
      run.print = printLine;
      return tray::runTrayDrop(run);
    }
    // The launch commands ask the on-device model as the running app would.
    std::error_code error;
    suggest::DeviceModel model(suggest::DeviceModel::standard(
        manager_.places(), std::filesystem::read_symlink("/proc/self/exe", error)));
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

void AppShell::renderMainWindow(SpaceModel& model, const std::string& path) {
  home::HomeAdapter::Links links;
  links.facts = [this, &model] {
    home::HomeFacts facts;
    facts.hasDrive = manager_.hasDrive();
    facts.status = manager_.status();
    facts.onAccountStorage = home::onAccountStorage(manager_.config());
    facts.appName = appDisplayName();
    facts.space = home::spaceFacts(model);
    return facts;
  };
  home::HomeAdapter home(std::move(links));
  mainwindow::MainWindowAdapter window(
      mainwindow::MainWindowModel(mainwindow::Section::home, {}),
      [this] {
        mainwindow::MainWindowFacts facts;
        facts.hasDrive = manager_.hasDrive();
        return facts;
      },
      &home);
  ViewContext context;
  context.commandRun = true;
  QVariantMap properties{{"model", QVariant::fromValue(static_cast<QObject*>(&window))},
                         {"implicitWidth", 1000},
                         {"implicitHeight", 612}};
  ScreenRenderer::writeSnapshot(QStringLiteral("MainWindow.qml"), properties, context, std::nullopt,
                                path);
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

void AppShell::answerShellCalls() {
  Running& r = *running_;
  AppParts::Shell& shell = r.parts.shell;
  shell.openWindow = [this](const std::string& id) {
    if (running_->registry) running_->registry->open(id);
  };
  shell.closeWindow = [this](const std::string& id) {
    if (running_->host) running_->host->close(id);
  };
  shell.windowExists = [this](const std::string& id) {
    return running_->host && running_->host->exists(id);
  };
  shell.showSettings = [this](const char* tab) { showSettings(running_->parts, tab); };
  shell.openMainWindow = [this] { openMainWindow(); };
  shell.openMainSection = [this](const std::string& section) {
    openMainWindow();
    if (running_->parts.mainWindow)
      running_->parts.mainWindow->select(QString::fromStdString(section));
  };
  shell.statusPolled = [this] { statusPolled(); };
  shell.startHotkey = [this] { search::startHotkey(running_->parts); };
  shell.checkForUpdates = [this] {
    if (running_->updater) running_->updater->checkNow();
  };
  shell.updateStatus = [this] {
    return running_->updater ? running_->updater->statusText() : std::string();
  };
  shell.hasUpdateFeed = [&p = r.parts] {
    const UpdateSettings feed = UpdateSettings::load(*p.preferences);
    return !UpdateSettings::testFeedAddress(feed.testFeed).value_or(feed.feed).empty();
  };
  shell.trayIconGeometry = [this] {
    return running_->tray ? running_->tray->iconGeometry() : QRect();
  };
  shell.trayGulp = [this] {
    if (!running_->tray) return;
    running_->tray->animator().gulp();
    running_->tray->animator().startTimer();
  };
  shell.reduceMotion = [] { return systemReducesMotion(); };

  AppParts& p = r.parts;
  AppParts::Follow& follow = p.follow;
  follow.home = [&p] { refreshHome(p); };
  follow.mainWindow = [&p] { refreshMainWindow(p); };
  follow.settings = [&p] { refreshSettings(p); };
  follow.activity = [&p] {
    if (p.activity) p.activity->refresh();
  };
  follow.sharedPage = [&p] { refreshSharedPage(p); };
  follow.panel = [&p] { panel::refreshPanelIfShowing(p); };
}

void AppShell::ownUrlActions() {
  AppParts& p = running_->parts;
  DriveManager::UrlOwners owners;
  owners.showSettings = [&p] { showSettings(p, nullptr); };
  owners.bringBack = [&p](const std::string& app) {
    if (p.apps) p.apps->center().bringBack(app);
  };
  owners.showMainWindow = [&p] { p.shell.openWindow("main"); };
  owners.search = [&p] {
    if (p.searchPanel) p.searchPanel->toggle();
  };
  owners.tray = [&p] {
    if (p.dropTray) p.dropTray->playDemo();
  };
  const auto suggesting = [&p](search::SuggestSheetModel::Kind kind) {
    return [&p, kind](const std::filesystem::path& item) {
      if (p.suggestPanel) p.suggestPanel->show(kind, item.string());
    };
  };
  owners.suggestName = suggesting(search::SuggestSheetModel::Kind::name);
  owners.tidy = suggesting(search::SuggestSheetModel::Kind::tidy);
  owners.whats = suggesting(search::SuggestSheetModel::Kind::whats);
  owners.shareWith = [&p](const std::filesystem::path& item) {
    if (p.people) p.people->shareWith(item);
  };
  owners.versions = [&p](const std::filesystem::path& file) {
    if (p.versionsPanel) p.versionsPanel->show(file.string());
  };
  // "Share…" from the file manager, while links are offered.
  owners.share = [&p](const std::filesystem::path& item) {
    if (p.sharePanel && p.preferences && passwordLinksOn(*p.preferences))
      p.sharePanel->present(item);
  };
  // Whether or not the window was open, it ends on the Shared section: a new window takes
  // the wish when it appears, an open one is told.
  owners.showShared = [&p] {
    if (p.share) p.share->wantsSharedSection = true;
    p.shell.openMainWindow();
    if (p.mainWindow) p.mainWindow->showShared();
  };
  owners.later = [](std::function<void()> task) {
    QTimer::singleShot(0, QCoreApplication::instance(), std::move(task));
  };
  owners.confirmKeep = confirmKeep;
  p.wired["url"] = owners;
  manager_.setUrlOwners(std::move(owners));
}

void AppShell::start() {
  const bool commandRun = isCommandRun(arguments_);
  running_ = std::make_unique<Running>(manager_, arguments_, commandRun);
  Running& r = *running_;
  AppParts& p = r.parts;
  p.work = std::make_shared<SetupWork>();
  p.background = [work = p.work.get()](std::function<void()> job, std::function<void()> done) {
    work->run(std::move(job), std::move(done));
  };
  answerShellCalls();

  if (!commandRun) {
    startServices();
    search::startSearch(p);
    startAppBackup(p);
    startApps(p);
    r.instance = std::make_unique<SingleInstance>(SingleInstance::defaultSocketPath());
    QObject::connect(r.instance.get(), &SingleInstance::launched, [this](const QStringList& args) {
      std::vector<std::string> arguments;
      for (const QString& argument : args) arguments.push_back(argument.toStdString());
      // Google's answer goes to the waiting sign-in; the URL actions to the drive manager, in
      // the order they came.
      for (const std::string& argument : running_->parts.services->launched(arguments))
        if (argument.rfind("dodadoruder:", 0) == 0) manager_.handleURL(argument);
      // With no tray to click, every later launch brings the main window; with one, a launch
      // with nothing to hand over asks for the app itself.
      if (!running_->tray)
        openMainWindow();
      else if (arguments.size() <= 1)
        panel::showRunningApp(running_->parts);
    });
    if (!r.instance->listen()) syslog(LOG_WARNING, "the app's local socket could not be made");
    ownUrlActions();
    r.updater = std::make_unique<Updater>(
        std::make_shared<drive::HttpClient>(), r.clock,
        UpdateSettings::load(drive::Preferences(manager_.places())), appVersionText());
    r.updater->start(commandRun);
  }

  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
    if (!commandRun) sharing::startSharing(p);
    if (!commandRun) takeLaunchLinks(p, manager_, arguments_);
    return;
  }

  ViewContext view;
  view.dark = systemLooksDark();
  view.reduceMotion = systemReducesMotion();
  view.commandRun = commandRun;
  r.context.setContext(view);
  r.context.install(r.engine);
  r.host = std::make_unique<QmlWindowHost>(
      r.engine,
      [&p](const std::string& id) -> QVariantMap {
        if (id == "setup") return setupWindow(p);
        if (id == "main") return mainWindow(p);
        if (id == "settings") return settingsWindow(p);
        if (id == "recovery") return recoveryWindow(p);
        return {};
      },
      nullptr);
  r.registry =
      std::make_unique<WindowRegistry>(*r.host, WindowRegistry::appWindows(appDisplayName()));
  p.versionsPanel =
      std::make_shared<VersionsPanel>(r.engine, [this] { return manager_.mountPoint().string(); });
  startActivity(p);
  if (p.services && !commandRun) startSpace(p);
  search::makeSearchWindows(p);

  if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
      startTray(view);
    } else if (!commandRun) {
      // The desktop's panel may start after the app (an autostart that wins the race, a panel
      // restarted): the icon comes once a tray host is there.
      r.trayWatch = std::make_unique<QTimer>();
      r.trayWatch->setInterval(kTrayWatchInterval);
      QObject::connect(r.trayWatch.get(), &QTimer::timeout, [this, view] {
        if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
        running_->trayWatch->stop();
        startTray(view);
      });
      r.trayWatch->start();
    }
  }

  if (!commandRun && p.preferences) tray::startDropTray(p);
  if (p.dropTray && r.tray)
    QObject::connect(r.tray.get(), &TrayIcon::dropTrayRequested,
                     [&p] { p.dropTray->openFromMenu(); });
  // Sharing follows the storage moves and the drop tray in the start's order, and people
  // follow sharing: the people controller opens over the sharing controller's engine.
  if (!commandRun) sharing::startSharing(p);
  if (!commandRun && p.services) startPeople(p);

  p.windowsReady = true;
  openSetupWhenDue();
  if (!commandRun) takeLaunchLinks(p, manager_, arguments_);
}

void AppShell::startTray(const ViewContext& view) {
  Running& r = *running_;
  AppParts& p = r.parts;
  r.tray = std::make_unique<TrayIcon>(
      *r.clock, [this] { return manager_.status(); }, [this] { return manager_.mounted(); },
      QString::fromStdString(appDisplayName()));
  r.tray->animator().setReduceMotion(view.reduceMotion);
  // The watcher started before the icon existed.
  if (p.full) p.full->updateMenuIcon();
  QObject::connect(r.tray.get(), &TrayIcon::quitRequested, [] { QCoreApplication::quit(); });
  // The panel's feedback pane and the settings window's tab show the app's one draft.
  panel::makePanel(p, view.still(), feedbackModel(p));
  QObject::connect(r.tray.get(), &TrayIcon::panelRequested,
                   [this] { running_->parts.panel->toggle(running_->tray->iconGeometry()); });
  if (r.updater)
    QObject::connect(r.updater.get(), &Updater::checked, r.tray.get(),
                     [this](int outcome, const QString& text) {
                       if (outcome == static_cast<int>(UpdateCheck::Outcome::newer))
                         running_->tray->showMessage(QString::fromStdString(appDisplayName()),
                                                     text);
                     });
  // A tray that came after the start finds the drop tray already made.
  if (p.dropTray)
    QObject::connect(r.tray.get(), &TrayIcon::dropTrayRequested,
                     [&p] { p.dropTray->openFromMenu(); });
}

void AppShell::openSetupWhenDue() {
  Running& r = *running_;
  AppParts& p = r.parts;
  // The set-up window opens a moment after launch when this machine has no drive or no
  // account, as the account's refresh found it.
  const bool commandRun = p.commandRun;
  if (r.labelStart || !p.windowsReady || (!commandRun && !p.accountRefreshed)) return;
  r.labelStart =
      std::make_unique<LabelStart>(*r.clock, [this] { running_->registry->open("setup"); });
  const bool signedIn = p.account && p.account->isSignedIn();
  // A drive in a local folder store (the test drive) works without any account: its start
  // does not ask for a sign-in.
  const auto& config = manager_.config();
  const bool needsNoAccount =
      config && std::holds_alternative<drive::DriveConfig::Local>(config->backend);
  if (auto wait = r.labelStart->begin(commandRun, manager_.hasDrive(), signedIn || needsNoAccount))
    QTimer::singleShot(*wait, QCoreApplication::instance(),
                       [this] { running_->labelStart->poll(); });
  if (commandRun) return;
  // With no tray (no StatusNotifier or XEmbed host) the main window is the way in; with one,
  // its views are compiled and its look made ready now, off the click's path.
  if (!r.tray)
    openMainWindow();
  else
    r.mainWindowViews = std::make_unique<MainWindowPreload>(r.engine);
  search::startHotkey(p);
}

const std::map<std::string, std::any>* AppShell::wiredLinks() const {
  return running_ ? &running_->parts.wired : nullptr;
}

void AppShell::openMainWindow() {
  if (running_ && running_->registry) running_->registry->open("main");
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
  AccountCenter center(*secrets, accountPreferences, machineAccountClient(), std::move(neighbours));
  center.refresh();
  return center.account();
}

void AppShell::statusPolled() {
  if (!running_) return;
  AppParts& p = running_->parts;
  if (p.services) p.services->statusPolled();
  refreshHome(p);
  refreshMainWindow(p);
  refreshSettings(p, true);
  // The open panel follows the status the poll just read.
  panel::refreshPanelIfShowing(p);
  // Uploads under way head the timeline.
  if (p.activity && manager_.status().pending != p.activityPending) {
    p.activityPending = manager_.status().pending;
    p.activity->refresh();
  }
  // A sign-out elsewhere brings the sign-in pages back over the set-up's steps.
  refreshSetupWindow(p);
}

void AppShell::startServices() {
  AppParts& p = running_->parts;
  AppParts& r = p;
  r.secrets = drive::DriveIdentity::secrets();
  r.preferences = std::make_unique<drive::Preferences>(p.manager.places());
  r.accountPreferences = std::make_unique<FileAccountPreferences>(*r.preferences);

  AppServices::Links links;
  links.clock = r.clock;
  auto notifier =
      std::make_shared<DesktopNotifier>(QDBusConnection::sessionBus(), appDisplayName());
  notifier->onClick = [&p](const std::string& identifier) {
    // The main window is not part of this build yet; a signed-out notice asks for sign-in.
    if (FullCenter::clickAction(identifier) == FullCenter::Click::showSignIn)
      p.shell.openWindow("setup");
  };
  links.notifier = notifier;
  links.openBrowser = [](const std::string& url) {
    if (!QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode)))
      throw drive::DriveError(EIO, "The browser could not be opened.");
  };
  links.startWaitTicks = [&p] { p.signInWait->start(1000); };
  links.post = [](std::function<void()> task) {
    QTimer::singleShot(0, QCoreApplication::instance(), std::move(task));
  };
  links.wantsSignIn = [&p] { p.shell.openWindow("setup"); };
  links.background = p.background;
  links.appVersion = settings::appVersionText();
  links.systemVersion = settings::systemVersionText();
  links.accountChanged = [&p](const drive::Account& account) {
    if (p.move) p.move->accountChanged(account);
  };
  links.menuIconFull = [this] { return running_->tray && running_->tray->animator().full(); };
  links.setMenuIconFull = [this](bool full) {
    if (running_->tray) running_->tray->animator().setFull(full);
  };
  r.services = std::make_shared<AppServices>(
      p.manager, *r.secrets, *r.accountPreferences, machineAccountClient(),
      AppServices::googleSettings(*r.preferences, BREVANTO_GOOGLE_CLIENT_ID), std::move(links));
  r.account = &r.services->account();
  r.google = &r.services->google();
  r.full = &r.services->full();
  r.uploadLog = &r.services->uploadLog();
  r.signInWait = std::make_shared<QTimer>();
  QObject::connect(r.signInWait.get(), &QTimer::timeout, [&p] {
    if (!p.services->waitTick()) p.signInWait->stop();
  });
  startMoves(p);
  r.services->start([this] {
    running_->parts.accountRefreshed = true;
    openSetupWhenDue();
  });
}

}  // namespace brevanto
