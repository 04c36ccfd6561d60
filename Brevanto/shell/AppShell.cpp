#include "Brevanto/shell/AppShell.h"

#include "Brevanto/people/DeviceAskModel.h"
#include "Brevanto/people/LivePeopleRows.h"
#include "Brevanto/people/PeopleCenter.h"
#include "Brevanto/people/views/DeviceAskAdapter.h"
#include "Brevanto/people/views/PeopleServices.h"
#include "Brevanto/setup/SetupAsking.h"

#include <syslog.h>

#include <algorithm>
#include <cctype>

#include <QPointer>
#include <QSysInfo>

#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <tuple>

#include "Brevanto/account/AccountCenter.h"
#include "Brevanto/account/FileAccountPreferences.h"
#include "Brevanto/account/SignInModel.h"
#include "Brevanto/activity/ActivityAdapter.h"
#include "Brevanto/activity/ActivityLive.h"
#include "Brevanto/apps/AppBackupCenter.h"
#include "Brevanto/apps/AppBackupSettingsAdapter.h"
#include "Brevanto/apps/AppBackupSettingsModel.h"
#include "Brevanto/apps/AppsLive.h"
#include "Brevanto/space/LiveApps.h"
#include "Brevanto/space/SpaceCenter.h"
#include "Brevanto/home/HomeAdapter.h"
#include "Brevanto/home/HomeLive.h"
#include "Brevanto/launch/LaunchSequence.h"
#include "Brevanto/mainwindow/Hotkey.h"
#include "Brevanto/mainwindow/MainWindowAdapter.h"
#include "Brevanto/mainwindow/X11KeyGrabber.h"
#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/manager/DesktopNotifier.h"
#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/manager/LaunchOptions.h"
#include "Brevanto/manager/MountTable.h"
#include "Brevanto/manager/StorageConnectionTest.h"
#include "Brevanto/move/MoveWindows.h"
#include "Brevanto/move/MoveWiring.h"
#include "Brevanto/panel/FileManager.h"
#include "Brevanto/panel/MakeRoom.h"
#include "Brevanto/panel/PanelLive.h"
#include "Brevanto/panel/PanelWindow.h"
#include "Brevanto/panel/RecentlyDeleted.h"
#include "Brevanto/panel/VolumeName.h"
#include "Brevanto/platform/LanguageModel.h"
#include "Brevanto/search/ContentIndex.h"
#include "Brevanto/search/PictureIndex.h"
#include "Brevanto/search/RulesAdapters.h"
#include "Brevanto/search/RulesCenter.h"
#include "Brevanto/search/SuggestCenter.h"
#include "Brevanto/search/SearchPanel.h"
#include "Brevanto/search/SearchProbes.h"
#include "Brevanto/search/SearchServices.h"
#include "Brevanto/search/SuggestPanel.h"
#include "Brevanto/search/SuggestionsAdapter.h"
#include "Brevanto/search/SuggestionsSection.h"
#include "Brevanto/settings/SettingsAdapter.h"
#include "DriveCore/appbackup/ProcWatcher.h"
#include "DriveCore/platform/ThreadTracker.h"
#include "Brevanto/sharing/ShareWiring.h"
#include "Brevanto/sharing/RequestPanel.h"
#include "Brevanto/sharing/SharePanel.h"
#include "Brevanto/sharing/SharedSectionModel.h"
#include "Brevanto/sharing/SharingAdapters.h"
#include "Brevanto/settings/VersionTexts.h"
#include "Brevanto/setup/LoginItem.h"
#include "Brevanto/account/AccountPaneModel.h"
#include "Brevanto/account/SignedInDevicesModel.h"
#include "Brevanto/views/AccountPaneAdapter.h"
#include "Brevanto/views/AccountPanePort.h"
#include "Brevanto/views/SignedInDevicesAdapter.h"
#include "Brevanto/views/SignedInDevicesPort.h"
#include "Brevanto/setup/RecoveryCodeText.h"
#include "Brevanto/setup/SetupAdapter.h"
#include "Brevanto/setup/SetupModel.h"
#include "Brevanto/setup/SetupWork.h"
#include "Brevanto/shell/AppServices.h"
#include "Brevanto/shell/LabelStart.h"
#include "Brevanto/shell/MainWindowPreload.h"
#include "Brevanto/shell/QmlWindowHost.h"
#include "Brevanto/shell/ReducedMotion.h"
#include "Brevanto/shell/ScreenRenderer.h"
#include "Brevanto/shell/ShellContext.h"
#include "Brevanto/shell/SingleInstance.h"
#include "Brevanto/shell/TrayIcon.h"
#include "Brevanto/search/FolderSuggestion.h"
#include "Brevanto/tray/TraySettingsAdapter.h"
#include "Brevanto/tray/TrayDropCommand.h"
#include "Brevanto/tray/DropStore.h"
#include "Brevanto/tray/TrayService.h"
#include "Brevanto/shell/Updater.h"
#include "Brevanto/versions/VersionsPanel.h"
#include "Brevanto/views/SignInAdapter.h"
#include "Brevanto/views/SignInPort.h"
#include "DriveCore/account/AccountRefusal.h"
#include "DriveCore/account/HardwareID.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/config/DriveIdentity.h"
#include "DriveCore/engine/DriveOptions.h"
#include "DriveCore/platform/Clock.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/platform/HttpClient.h"
#include "DriveCore/platform/Preferences.h"
#include "DriveCore/stores/account/AccountStore.h"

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

// The set-up window's sign-in pages over a sign-in model made anew each time the window enters
// sign-in: after a sign-out they start on their first page, not on "You're signed in" of the
// sign-in before.
class SetupSignInPort : public SignInPort {
 public:
  explicit SetupSignInPort(std::function<std::unique_ptr<SignInModel>()> make)
      : make_(std::move(make)) {
    renew();
  }
  // The model before is dropped; its answers still under way find it gone (SignInModel).
  void renew() {
    port_.reset();
    model_ = make_();
    port_ = std::make_unique<SignInModelPort>(*model_);
  }
  bool offersGoogle() const { return port_->offersGoogle(); }

  SignInFields fields() const override { return port_->fields(); }
  void setEmail(const std::string& text) override { port_->setEmail(text); }
  void setName(const std::string& text) override { port_->setName(text); }
  void sendCode(bool resend) override { port_->sendCode(resend); }
  void setCode(const std::string& typed) override { port_->setCode(typed); }
  void saveName() override { port_->saveName(); }
  void backToEmail() override { port_->backToEmail(); }
  void signInWithGoogle() override { port_->signInWithGoogle(); }
  void cancelGoogle() override { port_->cancelGoogle(); }

 private:
  std::function<std::unique_ptr<SignInModel>()> make_;
  std::unique_ptr<SignInModel> model_;
  std::unique_ptr<SignInModelPort> port_;
};

}  // namespace

struct AppShell::Running {
  std::shared_ptr<drive::Clock> clock = drive::Clock::system();
  ShellContext context{ViewContext{}};
  QQmlEngine engine;
  // The main window's views and look, made ready while the tray waits for its first click.
  std::unique_ptr<MainWindowPreload> mainWindowViews;
  std::unique_ptr<QmlWindowHost> host;
  std::unique_ptr<WindowRegistry> registry;
  std::unique_ptr<LabelStart> labelStart;
  std::unique_ptr<TrayIcon> tray;
  std::unique_ptr<SingleInstance> instance;
  std::unique_ptr<Updater> updater;
  // The tray's panel and the emptying of Recently Deleted it and the account settings offer.
  std::unique_ptr<panel::RecentlyDeletedEmptier> emptier;
  std::unique_ptr<panel::PanelWindow> panel;
  // The account and the notices (none in a command run); declared after the tray, whose
  // icon they set, and destroyed before it.
  std::shared_ptr<const drive::SecretStore> secrets;
  std::unique_ptr<drive::Preferences> preferences;
  std::unique_ptr<FileAccountPreferences> accountPreferences;
  std::unique_ptr<AppServices> services;
  // The storage moves; its run ends before the account centre it asks goes.
  std::shared_ptr<MoveCenter> move;
  std::unique_ptr<MoveWindows> moveWindows;
  QTimer signInWait;
  // The set-up's and the account's blocking work; its threads outlive a closed window and are
  // waited for at the end.
  SetupWork work;
  // The set-up window may open once both are true.
  bool accountRefreshed = false;
  bool windowsReady = false;
  std::unique_ptr<LoginItem> loginItem;
  struct SetupWindow {
    // The ask step's model and face; the set-up model's links point at the model.
    std::unique_ptr<DeviceAskModel> ask;
    std::unique_ptr<DeviceAskAdapter> askAdapter;
    std::unique_ptr<SetupSignInPort> port;
    std::unique_ptr<SignInAdapter> signInAdapter;
    std::unique_ptr<SetupAdapter> adapter;
  };
  std::unique_ptr<SetupWindow> setup;
  // The indexes, the rules and the search window; first to go, as they read the preferences.
  std::unique_ptr<search::SearchServices> search;
  // The app-data backup: its centre, its workers, and the look every 2 s for apps that quit
  // while a backup or restore waits for them.
  std::shared_ptr<AppBackupCenter> appBackup;
  std::unique_ptr<drive::ThreadTracker> appBackupThreads;
  // Shut when the shell goes: a backup still running then posts nothing to a gone app.
  struct Gate {
    std::mutex lock;
    bool open = true;
  };
  std::shared_ptr<Gate> appBackupGate = std::make_shared<Gate>();
  std::unique_ptr<QTimer> appQuitWatch;
  std::set<std::string> openApps;
  // App offloading and the record of app launches.
  std::unique_ptr<AppsLive> apps;
  // The free-up section's Apps page over the two centres (goes before them).
  std::unique_ptr<LiveApps> liveApps;
  std::unique_ptr<search::SearchPanel> searchPanel;
  std::unique_ptr<search::SuggestPanel> suggestPanel;
  // The free-up model and its section (a normal start); it outlives the windows that show it.
  std::unique_ptr<SpaceCenter> space;
  // The main window's adapters, made anew each time the window is made.
  std::unique_ptr<home::HomeAdapter> home;
  std::unique_ptr<mainwindow::MainWindowAdapter> mainWindow;
  // The Rules and Suggestions pages over the live centres, made with the window.
  std::unique_ptr<search::RulesSectionAdapter> rulesPage;
  std::unique_ptr<search::SuggestionsAdapter> suggestionsPage;
  // The people controller, device approval and the person panel (a normal start only);
  // before the Shared section's page, which reads its rows, so it goes after it.
  std::unique_ptr<PeopleServices> people;
  // The sharing controller and the timer of its step (none in a command run).
  std::shared_ptr<sharing::ShareCenter> share;
  QTimer shareStep;
  // The share sheet's window, and the Shared section's page (made with the main window). Its
  // people rows are the people controller's; without one (no account services) the empty
  // sample answers.
  std::unique_ptr<sharing::SharePanel> sharePanel;
  // The new-file-request sheet's window, opened from the Shared section.
  std::unique_ptr<sharing::RequestPanel> requestPanel;
  sharing::SamplePeopleRows peopleRows{std::chrono::system_clock::now(), true};
  std::unique_ptr<sharing::SharedSectionModel> sharedModel;
  std::unique_ptr<sharing::SharedSectionAdapter> sharedPage;
  // The search hot key (a normal start on a desktop only).
  std::unique_ptr<mainwindow::X11KeyGrabber> grabber;
  std::unique_ptr<mainwindow::Hotkey> hotkey;
  // The earlier-versions window, and the activity page's live model (the QML context property
  // "activityPage"), which follows the upload log and each poll.
  std::unique_ptr<VersionsPanel> versionsPanel;
  std::unique_ptr<ActivityAdapter> activity;
  // The settings window's models, made anew with each window; declared in the order they
  // are made so each goes before what it reads.
  struct SettingsWindow {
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
  std::unique_ptr<SettingsWindow> settings;
  std::int64_t activityPending = 0;
  // A change of the sharing controller: the home page's card, the sidebar's badge and, when
  // the records changed, the timeline.
  std::function<void()> sharesTold;
  // The drop tray (a normal start on a desktop); first to go, as it reads the others.
  std::unique_ptr<tray::TrayService> dropTray;
};

namespace {

// The question before keeping a large item or one that will not all fit: its button goes
// ahead, "Cancel" skips the item. Without a desktop nothing is kept unasked.
bool confirmKeep(const DriveManager::KeepQuestion& question) {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return false;
  QMessageBox box(QMessageBox::Question, QString::fromStdString(question.title),
                  QString::fromStdString(question.text));
  QPushButton* go = box.addButton(QString::fromStdString(question.got), QMessageBox::AcceptRole);
  box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  box.exec();
  return box.clickedButton() == go;
}

}  // namespace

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
  // The manager the set-up's work uses goes after the shell.
  if (running_) running_->work.close();
  if (running_ && running_->appBackupThreads) {
    {
      std::lock_guard<std::mutex> held(running_->appBackupGate->lock);
      running_->appBackupGate->open = false;
    }
    running_->appBackupThreads->close(std::chrono::seconds(5));
  }
}

bool AppShell::handOffToRunningApp() {
  if (isCommandRun(arguments_)) return false;
  return SingleInstance(SingleInstance::defaultSocketPath()).handOff(arguments_);
}

namespace {

// Calls `then` only when `read` gives something other than the last time: a timeline that is
// rebuilt at every scan step would lose its scroll place.
template <typename T>
std::function<void()> whenChanged(std::function<T()> read, std::function<void()> then) {
  auto last = std::make_shared<std::optional<T>>();
  return [last, read = std::move(read), then = std::move(then)] {
    T now = read();
    if (*last && **last == now) return;
    *last = std::move(now);
    then();
  };
}

}  // namespace

LaunchHooks AppShell::hooks() {
  LaunchHooks hooks;
  hooks.render = [this](std::function<void(Outcome)> finished) { render(std::move(finished)); };
  hooks.thenRender = [this](SpaceModel& model, const std::string& path) { renderMainWindow(model, path); };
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

void AppShell::renderMainWindow(SpaceModel& model, const std::string& path) {
  home::HomeAdapter::Links links;
  links.facts = [this, &model] {
    home::HomeFacts facts;
    facts.hasDrive = manager_.hasDrive();
    facts.status = manager_.status();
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
  ScreenRenderer::writeSnapshot(QStringLiteral("MainWindow.qml"), properties, context, std::nullopt, path);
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
    // The indexes' progress shows in the settings window as it comes.
    r.search->progressChanged = [this] {
      if (running_->settings) running_->settings->window->refresh();
    };
    r.search->start();
    // The Suggestions badge follows the ideas' count.
    r.search->suggestions().observe(whenChanged<std::size_t>(
        [this] { return running_->search->suggestions().count(); },
        [this] {
          if (running_->mainWindow) running_->mainWindow->refresh();
        }));
    startAppBackup();
    r.apps = std::make_unique<AppsLive>(r.engine, manager_);
    r.apps->watchLaunches();
    r.instance = std::make_unique<SingleInstance>(SingleInstance::defaultSocketPath());
    QObject::connect(r.instance.get(), &SingleInstance::launched, [this](const QStringList& args) {
      std::vector<std::string> arguments;
      for (const QString& argument : args) arguments.push_back(argument.toStdString());
      // Google's answer goes to the waiting sign-in; the URL actions to the drive manager, in
      // the order they came.
      for (const std::string& argument : running_->services->launched(arguments))
        if (argument.rfind("dodadoruder:", 0) == 0) manager_.handleURL(argument);
      // With no tray to click, every later launch brings the main window.
      if (!running_->tray) openMainWindow();
    });
    if (!r.instance->listen()) syslog(LOG_WARNING, "the app's local socket could not be made");
    DriveManager::UrlOwners owners;
    owners.showSettings = [this] { showSettings(); };
    owners.bringBack = [this](const std::string& app) {
      if (running_->apps) running_->apps->center().bringBack(app);
    };
    owners.showMainWindow = [this] {
      if (running_->registry) running_->registry->open("main");
    };
    owners.search = [this] {
      if (running_->searchPanel) running_->searchPanel->toggle();
    };
    owners.tray = [this] {
      if (running_->dropTray) running_->dropTray->playDemo();
    };
    const auto suggesting = [this](search::SuggestSheetModel::Kind kind) {
      return [this, kind](const std::filesystem::path& item) {
        if (running_->suggestPanel) running_->suggestPanel->show(kind, item.string());
      };
    };
    owners.suggestName = suggesting(search::SuggestSheetModel::Kind::name);
    owners.tidy = suggesting(search::SuggestSheetModel::Kind::tidy);
    owners.whats = suggesting(search::SuggestSheetModel::Kind::whats);
    owners.shareWith = [this](const std::filesystem::path& item) {
      if (running_->people) running_->people->shareWith(item);
    };
    owners.versions = [this](const std::filesystem::path& file) {
      if (running_->versionsPanel) running_->versionsPanel->show(file.string());
    };
    // Whether or not the window was open, it ends on the Shared section: a new window takes
    // the wish when it appears, an open one is told.
    // "Share…" from the file manager, while links are offered.
    owners.share = [this](const std::filesystem::path& item) {
      if (running_->sharePanel && running_->preferences && passwordLinksOn(*running_->preferences))
        running_->sharePanel->present(item);
    };
    owners.showShared = [this] {
      if (running_->share) running_->share->wantsSharedSection = true;
      openMainWindow();
      if (running_->mainWindow) running_->mainWindow->showShared();
    };
    owners.later = [](std::function<void()> task) {
      QTimer::singleShot(0, QCoreApplication::instance(), std::move(task));
    };
    owners.confirmKeep = confirmKeep;
    manager_.setUrlOwners(std::move(owners));

    r.updater = std::make_unique<Updater>(
        std::make_shared<drive::HttpClient>(), r.clock,
        UpdateSettings::load(drive::Preferences(manager_.places())), appVersionText());
    r.updater->start(commandRun);
  }

  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
    if (!commandRun) startSharing();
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
      [this](const std::string& id) -> QVariantMap {
        if (id == "setup") return setupWindow();
        if (id == "main") return mainWindow();
        if (id == "settings") return settingsWindow();
        if (id != "recovery") return {};
        drive::SecretString code;
        try {
          code = manager_.recoveryCode();
        } catch (const std::exception&) {
          // No drive, or the keychain could not be read: the window says "Not available".
        }
        const std::string drive =
            manager_.config() ? manager_.config()->volumeName : appDisplayName();
        // The window's texts are the first copies outside wiping memory.
        const drive::SecretString shown = RecoveryCodeText::shown(code.view());
        return {
            {"code", QString::fromUtf8(code.data(), static_cast<qsizetype>(code.size()))},
            {"drive", QString::fromStdString(drive)},
            {"shownCode", QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()))}};
      },
      nullptr);
  r.registry =
      std::make_unique<WindowRegistry>(*r.host, WindowRegistry::appWindows(appDisplayName()));
  r.versionsPanel =
      std::make_unique<VersionsPanel>(r.engine, [this] { return manager_.mountPoint().string(); });
  if (r.services) {
    // The controllers come later in the start; the page asks for each as it reads.
    ActivityControllers controllers;
    controllers.space = [this]() -> SpaceModel* {
      return running_->space ? &running_->space->model() : nullptr;
    };
    controllers.shares = [this] { return running_->share.get(); };
    controllers.people = [this]() -> PeopleCenter* {
      return running_->people ? &running_->people->people() : nullptr;
    };
    controllers.drops = [this]() -> tray::DropStore* {
      return running_->dropTray ? &running_->dropTray->store() : nullptr;
    };
    controllers.passwordLinks = [this] {
      return !running_->preferences || passwordLinksOn(*running_->preferences);
    };
    r.activity = liveActivity(manager_, r.services->uploadLog(),
                              [](const std::string& path) { search::revealInFileManager(path); },
                              std::move(controllers));
    r.services->uploadLog().changed = [this] {
      if (running_->activity) running_->activity->refresh();
    };
    r.engine.rootContext()->setContextProperty("activityPage", r.activity.get());
  }
  if (r.services && !commandRun) startSpace();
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
    r.suggestPanel->connect(&r.search->suggestions(), &r.search->rules(), r.search->readers());
  }

  if (QSystemTrayIcon::isSystemTrayAvailable() &&
      qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
    r.tray = std::make_unique<TrayIcon>(
        *r.clock, [this] { return manager_.status(); }, QString::fromStdString(appDisplayName()));
    r.tray->animator().setReduceMotion(view.reduceMotion);
    // The watcher started before the icon existed.
    if (r.services) r.services->full().updateMenuIcon();
    QObject::connect(r.tray.get(), &TrayIcon::quitRequested, [] { QCoreApplication::quit(); });
    r.emptier = std::make_unique<panel::RecentlyDeletedEmptier>(std::make_shared<ProcMountTable>(),
                                                                drive::FileSystem::standard());
    // The panel's feedback pane and the settings window's tab show the app's one draft.
    std::unique_ptr<QObject> feedback;
    if (r.services) {
      settings::FeedbackDraft& draft = settings::FeedbackDraft::shared();
      draft.setCenter(settings::FeedbackDraft::centerOf(r.services->account()));
      feedback = std::make_unique<settings::FeedbackAdapter>(
          draft, settings::FeedbackAdapter::Texts{appDisplayName(), settings::appVersionText(),
                                                  settings::systemVersionText()});
    }
    const bool feedbackOffered = feedback != nullptr;
    r.panel = std::make_unique<panel::PanelWindow>(r.engine, panelLinks(feedbackOffered),
                                                   view.still(), std::move(feedback));
    if (r.space)
      r.space->listen([this] {
        if (running_->panel) running_->panel->adapter().refresh();
      });
    QObject::connect(r.tray.get(), &TrayIcon::panelRequested,
                     [this] { running_->panel->toggle(running_->tray->iconGeometry()); });
    if (r.updater)
      QObject::connect(r.updater.get(), &Updater::checked, r.tray.get(),
                       [this](int outcome, const QString& text) {
                         if (outcome == static_cast<int>(UpdateCheck::Outcome::newer))
                           running_->tray->showMessage(QString::fromStdString(appDisplayName()),
                                                       text);
                       });
  }

  r.sharesTold = [this, timeline = whenChanged<std::vector<drive::ShareRecord>>(
                              [this] { return running_->share->records(); },
                              [this] {
                                if (running_->mainWindow) running_->mainWindow->refresh();
                                if (running_->activity) running_->activity->refresh();
                              })] {
    if (running_->home) running_->home->refresh();
    if (running_->share) timeline();
  };
  if (!commandRun && r.preferences) startDropTray();
  if (r.dropTray) {
    // The tray's own views keep the store's one hook; the panel and the timeline follow it.
    tray::DropStore& store = r.dropTray->store();
    store.onChange = [told = std::move(store.onChange), this,
                      timeline = whenChanged<std::vector<tray::DropRecord>>(
                          [this] { return running_->dropTray->store().records; },
                          [this] {
                            if (running_->activity) running_->activity->refresh();
                          })] {
      if (told) told();
      if (running_->panel && running_->panel->showing()) running_->panel->adapter().refresh();
      timeline();
    };
  }
  // Sharing follows the storage moves and the drop tray in the start's order, and people
  // follow sharing: the people controller opens over the sharing controller's engine.
  if (!commandRun) startSharing();
  if (!commandRun && r.services) startPeople();
  if (r.people) {
    using Told = std::tuple<std::vector<drive::IncomingShare>, std::vector<drive::PendingCode>,
                            std::vector<drive::Person>>;
    r.people->people().watch(
        [this, timeline = whenChanged<Told>(
                   [this] {
                     const PeopleCenter& people = running_->people->people();
                     return Told{people.incoming, people.pending, people.people};
                   },
                   [this] {
                     if (running_->activity) running_->activity->refresh();
                   })] {
          if (running_->home) running_->home->refresh();
          // The Sharing tab's trusted people and always-ask switch follow the controller live.
          if (running_->settings) running_->settings->window->refresh();
          timeline();
        });
  }

  r.windowsReady = true;
  openSetupWhenDue();
}


void AppShell::startSpace() {
  Running& r = *running_;
  SpaceCenter::Links links;
  links.home = manager_.places().home().string();
  links.appName = appDisplayName();
  links.mountPoint = [this] { return manager_.mountPoint().string(); };
  links.stateDir = [this] { return manager_.stateDir().string(); };
  links.mounted = [this] { return manager_.mounted(); };
  links.hasDrive = [this] { return manager_.hasDrive(); };
  links.isCommandRun = [] { return false; };
  links.refreshStatus = [this] { manager_.refreshStatus(); };
  links.roomLeft = [] { return DriveManager::roomLeft(); };
  links.volumeName = [volume = panel::homeVolumeName(manager_.places().home())] {
    return volume.empty() ? std::string("This computer") : volume;
  };
  links.reveal = [](const std::string& path) { panel::showItemInFileManager(path); };
  links.openBackupSettings = [this] { showSettings("appBackup"); };
  if (r.apps) {
    r.liveApps = std::make_unique<LiveApps>(r.apps->center(), [] { return AppBackupCenter::shared(); });
    links.apps = r.liveApps.get();
  }
  r.space = std::make_unique<SpaceCenter>(std::move(links));
  if (r.apps)
    r.apps->listen([this] {
      if (running_ && running_->space) running_->space->section()->refresh();
    });
  r.space->listen([this] {
    if (running_->home) running_->home->refresh();
  });
  // The Activity badge counts the moves; scan steps leave the sidebar alone.
  r.space->listen(whenChanged<std::size_t>([this] { return running_->space->model().moves().size(); },
                                           [this] {
                                             if (running_->mainWindow) running_->mainWindow->refresh();
                                           }));
  // Moves into the drive, put back or failed, and the model's message are told on the timeline.
  using Moves = std::pair<std::vector<drive::OffloadRecord>, std::optional<std::string>>;
  r.space->listen(whenChanged<Moves>(
      [this] { return Moves{running_->space->model().moves(), running_->space->model().message()}; },
      [this] {
        if (running_->activity) running_->activity->refresh();
      }));
}

void AppShell::startPeople() {
  Running& r = *running_;
  PeopleServices::Links links;
  links.manager = &manager_;
  links.account = &r.services->account();
  links.secrets = r.secrets.get();
  links.engine = &r.engine;
  links.notifier =
      std::make_shared<DesktopNotifier>(QDBusConnection::sessionBus(), appDisplayName());
  links.background = [this](std::function<void()> work, std::function<void()> done) {
    running_->work.run(std::move(work), std::move(done));
  };
  links.site = serviceSite();
  links.appDisplayName = appDisplayName();
  if (r.share) {
    sharing::SharingForPeople sharing = sharing::sharingForPeople(r.share);
    links.sharing.engine = std::move(sharing.engine);
    links.sharing.start = std::move(sharing.start);
    links.sharing.problem = std::move(sharing.problem);
    links.sharing.itemFor = std::move(sharing.itemFor);
    links.sharing.recordsChanged = std::move(sharing.recordsChanged);
  }
  r.people = std::make_unique<PeopleServices>(std::move(links));
  r.people->rows().changed = [this] {
    if (running_->sharedPage) running_->sharedPage->refresh();
  };
  r.people->start();
  // The request sheet asks people through the people controller, naming known ones short.
  if (r.requestPanel) {
    sharing::RequestPanel::People asking;
    asking.ask = [this](const std::string& address, const std::string& name,
                        const std::string& note, int days,
                        std::function<void(std::optional<std::string>, std::optional<std::string>)>
                            done) {
      running_->people->people().ask(
          address, name, note.empty() ? std::nullopt : std::optional<std::string>(note), days,
          [done = std::move(done)](const PeopleCenter::Result& result) {
            if (result.outcome)
              done(result.outcome->code, std::nullopt);
            else
              done(std::nullopt, result.problem);
          });
    };
    asking.shortName = [this](const std::string& address) -> std::optional<std::string> {
      std::string key = address;
      std::transform(key.begin(), key.end(), key.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      for (const drive::Person& person : running_->people->people().people)
        if (person.email == key) return person.shortName();
      return std::nullopt;
    };
    r.requestPanel->setPeople(std::move(asking));
  }
}

void AppShell::startSharing() {
  Running& r = *running_;
  sharing::ShareShellLinks links;
  links.post = [](std::function<void()> job) {
    // From the engine's and the work's threads: queued onto the main thread's event loop.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(job), Qt::QueuedConnection);
  };
  links.background = [this](std::function<void()> work) {
    running_->work.run(std::move(work), [] {});
  };
  links.arm = [this](double seconds, std::function<void()> step) {
    QObject::connect(&running_->shareStep, &QTimer::timeout, std::move(step));
    running_->shareStep.start(static_cast<int>(seconds * 1000));
  };
  links.account = [this]() -> std::optional<drive::Account> {
    if (!running_->services) return std::nullopt;
    return running_->services->account().account();
  };
  links.openFolder = [](const std::filesystem::path& folder) {
    panel::showFolderInFileManager(folder.string());
  };
  links.reveal = [](const std::filesystem::path& item) {
    panel::showItemInFileManager(item.string());
  };
  links.changed = [this] {
    if (running_->sharedPage) running_->sharedPage->refresh();
    if (running_->sharesTold) running_->sharesTold();
  };
  r.share = sharing::makeShareCenter(manager_, std::move(links), serviceSite(), appDisplayName());
  r.share->start();
  if (r.preferences && qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
    r.sharePanel =
        std::make_unique<sharing::SharePanel>(r.engine, r.share, *r.preferences, appDisplayName());
    r.requestPanel = std::make_unique<sharing::RequestPanel>(r.engine, r.share, *r.preferences,
                                                             appDisplayName());
  }
}

void AppShell::startDropTray() {
  Running& r = *running_;
  tray::TrayServiceLinks links;
  links.engine = &r.engine;
  links.preferences = r.preferences.get();
  links.mounted = [this] { return manager_.mounted(); };
  links.stateDir = [this] { return manager_.stateDir(); };
  links.mountPoint = [this] { return manager_.mountPoint(); };
  links.refreshStatus = [this] { manager_.refreshStatus(); };
  links.roomLeft = [] { return DriveManager::roomLeft(); };
  links.tellNotCopied = [this](const std::string& name, std::uint64_t bytes) {
    if (running_->services) running_->services->full().tellNotCopied(name, bytes);
  };
  links.gulp = [this] {
    if (!running_->tray) return;
    running_->tray->animator().gulp();
    running_->tray->animator().startTimer();
  };
  links.reduceMotion = [] { return systemReducesMotion(); };
  if (r.search) {
    search::FolderSuggestionSources sources;
    sources.preferences = r.preferences.get();
    sources.content = &r.search->content();
    const std::string stateDir = manager_.stateDir().string();
    const std::string mountPoint = manager_.mountPoint().string();
    links.suggestFolder = [sources, stateDir, mountPoint](const std::vector<std::string>& files) {
      return search::suggestFolder(files, stateDir, mountPoint, false, sources);
    };
  }
  links.iconGeometry = [this]() -> std::optional<TrayRect> {
    if (!running_->tray) return std::nullopt;
    const QRect at = running_->tray->iconGeometry();
    if (at.isEmpty()) return std::nullopt;
    return TrayRect{double(at.x()), double(at.y()), double(at.width()), double(at.height())};
  };
  links.appName = appDisplayName();
  r.dropTray = std::make_unique<tray::TrayService>(std::move(links));
  r.dropTray->start();
  if (r.tray)
    QObject::connect(r.tray.get(), &TrayIcon::dropTrayRequested,
                     [this] { running_->dropTray->openFromMenu(); });
}

void AppShell::openSetupWhenDue() {
  Running& r = *running_;
  // The set-up window opens a moment after launch when this machine has no drive or no
  // account, as the account's refresh found it.
  const bool commandRun = isCommandRun(arguments_);
  if (r.labelStart || !r.windowsReady || (!commandRun && !r.accountRefreshed)) return;
  r.labelStart =
      std::make_unique<LabelStart>(*r.clock, [this] { running_->registry->open("setup"); });
  const bool signedIn = r.services && r.services->account().isSignedIn();
  if (auto wait = r.labelStart->begin(commandRun, manager_.hasDrive(), signedIn))
    QTimer::singleShot(*wait, QCoreApplication::instance(),
                       [this] { running_->labelStart->poll(); });
  if (commandRun) return;
  // With no tray (no StatusNotifier or XEmbed host) the main window is the way in; with one,
  // its views are compiled and its look made ready now, off the click's path.
  if (!r.tray)
    openMainWindow();
  else
    r.mainWindowViews = std::make_unique<MainWindowPreload>(r.engine);
  startHotkey();
}

void AppShell::openMainWindow() {
  if (running_ && running_->registry) running_->registry->open("main");
}

void AppShell::startHotkey() {
  Running& r = *running_;
  if (!r.preferences || r.hotkey) return;
  r.grabber = std::make_unique<mainwindow::X11KeyGrabber>();
  r.hotkey = std::make_unique<mainwindow::Hotkey>(*r.grabber, [](std::function<void()> task) {
    QTimer::singleShot(0, QCoreApplication::instance(), std::move(task));
  });
  r.hotkey->action = [this] {
    if (running_->searchPanel) running_->searchPanel->toggle();
  };
  const mainwindow::SearchShortcut saved = mainwindow::savedShortcut(*r.preferences);
  const bool registered = r.hotkey->registerShortcut(saved);
  syslog(LOG_INFO, "search shortcut %s: %s", mainwindow::rawValue(saved).c_str(),
         registered ? "registered" : "not registered");
  if (!r.hotkey->available()) syslog(LOG_INFO, "search shortcut: this desktop has no global keys");
}

QVariantMap AppShell::mainWindow() {
  Running& r = *running_;
  r.mainWindow.reset();
  home::HomeAdapter::Links links;
  links.facts = [this] {
    home::HomeFacts facts;
    facts.hasDrive = manager_.hasDrive();
    facts.status = manager_.status();
    facts.uploadLeft = manager_.uploadLeft();
    facts.appName = appDisplayName();
    if (running_->services) {
      if (const auto& account = running_->services->account().account()) {
        facts.signedIn = true;
        facts.accountName = account->name;
        facts.accountQuota = account->quotaBytes;
      }
      const FullCenter& full = running_->services->full();
      facts.full = full.preview().has_value() || full.full().has_value();
      facts.waitsForSignIn = full.waitsForSignIn() || full.previewSignedOut();
    }
    if (running_->space) facts.space = home::spaceFacts(running_->space->model());
    if (running_->share)
      facts.shares = home::shareFacts(*running_->share,
                                      running_->people ? &running_->people->people() : nullptr);
    return facts;
  };
  links.go = [this](const std::string& section) {
    if (running_->mainWindow) running_->mainWindow->select(QString::fromStdString(section));
  };
  links.makeRoom = [this] { showSettings("account"); };
  links.signIn = [this] { running_->registry->open("setup"); };
  // Each time the page is shown its figure and moves come from the model, which measures
  // once a drive exists.
  links.appeared = [this] {
    if (!running_->space || !manager_.hasDrive()) return;
    SpaceModel& space = running_->space->model();
    space.currentCleaner();
    if (space.phase().kind == SpaceModel::PhaseKind::idle) space.scan();
  };
  r.home = std::make_unique<home::HomeAdapter>(std::move(links));

  mainwindow::MainWindowModel::Links actions;
  actions.postWantsSignIn = [this] { running_->registry->open("setup"); };
  actions.takeSharedWish = [this] {
    if (!running_->share) return false;
    const bool wish = running_->share->wantsSharedSection;
    running_->share->wantsSharedSection = false;
    return wish;
  };
  actions.openSettings = [this] { showSettings("account"); };
  actions.showSearch = [this] {
    if (running_->searchPanel) running_->searchPanel->show();
  };
  actions.openDriveFolder = [this] {
    QDesktopServices::openUrl(
        QUrl::fromLocalFile(QString::fromStdString(manager_.mountPoint().string())));
  };
  auto facts = [this] {
    mainwindow::MainWindowFacts facts;
    facts.hasDrive = manager_.hasDrive();
    if (running_->preferences) {
      facts.aiRules = running_->preferences->getBool("aiRules", false);
      facts.shortcut = mainwindow::savedShortcut(*running_->preferences);
    }
    switch (modelAvailability()) {
      case ModelAvailability::available:
        facts.model = mainwindow::ModelState::available;
        break;
      case ModelAvailability::deviceNotEligible:
        facts.model = mainwindow::ModelState::notEligible;
        break;
      default:
        facts.model = mainwindow::ModelState::otherwiseUnavailable;
        break;
    }
    if (running_->services)
      if (const auto& account = running_->services->account().account()) {
        facts.signedIn = true;
        facts.accountEmail = account->email;
        facts.accountName = account->name;
      }
    mainwindow::LiveControllers live;
    live.shares = running_->share.get();
    if (running_->space) live.space = &running_->space->model();
    if (running_->search) {
      live.ideas = &running_->search->suggestions();
      live.rules = &running_->search->rules();
    }
    mainwindow::fillCounts(facts, live);
    return facts;
  };
  r.mainWindow = std::make_unique<mainwindow::MainWindowAdapter>(
      mainwindow::MainWindowModel(mainwindow::Section::home, std::move(actions)), facts,
      r.home.get());
  if (r.space)
    r.mainWindow->setPageProperties(
        QStringLiteral("freeUp"),
        {{"model", QVariant::fromValue(static_cast<QObject*>(r.space->section()))}});
  // The Activity page is the app's one live timeline.
  if (r.activity)
    r.mainWindow->setPageProperties(
        QStringLiteral("activity"),
        {{"model", QVariant::fromValue(static_cast<QObject*>(r.activity.get()))}});
  if (r.search && r.preferences) {
    r.rulesPage.reset();
    r.suggestionsPage.reset();
    r.rulesPage = std::make_unique<search::RulesSectionAdapter>(r.search->rules(),
                                                                r.search->model(), false);
    r.suggestionsPage = std::make_unique<search::SuggestionsAdapter>(
        search::SuggestionsSection::read(*r.preferences,
                                         modelUnavailableReason(r.search->model()),
                                         manager_.mounted(), false),
        r.preferences.get(), nullptr, &r.search->suggestions(), [this](const std::string& folder) {
          if (!running_->suggestPanel || !running_->search) return;
          // The idea's plan: the sheet starts at it instead of asking again.
          std::optional<drive::TidyPlan> plan;
          for (const auto& idea : running_->search->suggestions().tidies())
            if (idea.path == folder) plan = idea.plan;
          running_->suggestPanel->show(search::SuggestSheetModel::Kind::tidy, folder, plan);
        });
    r.mainWindow->setPageProperties(
        QStringLiteral("rules"),
        {{"model", QVariant::fromValue(static_cast<QObject*>(r.rulesPage.get()))}});
    // The rules centre tells its one listener, this page, of each scan; the badge follows it.
    QObject::connect(r.rulesPage.get(), &search::RulesSectionAdapter::changed, r.mainWindow.get(),
                     [this] { running_->mainWindow->refresh(); });
    r.mainWindow->setPageProperties(
        QStringLiteral("suggestions"),
        {{"model", QVariant::fromValue(static_cast<QObject*>(r.suggestionsPage.get()))}});
  }
  if (r.share) {
    r.sharedPage.reset();
    sharing::SharedSectionModel::Seams seams;
    seams.facts = [this] {
      sharing::SharedSectionModel::Facts facts;
      facts.hasDrive = manager_.hasDrive();
      facts.mounted = manager_.mounted();
      facts.mountPoint = manager_.mountPoint();
      facts.passwordLinksOn = !running_->preferences || passwordLinksOn(*running_->preferences);
      facts.signedIn = running_->services && running_->services->account().isSignedIn();
      facts.appName = appDisplayName();
      return facts;
    };
    seams.copy = sharing::copyToClipboard;
    seams.openLink = [](const std::string& link) {
      const QUrl url(QString::fromStdString(link), QUrl::StrictMode);
      if (url.isValid()) QDesktopServices::openUrl(url);
    };
    seams.changed = [this] {
      if (running_->sharedPage) running_->sharedPage->refresh();
    };
    sharing::PeopleRows& people =
        r.people ? static_cast<sharing::PeopleRows&>(r.people->rows()) : r.peopleRows;
    r.sharedModel = std::make_unique<sharing::SharedSectionModel>(r.share, people, std::move(seams));
    r.sharedPage = std::make_unique<sharing::SharedSectionAdapter>(*r.sharedModel);
    r.sharedPage->setPeople(&people);
    QObject::connect(r.sharedPage.get(), &sharing::SharedSectionAdapter::newRequestWanted,
                     r.sharedPage.get(), [this] {
                       if (!running_->requestPanel) return;
                       const bool signedIn =
                           running_->services && running_->services->account().isSignedIn();
                       running_->requestPanel->present(signedIn);
                     });
    QObject::connect(r.sharedPage.get(), &sharing::SharedSectionAdapter::shareWithPersonWanted,
                     [this] {
                       if (running_->people) running_->people->chooseAndShare();
                     });
    r.mainWindow->setPageProperties(
        QStringLiteral("shared"),
        {{"model", QVariant::fromValue(static_cast<QObject*>(r.sharedPage.get()))}});
  }
  QObject* adapter = r.mainWindow.get();
  return {{"model", QVariant::fromValue(adapter)}};
}

void AppShell::showSettings(const char* tab) {
  Running& r = *running_;
  if (tab != nullptr) settings::pendingTab() = settings::tabFromRaw(tab);
  // "com.orvane.drive.settingsTab": an open window switches now; a new one takes the pending
  // tab as it is made.
  if (r.settings && r.host && r.host->exists("settings")) r.settings->window->applyPendingTab();
  if (r.registry) r.registry->open("settings");
}

QVariantMap AppShell::settingsWindow() {
  Running& r = *running_;
  r.settings.reset();
  if (!r.services || !r.preferences) return {};
  auto parts = std::make_unique<Running::SettingsWindow>();
  AccountCenter& center = r.services->account();
  const bool commandRun = isCommandRun(arguments_);

  AccountPaneModel::Surroundings around;
  around.config = [this] { return manager_.config(); };
  around.mounted = [this] { return manager_.mounted(); };
  // The moves' rows and "Use It Here" go to the storage-move centre; without one (a command
  // run) no move runs here and "Use It Here" says it cannot follow.
  around.isMoving = [] { return false; };
  if (r.move) giveMoveHooks(around, r.move);
  around.wantsSignIn = [this] { running_->registry->open("setup"); };
  around.post = [](std::function<void()> task) {
    QTimer::singleShot(0, QCoreApplication::instance(), std::move(task));
  };
  around.appName = appDisplayName();
  parts->paneModel = std::make_unique<AccountPaneModel>(center, around);
  AccountPaneModelPort::Drive paneDrive;
  paneDrive.status = [this] { return manager_.status(); };
  paneDrive.ownStorage = [this] {
    return manager_.config() && std::holds_alternative<drive::S3Config>(manager_.config()->backend);
  };
  if (r.emptier)
    paneDrive.emptyTrash = r.emptier->forAccountPane([this] { return manager_.mountPoint(); },
                                                     [this] { return manager_.status(); });
  parts->panePort =
      std::make_unique<AccountPaneModelPort>(*parts->paneModel, center, around, std::move(paneDrive));
  parts->pane = std::make_unique<AccountPaneAdapter>(
      *parts->panePort, AccountPaneAdapter::contactSheets(center, [this] {
        if (running_->settings) {
          running_->settings->paneModel->contactDone();
          running_->settings->pane->refresh();
        }
      }));
  // A status row that asks for the own-storage sheet opens it as a window; its closing tells
  // the pane.
  QObject::connect(parts->pane.get(), &AccountPaneAdapter::changed, [this] {
    Running& running = *running_;
    if (!running.settings || !running.moveWindows) return;
    const auto sheet = running.settings->paneModel->ownSheet();
    if (!sheet || running.moveWindows->ownStorageShowing()) return;
    const auto purpose = *sheet == AccountPaneModel::OwnSheet::follow
                             ? OwnStorageSheetModel::Purpose::follow
                             : *sheet == AccountPaneModel::OwnSheet::changeBucket
                                   ? OwnStorageSheetModel::Purpose::changeBucket
                                   : OwnStorageSheetModel::Purpose::start;
    running.moveWindows->showOwnStorage(purpose, [this] {
      if (!running_ || !running_->settings) return;
      running_->settings->paneModel->ownSheetClosed();
      running_->settings->pane->refresh();
    });
  });
  parts->devicesModel = std::make_unique<SignedInDevicesModel>(center, commandRun, [this] {
    if (running_->settings) running_->settings->devices->refresh();
  });
  parts->devicesPort = std::make_unique<SignedInDevicesModelPort>(*parts->devicesModel, center);
  parts->devices = std::make_unique<SignedInDevicesAdapter>(
      *parts->devicesPort, [] { return std::chrono::system_clock::now(); });

  settings::FeedbackDraft& draft = settings::FeedbackDraft::shared();
  draft.setCenter(settings::FeedbackDraft::centerOf(center));
  parts->feedback = std::make_unique<settings::FeedbackAdapter>(
      draft, settings::FeedbackAdapter::Texts{appDisplayName(), settings::appVersionText(),
                                              settings::systemVersionText()});

  settings::SettingsLinks links;
  links.appName = appDisplayName();
  links.commandRun = commandRun;
  links.preferences = r.preferences.get();
  links.account = [&center] { return center.account(); };
  if (!r.loginItem)
    r.loginItem = std::make_unique<LoginItem>(
        manager_.places(), std::filesystem::read_symlink("/proc/self/exe"), appDisplayName());
  links.opensAtLogin = [this] {
    return running_->loginItem->status() == LoginItem::Status::enabled;
  };
  links.setOpensAtLogin = [this](bool on) {
    on ? running_->loginItem->registerItem() : running_->loginItem->unregisterItem();
  };
  // A window opened before the start registered the hot key makes it now.
  if (!r.hotkey && !commandRun) startHotkey();
  links.shortcutsAvailable = [this] { return running_->hotkey && running_->hotkey->available(); };
  links.registerShortcut = [this](mainwindow::SearchShortcut shortcut) {
    if (!running_->hotkey || !running_->hotkey->available())
      return settings::ShortcutAnswer::unavailable;
    return running_->hotkey->registerShortcut(shortcut) ? settings::ShortcutAnswer::registered
                                                        : settings::ShortcutAnswer::taken;
  };
  SmartFeatureCalls smart = smartFeatureCalls();
  links.contentIndexUpdate = std::move(smart.contentIndexUpdate);
  links.pictureIndexUpdate = std::move(smart.pictureIndexUpdate);
  links.rulesSetEnabled = std::move(smart.rulesSetEnabled);
  if (r.search) {
    links.suggestSwitchesChanged = [this] { running_->search->suggestions().switchesChanged(); };
    links.inside = [this] {
      const search::IndexProgress& p = running_->search->progress();
      return std::pair<std::int64_t, std::int64_t>{p.read, p.readWaiting};
    };
    links.pictures = [this] {
      const search::IndexProgress& p = running_->search->progress();
      return settings::SettingsLinks::Pictures{p.picturesSeen, p.picturesWaiting,
                                               p.picturesCloudOnly};
    };
  }
  links.modelUnavailableReason = [] { return modelUnavailableReason(); };
  links.config = [this] { return manager_.config(); };
  links.status = [this] { return manager_.status(); };
  links.keptItems = [this] { return manager_.keptItems(); };
  links.mounted = [this] { return manager_.mounted(); };
  links.mountPoint = [this] { return manager_.mountPoint(); };
  links.uploadSpeed = [this] { return manager_.uploadSpeed(); };
  links.setUploadSpeed = [this](const DriveManager::UploadSpeed& speed) {
    return manager_.setUploadSpeed(speed);
  };
  links.cacheBudgetGB = [this] { return manager_.cacheBudgetGB(); };
  links.setCacheBudget = [this](int gigabytes) { manager_.setCacheBudget(gigabytes); };
  links.keep = [this](const std::filesystem::path& item, bool on) {
    return manager_.keep(item, on);
  };
  links.setMessage = [this](std::optional<std::string> message) {
    manager_.setMessage(std::move(message));
  };
  // Large items and items that will not all fit are asked about first.
  links.keepChosen = [this](std::vector<std::filesystem::path> items) {
    manager_.keepChosen(items, confirmKeep);
  };
  links.openRecovery = [this] { running_->registry->open("recovery"); };
  links.passwordLinksOn = [this] { return passwordLinksOn(*running_->preferences); };
  if (r.people) linkTrustedPeople(links, r.people->people());
  links.updates = [this] {
    const drive::Preferences& p = *running_->preferences;
    return UpdatesSection::make(appDisplayName(), settings::appVersionText(),
                                running_->updater ? running_->updater->statusText() : "",
                                p.getBool("updates.checkAutomatically", true),
                                p.getBool("updates.downloadAutomatically", false));
  };
  links.checkForUpdates = [this] {
    if (running_->updater) running_->updater->checkNow();
  };
  parts->window = std::make_unique<settings::SettingsAdapter>(std::move(links));
  parts->window->applyPendingTab();
  parts->tray = std::make_unique<tray::TraySettings>(*r.preferences, appDisplayName());
  std::optional<std::string> trayUnavailable;
  if (r.dropTray) trayUnavailable = r.dropTray->unavailableReason();
  parts->trayAdapter = std::make_unique<tray::TraySettingsAdapter>(
      *parts->tray, QString::fromStdString(trayUnavailable.value_or("")));
  if (r.appBackup)
    parts->appBackup = std::make_unique<AppBackupSettingsAdapter>(std::make_unique<AppBackupSettingsModel>(
        r.appBackup, [] { return std::chrono::system_clock::now(); }));
  r.settings = std::move(parts);
  QObject* window = r.settings->window.get();
  QObject* pane = r.settings->pane.get();
  QObject* devices = r.settings->devices.get();
  QObject* feedback = r.settings->feedback.get();
  return {{"model", QVariant::fromValue(window)},
          {"accountModel", QVariant::fromValue(pane)},
          {"devicesModel", QVariant::fromValue(devices)},
          {"feedbackModel", QVariant::fromValue(feedback)},
          {"trayModel", QVariant::fromValue(static_cast<QObject*>(r.settings->trayAdapter.get()))},
          {"appBackupModel", QVariant::fromValue(static_cast<QObject*>(r.settings->appBackup.get()))}};
}

void linkTrustedPeople(settings::SettingsLinks& links, PeopleCenter& people) {
  PeopleCenter* center = &people;
  links.people = [center] { return center->people; };
  links.alwaysAsk = [center] { return center->alwaysAsk; };
  links.setAlwaysAsk = [center](bool on) { center->setAlwaysAsk(on); };
  links.forget = [center](const drive::Person& person) { center->forget(person); };
}

AppShell::SmartFeatureCalls AppShell::smartFeatureCalls() {
  SmartFeatureCalls calls;
  if (!running_->search) return calls;
  calls.contentIndexUpdate = [this] {
    running_->search->updateContent(manager_.mountPoint().string());
  };
  calls.pictureIndexUpdate = [this] {
    running_->search->updatePictures(manager_.mountPoint().string());
  };
  calls.rulesSetEnabled = [this](bool on) {
    running_->preferences->setBool("aiRules", on);
    running_->search->rules().rearm();
  };
  return calls;
}

void AppShell::startAppBackup() {
  Running& r = *running_;
  QObject* app = QCoreApplication::instance();
  r.appBackupThreads = std::make_unique<drive::ThreadTracker>();
  AppBackupCenter::Environment environment = AppBackupCenter::standardParts(manager_.places());
  environment.preferences = std::make_shared<drive::Preferences>(manager_.places());
  DriveManager* manager = &manager_;  // outlives the shell
  environment.mounted = [manager] { return manager->mounted(); };
  environment.mountPoint = [manager] { return manager->mountPoint(); };
  environment.isAppRunning = [](const std::string& id) { return drive::runningDesktopIds().contains(id); };
  environment.post = [app, gate = r.appBackupGate](std::function<void()> job) {
    std::lock_guard<std::mutex> held(gate->lock);
    if (gate->open) QTimer::singleShot(0, app, std::move(job));
  };
  drive::ThreadTracker* threads = r.appBackupThreads.get();
  environment.background = [threads](std::function<void()> job) {
    if (!threads->start("app backup", std::move(job)))
      syslog(LOG_WARNING, "an app backup could not start: shutting down");
  };
  environment.after = [app](std::chrono::seconds delay, std::function<void()> job) {
    QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(delay), app, std::move(job));
  };
  environment.every = [app](std::chrono::seconds period, std::function<void()> job) {
    auto* timer = new QTimer(app);
    QObject::connect(timer, &QTimer::timeout, app, std::move(job));
    timer->start(std::chrono::duration_cast<std::chrono::milliseconds>(period));
  };
  environment.showBackupSettings = [this] { showSettings("appBackup"); };
  r.appBackup = AppBackupCenter::make(std::move(environment));
  AppBackupCenter::shared() = r.appBackup;
  r.appBackup->start();
  // Quits matter only while the centre waits for an app, so /proc is read only then.
  r.appQuitWatch = std::make_unique<QTimer>();
  QObject::connect(r.appQuitWatch.get(), &QTimer::timeout, [this] {
    Running& now = *running_;
    if (!now.appBackup || now.appBackup->waiting().empty()) {
      now.openApps.clear();
      return;
    }
    std::set<std::string> open = drive::runningDesktopIds();
    for (const std::string& id : now.openApps)
      if (!open.contains(id)) now.appBackup->appDidQuit(id);
    now.openApps = std::move(open);
  });
  r.appQuitWatch->start(2000);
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
  if (running_ && running_->home) running_->home->refresh();
  if (running_ && running_->mainWindow) running_->mainWindow->refresh();
  if (running_ && running_->settings) {
    running_->settings->window->refresh();
    running_->settings->pane->refresh();
  }
  // The open panel follows the status the poll just read.
  if (running_ && running_->panel && running_->panel->showing())
    running_->panel->adapter().refresh();
  // Uploads under way head the timeline.
  if (running_ && running_->activity && manager_.status().pending != running_->activityPending) {
    running_->activityPending = manager_.status().pending;
    running_->activity->refresh();
  }
  // A sign-out elsewhere brings the sign-in pages back over the set-up's steps.
  if (running_ && running_->setup) running_->setup->adapter->refresh();
}

panel::PanelLinks AppShell::panelLinks(bool feedbackOffered) {
  panel::PanelLinks links;
  // The home folder's volume does not change while the app runs.
  const std::string volume = panel::homeVolumeName(manager_.places().home());
  links.state = [this, volume, feedbackOffered] {
    Running& r = *running_;
    panel::PanelState state;
    state.hasDrive = manager_.hasDrive();
    state.status = manager_.status();
    state.uploadLeft = manager_.uploadLeft();
    state.mounted = manager_.mounted();
    state.busy = manager_.busy();
    state.needsApproval = manager_.needsApproval();
    state.mountFailed = manager_.mountFailed();
    state.message = manager_.message();
    state.macFreeBytes = manager_.macFreeBytes();
    state.macTotalBytes = manager_.macTotalBytes();
    state.volumeName = volume;
    if (r.services) {
      FullCenter& full = r.services->full();
      state.fullPreview = full.preview();
      state.full = full.full();
      state.waitsForSignIn = full.waitsForSignIn();
      state.previewSignedOut = full.previewSignedOut();
    }
    if (r.preferences) {
      const mainwindow::SearchShortcut saved = mainwindow::savedShortcut(*r.preferences);
      if (saved != mainwindow::SearchShortcut::off) state.searchKeys = mainwindow::keys(saved);
    }
    // The free-up figure shows only while the model's figures are ready.
    if (r.space && r.space->model().phase().kind == SpaceModel::PhaseKind::ready)
      state.chosenBytes = r.space->model().chosenBytes();
    if (r.dropTray) {
      state.waiting = panel::waitingDrops(r.dropTray->store());
      state.dropTrayOffered = true;
    }
    state.appName = appDisplayName();
    state.settingsOffered = true;
    state.feedbackOffered = feedbackOffered;
    return state;
  };
  links.openWindow = [this](const std::string& id) {
    if (id == "settings") return showSettings();
    if (running_->registry) running_->registry->open(id);
  };
  links.openMainWindow = [this] { openMainWindow(); };
  links.showSearch = [this] {
    if (running_->searchPanel) running_->searchPanel->show();
  };
  links.appeared = [this] {
    if (running_->space) running_->space->model().scanIfStale();
  };
  links.checkForUpdates = [this] {
    if (running_->updater) running_->updater->checkNow();
  };
  links.quit = [] { QCoreApplication::quit(); };
  links.beginMount = [this]() -> panel::PanelLinks::MountRun {
    bool answer = false;
    std::optional<DriveManager::MountJob> job = manager_.beginMount(answer);
    if (!job) return {};
    return [this, job = *job]() -> panel::PanelLinks::MountFinish {
      const DriveManager::MountRun run = DriveManager::runMount(job);
      return [this, job, run] { return manager_.finishMount(job, run); };
    };
  };
  links.mountedNow = [this] { return manager_.mounted(); };
  // The unmount program and the wait for the last flush run off the main thread; the panel
  // shows the drive busy meanwhile.
  links.eject = [this] {
    const auto job = manager_.beginUnmount();
    if (!job) return;
    auto result = std::make_shared<CommandResult>();
    running_->work.run([job = *job, result] { *result = DriveManager::runUnmountJob(job); },
                       [this, job = *job, result] {
                         manager_.finishUnmount(job, *result);
                         statusPolled();
                       });
    statusPolled();
  };
  links.reveal = [](const std::string& path) { panel::showItemInFileManager(path); };
  links.openFolder = [](const std::string& path) { panel::showFolderInFileManager(path); };
  links.mountPoint = [this] { return manager_.mountPoint().string(); };
  links.setMessage = [this](const std::string& text) { manager_.setMessage(text); };
  links.confirmEmpty = [this](std::int64_t count, std::uint64_t bytes,
                              std::function<void(const std::optional<std::string>&)> done) {
    running_->emptier->confirmEmptyRecentlyDeleted(manager_.mountPoint(), count, bytes,
                                                   std::move(done));
  };
  panel::linkDropStore(links, [this]() -> tray::DropStore* {
    return running_->dropTray ? &running_->dropTray->store() : nullptr;
  });
  links.measure = [point = manager_.mountPoint()] {
    return panel::largestFolder(point, drive::FileSystem::standard());
  };
  return links;
}

QVariantMap AppShell::setupWindow() {
  Running& r = *running_;
  if (!r.services) return {};
  auto window = std::make_unique<Running::SetupWindow>();
  Running::SetupWindow* made = window.get();

  SignInModel::Hooks hooks;
  hooks.post = [](std::function<void()> task) {
    QTimer::singleShot(0, QCoreApplication::instance(), std::move(task));
  };
  // The pause after a good code keeps the window painting (the boxes turn green).
  hooks.pause = [](std::chrono::nanoseconds pause) {
    QEventLoop loop;
    QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(pause), &loop,
                       &QEventLoop::quit);
    loop.exec();
  };
  hooks.changed = [made] {
    made->signInAdapter->refresh();
    made->adapter->refresh();
  };
  window->port = std::make_unique<SetupSignInPort>([this, hooks] {
    return std::make_unique<SignInModel>(running_->services->account(), hooks,
                                         &running_->services->google());
  });
  SignInAdapter::Options signInOptions;
  signInOptions.driveExists = manager_.hasDrive();
  signInOptions.offersGoogle = window->port->offersGoogle();
  signInOptions.site = serviceSite();
  signInOptions.done = [made] { made->adapter->signInDone(); };
  window->signInAdapter = std::make_unique<SignInAdapter>(*window->port, signInOptions);

  if (!r.loginItem)
    r.loginItem = std::make_unique<LoginItem>(
        manager_.places(), std::filesystem::read_symlink("/proc/self/exe"), appDisplayName());
  SetupModel::Links links;
  links.background = [this](std::function<void()> work, std::function<void()> done) {
    running_->work.run(std::move(work), std::move(done));
  };
  links.site = serviceSite();
  links.usedBytes = [secrets = r.secrets](const drive::AccountStorageConfig& config) {
    return drive::AccountStore(config, secrets).usage().usedBytes;
  };
  AccountCenter& center = r.services->account();
  links.useStorage = [&center](const std::string& kind) {
    // The token is read through the session box, which any thread may read.
    const auto token = center.session().read().token;
    if (!token)
      throw drive::AccountRefusal(drive::AccountRefusal::Reason::signedOut, "Sign in again.");
    return accountClient().useStorage(kind, *token);
  };
  const std::string driveID = manager_.config() ? manager_.config()->driveID : std::string();
  links.testBucket = [driveID](const BucketDetails& details) {
    using Check = void (*)(const drive::S3Config&, const drive::S3Credentials&);
    return testBucket(details, static_cast<Check>(&testStorageConnection), driveID);
  };
  links.showFolder = [](const std::filesystem::path& folder) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
  };
  links.signInStarts = [made] {
    made->port->renew();
    if (made->signInAdapter) made->signInAdapter->refresh();
  };
  links.openWindow = [this](const std::string& id) { running_->registry->open(id); };
  links.closeWindow = [this](const std::string& id) { running_->host->close(id); };
  links.openAddress = [](const std::string& address) {
    QDesktopServices::openUrl(QUrl(QString::fromStdString(address), QUrl::StrictMode));
  };
  links.preferences = r.preferences.get();
  SmartFeatureCalls smart = smartFeatureCalls();
  links.contentIndexUpdate = std::move(smart.contentIndexUpdate);
  links.pictureIndexUpdate = std::move(smart.pictureIndexUpdate);
  links.setRulesEnabled = std::move(smart.rulesSetEnabled);
  links.modelAvailability = [] { return modelAvailability(); };
  links.loginItem = r.loginItem.get();
  links.notificationsAvailable = [] {
    // A connection of this thread's own: the bus call blocks only the worker.
    const QString name = QStringLiteral("setup-notifications");
    bool present = false;
    {
      QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
      present = DesktopNotifier::serverPresent(bus);
    }
    QDBusConnection::disconnectFromBus(name);
    return present;
  };
  // The ask step: this computer asks the account's other computers for the drive's key.
  auto askView = std::make_shared<QPointer<DeviceAskAdapter>>();
  DeviceAskModel::Hooks askHooks;
  askHooks.post = [](std::function<void()> task) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
  };
  askHooks.token = [&center] { return center.session().read().token; };
  askHooks.hostName = []() -> std::optional<std::string> {
    const QString host = QSysInfo::machineHostName();
    if (host.isEmpty()) return std::nullopt;
    return host.toStdString();
  };
  askHooks.changed = [askView] {
    if (*askView) (*askView)->refresh();
  };
  window->ask = std::make_unique<DeviceAskModel>(drive::PeopleClient(serviceSite()), askHooks);
  auto setupModel = std::make_shared<std::weak_ptr<SetupModel>>();
  askOtherComputers(links, *window->ask, setupModel);
  auto model = SetupModel::make(manager_, center, std::move(links), appDisplayName());
  *setupModel = model;
  SetupAdapter::Options options;
  options.appName = appDisplayName();
  options.signIn = window->signInAdapter.get();
  options.chooseSavePath = [](const QString& proposed,
                              const QString& message) -> std::optional<QString> {
    const QString start = QDir::home().filePath(proposed);
    const QString chosen =
        QFileDialog::getSaveFileName(nullptr, message, start, QStringLiteral("PDF (*.pdf)"));
    if (chosen.isEmpty()) return std::nullopt;
    return chosen;
  };
  options.showError = [](const QString& reason) {
    QMessageBox::warning(nullptr, QString::fromStdString(appDisplayName()), reason);
  };
  window->adapter = std::make_unique<SetupAdapter>(std::move(model), options);
  DeviceAskAdapter::Around around;
  around.again = [made] {
    made->adapter->model().askOtherMac();
    made->adapter->refresh();
  };
  around.useCode = [made] {
    made->adapter->model().useRecoveryCode();
    made->adapter->refresh();
  };
  around.appDisplayName = appDisplayName();
  window->askAdapter = std::make_unique<DeviceAskAdapter>(*window->ask, std::move(around));
  *askView = window->askAdapter.get();
  QObject* adapter = window->adapter.get();
  QObject* asking = window->askAdapter.get();
  r.setup = std::move(window);
  return {{"model", QVariant::fromValue(adapter)}, {"askModel", QVariant::fromValue(asking)}};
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
  links.background = [this](std::function<void()> work, std::function<void()> done) {
    running_->work.run(std::move(work), std::move(done));
  };
  links.appVersion = settings::appVersionText();
  links.systemVersion = settings::systemVersionText();
  links.accountChanged = [this](const drive::Account& account) {
    if (running_->move) running_->move->accountChanged(account);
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
  // Storage moves first among the background services: an unfinished move carries on.
  r.move = MoveCenter::make(
      moveEnvironment(manager_, r.secrets, serviceSite(), false),
      moveNeighbours(
          manager_, &r.services->account(),
          [](std::function<void()> job) {
            // From the move's thread: queued onto the main thread's event loop.
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(job),
                                      Qt::QueuedConnection);
          },
          [this](std::function<void()> work, std::function<void()> done) {
            running_->work.run(std::move(work), std::move(done));
          }));
  OwnStorageSheetModel::Seams seams;
  seams.config = [this] { return manager_.config(); };
  seams.testBucket = [](const BucketDetails& details, const std::string& driveID) {
    return testBucket(
        details,
        [](const drive::S3Config& config, const drive::S3Credentials& keys) {
          testStorageConnection(config, keys);
        },
        driveID);
  };
  seams.start = [this](drive::DriveMoveRecord::Kind kind, const drive::DriveConfig::Backend& to,
                       const drive::S3Credentials& keys) {
    running_->move->start(kind, to, keys, std::nullopt);
  };
  seams.follow = [this](const drive::DriveConfig::Backend& to, const drive::S3Credentials& keys) {
    running_->move->follow(to, keys, std::nullopt);
  };
  seams.background = [this](std::function<void()> work, std::function<void()> done) {
    running_->work.run(std::move(work), std::move(done));
  };
  r.moveWindows = std::make_unique<MoveWindows>(r.engine, r.move, arguments_, std::move(seams));
  r.move->changed = [this] {
    if (running_->moveWindows) running_->moveWindows->follow();
  };
  r.move->resumeAtLaunch();
  r.services->start([this] {
    running_->accountRefreshed = true;
    openSetupWhenDue();
  });
}

}  // namespace brevanto
