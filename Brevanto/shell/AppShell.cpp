#include "Brevanto/shell/AppShell.h"

#include <syslog.h>
#include <unistd.h>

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
#include "Brevanto/app/AccountInApp.h"
#include "Brevanto/app/AppServices.h"
#include "Brevanto/app/MainWindowInApp.h"
#include "Brevanto/app/PanelInApp.h"
#include "Brevanto/app/RunningApp.h"
#include "Brevanto/app/SearchInApp.h"
#include "Brevanto/app/SearchProbes.h"
#include "Brevanto/app/SettingsInApp.h"
#include "Brevanto/app/TrayInApp.h"
#include "Brevanto/home/HomeAdapter.h"
#include "Brevanto/home/HomeLive.h"
#include "Brevanto/launch/LaunchSequence.h"
#include "Brevanto/mainwindow/MainWindowAdapter.h"
#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/manager/FullCenter.h"
#include "Brevanto/manager/LaunchOptions.h"
#include "Brevanto/model/DeviceModel.h"
#include "Brevanto/panel/PanelWindow.h"
#include "Brevanto/platform/LanguageModel.h"
#include "Brevanto/shell/DisplayStart.h"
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
#include "Brevanto/space/SpaceModel.h"
#include "Brevanto/tray/TrayDropCommand.h"
#include "Brevanto/tray/TrayService.h"
#include "DriveCore/config/DriveIdentity.h"
#include "DriveCore/platform/Clock.h"
#include "DriveCore/platform/HttpClient.h"
#include "DriveCore/platform/Preferences.h"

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
  facts.driveName = manager.volumeName();
  facts.mounted = manager.mounted();
  facts.mountPoint = manager.mountPoint().string();
  facts.message = manager.message().value_or("");
  facts.stateDir = manager.stateDir().string();
  return facts;
}

// How often an app without a tray icon looks again for a tray host.
constexpr int kTrayWatchInterval = 1000;

// A launch that a link started (the desktop runs the entry's command for a dodadoruder: link,
// or for Google's answer, while no app runs yet) carries the link itself: the app takes it as
// it takes a later launch's, once the windows that answer it are there.
void takeLaunchLinks(RunningApp& app, DriveManager& manager,
                     const std::vector<std::string>& arguments) {
  if (!app.account()) return;
  for (const std::string& argument : app.account()->services().launched(arguments))
    if (argument.rfind("dodadoruder:", 0) == 0) manager.handleURL(argument);
}

}  // namespace

// What the features ask of the shell, answered over its windows, tray icon and updater.
class AppShell::Calls final : public ShellCalls {
 public:
  explicit Calls(AppShell& shell) : shell_(shell) {}
  void openWindow(const std::string& id) override;
  void closeWindow(const std::string& id) override;
  bool windowExists(const std::string& id) const override;
  void showSettings(const char* tab) override;
  void openMainWindow(const std::string& section) override;
  void statusPolled() override { shell_.statusPolled(); }
  void checkForUpdates() override;
  std::string updateStatus() const override;
  bool hasUpdateFeed(const drive::Preferences& preferences) const override;
  QRect trayIconGeometry() const override;
  void trayGulp() override;
  bool trayIconFull() const override;
  void setTrayIconFull(bool full) override;
  bool reduceMotion() const override { return systemReducesMotion(); }
  void accountRefreshed() override;

 private:
  Parts& parts() const { return *shell_.parts_; }

  AppShell& shell_;
};

// The shell's own parts around the features': the engine they draw with, the windows'
// registry, the tray icon, the single-instance socket and the updater.
struct AppShell::Parts {
  explicit Parts(AppShell& shell) : calls(shell) {}
  Calls calls;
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
  // The set-up window may open once both are true.
  bool accountRefreshed = false;
  bool windowsReady = false;
  // The features; after the tray, whose icon they set, and gone before it.
  std::unique_ptr<RunningApp> app;
};

void AppShell::Calls::openWindow(const std::string& id) {
  if (parts().registry) parts().registry->open(id);
}

void AppShell::Calls::closeWindow(const std::string& id) {
  if (parts().host) parts().host->close(id);
}

bool AppShell::Calls::windowExists(const std::string& id) const {
  return parts().host && parts().host->exists(id);
}

// Both reach features: nothing while the features are still being made.
void AppShell::Calls::showSettings(const char* tab) {
  if (!parts().app) return;
  if (SettingsInApp* settings = parts().app->settings()) settings->show(tab);
}

void AppShell::Calls::openMainWindow(const std::string& section) {
  if (!parts().app) return;
  shell_.openMainWindow();
  if (MainWindowInApp* window = parts().app->mainWindow(); window && !section.empty())
    window->select(section);
}

void AppShell::Calls::checkForUpdates() {
  if (parts().updater) parts().updater->checkNow();
}

std::string AppShell::Calls::updateStatus() const {
  return parts().updater ? parts().updater->statusText() : std::string();
}

bool AppShell::Calls::hasUpdateFeed(const drive::Preferences& preferences) const {
  const UpdateSettings feed = UpdateSettings::load(preferences);
  return !UpdateSettings::testFeedAddress(feed.testFeed).value_or(feed.feed).empty();
}

QRect AppShell::Calls::trayIconGeometry() const {
  return parts().tray ? parts().tray->iconGeometry() : QRect();
}

void AppShell::Calls::trayGulp() {
  if (!parts().tray) return;
  parts().tray->animator().gulp();
  parts().tray->animator().startTimer();
}

bool AppShell::Calls::trayIconFull() const {
  return parts().tray && parts().tray->animator().full();
}

void AppShell::Calls::setTrayIconFull(bool full) {
  if (parts().tray) parts().tray->animator().setFull(full);
}

void AppShell::Calls::accountRefreshed() {
  parts().accountRefreshed = true;
  shell_.openSetupWhenDue();
}

std::unique_ptr<QCoreApplication> AppShell::makeApplication(
    int& argc, char** argv, const std::vector<std::string>& arguments) {
  const bool start = chooseLaunchCommand(arguments).command == LaunchCommand::normalStart;
  // A person who started the app from a terminal reads there why it does what it does; a
  // command run keeps standard error empty, its diagnostics in the system log alone.
  startDiagnostics(start && !isCommandRun(arguments) && ::isatty(STDERR_FILENO) == 1);
  if (isRenderRun(arguments)) {
    ScreenRenderer::prepareOffscreen();
    return std::make_unique<QGuiApplication>(argc, argv);
  }
  if (start && hasDesktop()) {
    auto app = makeWindowedApplication(argc, argv);
    // The app lives in the tray: closing its last window does not end it.
    app->setQuitOnLastWindowClosed(false);
    return app;
  }
  return std::make_unique<QCoreApplication>(argc, argv);
}

AppShell::AppShell(DriveManager& manager, std::vector<std::string> arguments)
    : manager_(manager), arguments_(std::move(arguments)) {}

AppShell::~AppShell() = default;

std::optional<std::string> AppShell::cannotOpenWindows(const std::vector<std::string>& arguments) {
  if (isCommandRun(arguments) ||
      chooseLaunchCommand(arguments).command != LaunchCommand::normalStart ||
      qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr)
    return std::nullopt;
  return windowlessLine({});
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
    const drive::Preferences preferences(manager_.places());
    suggest::DeviceModel model(suggest::DeviceModel::standard(
        manager_.places(), std::filesystem::read_symlink("/proc/self/exe", error), &preferences));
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

void AppShell::start() {
  const bool commandRun = isCommandRun(arguments_);
  parts_ = std::make_unique<Parts>(*this);
  Parts& shell = *parts_;
  const bool windows = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
  ViewContext view;
  if (windows) {
    view.dark = systemLooksDark();
    view.reduceMotion = systemReducesMotion();
    view.commandRun = commandRun;
    shell.context.setContext(view);
    shell.context.install(shell.engine);
    shell.host = std::make_unique<QmlWindowHost>(
        shell.engine, [this](const std::string& id) { return parts_->app->window(id); }, nullptr);
    shell.registry =
        std::make_unique<WindowRegistry>(*shell.host, WindowRegistry::appWindows(appDisplayName()));
  }
  shell.app = std::make_unique<RunningApp>(RunningApp::Start{
      manager_, shell.calls, arguments_, commandRun, windows, shell.clock, shell.engine});

  if (!commandRun) {
    shell.instance = std::make_unique<SingleInstance>(SingleInstance::defaultSocketPath());
    QObject::connect(
        shell.instance.get(), &SingleInstance::launched, [this](const QStringList& args) {
          std::vector<std::string> arguments;
          for (const QString& argument : args) arguments.push_back(argument.toStdString());
          // Google's answer goes to the waiting sign-in; the URL actions to the drive manager, in
          // the order they came.
          for (const std::string& argument : parts_->app->account()->services().launched(arguments))
            if (argument.rfind("dodadoruder:", 0) == 0) manager_.handleURL(argument);
          // With no tray to click, every later launch brings the main window; with one, a launch
          // with nothing to hand over asks for the app itself.
          if (!parts_->tray)
            openMainWindow();
          else if (arguments.size() <= 1)
            parts_->app->panel()->showRunningApp();
        });
    if (!shell.instance->listen()) syslog(LOG_WARNING, "the app's local socket could not be made");
    manager_.setUrlOwners(shell.app->urlOwners());
    shell.updater = std::make_unique<Updater>(
        std::make_shared<drive::HttpClient>(), shell.clock,
        UpdateSettings::load(drive::Preferences(manager_.places())), appVersionText());
    shell.updater->start(commandRun);
  }
  if (!windows) {
    if (!commandRun) takeLaunchLinks(*shell.app, manager_, arguments_);
    return;
  }

  if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
      startTray(view);
    } else if (!commandRun) {
      // The desktop's panel may start after the app (an autostart that wins the race, a panel
      // restarted): the icon comes once a tray host is there.
      shell.trayWatch = std::make_unique<QTimer>();
      shell.trayWatch->setInterval(kTrayWatchInterval);
      QObject::connect(shell.trayWatch.get(), &QTimer::timeout, [this, view] {
        if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
        parts_->trayWatch->stop();
        startTray(view);
      });
      shell.trayWatch->start();
    }
  }

  shell.windowsReady = true;
  openSetupWhenDue();
  if (!commandRun) takeLaunchLinks(*shell.app, manager_, arguments_);
}

void AppShell::startTray(const ViewContext& view) {
  Parts& shell = *parts_;
  RunningApp& app = *shell.app;
  shell.tray = std::make_unique<TrayIcon>(
      *shell.clock, [this] { return manager_.status(); }, [this] { return manager_.mounted(); },
      QString::fromStdString(appDisplayName()));
  shell.tray->animator().setReduceMotion(view.reduceMotion);
  // The watcher started before the icon existed.
  if (app.account()) app.account()->full().updateMenuIcon();
  QObject::connect(shell.tray.get(), &TrayIcon::quitRequested, [] { QCoreApplication::quit(); });
  app.panel()->makeWindow(view.still());
  QObject::connect(shell.tray.get(), &TrayIcon::panelRequested, [this] {
    parts_->app->panel()->window()->toggle(parts_->tray->iconGeometry());
  });
  if (shell.updater)
    QObject::connect(shell.updater.get(), &Updater::checked, shell.tray.get(),
                     [this](int outcome, const QString& text) {
                       if (outcome == static_cast<int>(UpdateCheck::Outcome::newer))
                         parts_->tray->showMessage(QString::fromStdString(appDisplayName()), text);
                     });
  if (TrayInApp* drops = app.drops())
    QObject::connect(shell.tray.get(), &TrayIcon::dropTrayRequested,
                     [drops] { drops->service().openFromMenu(); });
}

void AppShell::openSetupWhenDue() {
  Parts& shell = *parts_;
  // The set-up window opens a moment after launch when this machine has no drive or no
  // account, as the account's refresh found it.
  const bool commandRun = isCommandRun(arguments_);
  if (shell.labelStart || !shell.windowsReady || !shell.app ||
      (!commandRun && !shell.accountRefreshed))
    return;
  shell.labelStart =
      std::make_unique<LabelStart>(*shell.clock, [this] { parts_->registry->open("setup"); });
  const bool signedIn = shell.app->account() && shell.app->account()->account().isSignedIn();
  // A drive in a local folder store (the test drive) works without any account: its start
  // does not ask for a sign-in.
  const auto& config = manager_.config();
  const bool needsNoAccount =
      config && std::holds_alternative<drive::DriveConfig::Local>(config->backend);
  if (auto wait =
          shell.labelStart->begin(commandRun, manager_.hasDrive(), signedIn || needsNoAccount))
    QTimer::singleShot(*wait, QCoreApplication::instance(), [this] { parts_->labelStart->poll(); });
  if (commandRun) return;
  // With no tray (no StatusNotifier or XEmbed host) the main window is the way in; with one,
  // its views are compiled and its look made ready now, off the click's path.
  if (!shell.tray)
    openMainWindow();
  else
    shell.mainWindowViews = std::make_unique<MainWindowPreload>(shell.engine);
  if (SearchInApp* search = shell.app->search()) search->startHotkey();
}

void AppShell::openMainWindow() {
  if (parts_ && parts_->registry) parts_->registry->open("main");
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
  if (parts_ && parts_->app) parts_->app->statusPolled();
}

}  // namespace brevanto
