// The real app as a person starts it (its drive manager, features and windows, the fake
// account server, a tray host on the X display), set up through its set-up window with a drive
// named "Work", so the drive's folder is not the one the app would name before a set-up. Then,
// in the same run, every URL action and the links of every window are used the way the window
// uses them, and each must do what a person would see: a window opens, a hit opens the file
// that is there, a tidy's sheet is for that folder, a drop lands in the drive, each sidebar row
// shows its section. A link left empty, made a no-op or wired to what the app knew at start
// fails here, named.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QQuickItem>
#include <QQuickView>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QUrlQuery>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/shell/SingleInstance.h"
#include "Brevanto/tray/TrayCanvas.h"
#include "Brevanto/tray/TrayModel.h"
#include "DriveCore/appbackup/Offloader.h"
#include "DriveCore/engine/Drive.h"
#include "setup/windows/RealApp.h"
#include "setup/windows/SetupSteps.h"
#include "support/ChildProcess.h"
#include "support/FakeAccountServer.h"
#include "support/LockHolder.h"

namespace setup_windows {
namespace app_links {
namespace {

using namespace std::chrono_literals;

// The shown windows of the app, each a Qt Quick view.
std::set<QQuickView*> shownViews() {
  std::set<QQuickView*> shown;
  for (QWindow* window : QGuiApplication::topLevelWindows())
    if (auto* view = qobject_cast<QQuickView*>(window); view && view->isVisible())
      shown.insert(view);
  return shown;
}

// The shown view whose QML is the file `qml`, waited for; none when it does not come.
QQuickView* viewOf(const QString& qml, std::chrono::milliseconds timeout = 10s) {
  QQuickView* found = nullptr;
  waitUntil(
      [&] {
        for (QQuickView* view : shownViews())
          if (view->source().fileName() == qml) found = view;
        return found != nullptr;
      },
      timeout);
  return found;
}

// The views that `action` brings on screen, waited for.
std::vector<QQuickView*> viewsOpenedBy(const std::function<void()>& action) {
  const std::set<QQuickView*> before = shownViews();
  action();
  std::vector<QQuickView*> opened;
  waitUntil([&] {
    for (QQuickView* view : shownViews())
      if (!before.contains(view)) opened.push_back(view);
    return !opened.empty();
  });
  return opened;
}

void closeAll() {
  for (QQuickView* view : shownViews()) view->close();
  waitUntil([] { return shownViews().empty(); }, 5s);
}

// The root's property of that name: the window's models.
QObject* rootObject(QQuickView* view, const char* name) {
  return view && view->rootObject() ? view->rootObject()->property(name).value<QObject*>()
                                    : nullptr;
}

QVariantMap shownState(QObject* adapter) { return adapter->property("view").toMap(); }

bool invoke(QObject* object, const char* method) {
  return object && QMetaObject::invokeMethod(object, method);
}

template <typename T>
bool invoke(QObject* object, const char* method, const char* type, const T& value) {
  return object && QMetaObject::invokeMethod(object, method, QGenericArgument(type, &value));
}

QString fileUrl(const fs::path& path) {
  return QUrl::fromLocalFile(QString::fromStdString(path.string())).toString();
}

// An action URL of the drive's scheme naming an item.
std::string actionUrl(const char* action, const fs::path& item, const char* key = "path") {
  QUrlQuery query;
  query.addQueryItem(QString::fromLatin1(key),
                     QString::fromStdString(item.string()).toUtf8().toPercentEncoding());
  return std::string("dodadoruder://") + action + "?" +
         query.toString(QUrl::FullyEncoded).toStdString();
}

// Another launch of the app, as a second process makes it: it hands its arguments over from a
// thread of its own while this one runs the app's event loop.
bool launchedAgain() {
  std::atomic<bool> done = false;
  bool handed = false;
  std::thread second([&] {
    handed = brevanto::SingleInstance(brevanto::SingleInstance::defaultSocketPath())
                 .handOff({"Brevanto"});
    done = true;
  });
  waitUntil([&] { return done.load(); }, 10s);
  second.join();
  return handed;
}

// The tray icon's own menu item of that text, as the desktop shows it on a right-click.
QAction* trayMenuItem(const QString& text) {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* menu = qobject_cast<QMenu*>(widget))
      for (QAction* action : menu->actions())
        if (action->text() == text) return action;
  return nullptr;
}

bool kept(const fs::path& item) {
  const std::string name = std::string("user.") + drive::Drive::keepAttribute;
  char value[8];
  return ::getxattr(item.c_str(), name.c_str(), value, sizeof value) > 0;
}

// The stand-in of an offloaded app whose copy is not in the drive: it cannot come back.
void writeAppStandIn(const fs::path& at, const fs::path& mountPoint) {
  drive::OffloadedApp notes;
  notes.path = at.string();
  notes.name = "Notes";
  notes.bundleID = "org.example.Notes";
  notes.archive = (mountPoint / "Apps" / "notes.tar").string();
  notes.bytes = 1'000'000;
  notes.offloadedAt = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  fs::create_directories(at / "Contents");
  std::ofstream(at / "Contents" / "Info.plist") << drive::detail::standInPlist(notes);
}

// The rows of the settings window's page as its adapter publishes them, by id.
QVariantMap settingsRow(QObject* settings, const QString& id) {
  for (const QVariant& section : shownState(settings).value("sections").toList())
    for (const QVariant& row : section.toMap().value("rows").toList())
      if (row.toMap().value("id").toString() == id) return row.toMap();
  return {};
}

TEST(RealAppLinks, EveryActionAndWindowLinkActsOnTheDriveNamedAtSetUp) {
  REQUIRE_FUSE_OR_SKIP();
  if (ranInAChild()) return;
  const NoneLeftBehind reaper;
  // A tray host on the display: the app then has its tray icon, its menu and its panel.
  testing_support::ChildProcess trayHost(trayHostCommand(), true);
  ASSERT_TRUE(waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 20s))
      << "trayer gave no system tray";
  testing_support::FakeAccountServer account;
  Home home(account.site());
  // Apps are looked for in a folder of the home; an offloaded app's stand-in stands there.
  const fs::path apps = home.path() / "Apps";
  fs::create_directories(apps);
  ::setenv("BREVANTO_APPS_FOLDER", apps.c_str(), 1);
  RealApp app;
  const fs::path unnamed = app.manager().mountPoint();

  // ---- the set-up names the drive "Work"
  Shots none;
  const Window setup = Window::find(kSetupTitle);
  ASSERT_TRUE(setup.isOpen());
  ASSERT_NO_FATAL_FAILURE(signIn(setup, none, [&] { return account.codeSentTo(kEmail); }));
  setup.waitFor("nameStep");
  setup.type("nameField", "Work");
  setup.click("goButton");
  setup.waitFor("codeStep", 30s);
  setup.click("goButton");  // I Saved It
  setup.waitFor("aiStep", 60s);
  ASSERT_TRUE(app.manager().mounted()) << app.manager().message().value_or("");
  const fs::path drive = app.manager().mountPoint();
  ASSERT_EQ(drive, home.path() / "Work Drive");
  ASSERT_NE(drive, unnamed) << "the test needs a drive folder the start did not know";
  const fs::path letter = drive / "letter.txt";
  writeThroughMount(letter, "Dear Ann, the plans for Tuesday are in the blue folder.\n");
  fs::create_directories(drive / "Inbox");
  fs::create_directories(drive / "Loose");
  for (const char* name : {"Scan 1.pdf", "Scan 2.pdf", "receipt lisbon.jpg", "notes.txt"})
    writeThroughMount(drive / "Loose" / name, name);
  lastSteps(setup, none, home, app);
  writeAppStandIn(apps / "notes", drive);
  const QString driveUrl = fileUrl(drive);
  const auto openedCount = [&](const QString& url) { return app.opened().count(url); };

  // ---- search: a hit opens the file that is there and reveals its folder
  app.manager().handleURL("dodadoruder://search");
  QQuickView* searchView = viewOf("SearchChrome.qml");
  ASSERT_NE(searchView, nullptr) << "\"search\" opened no search window";
  QObject* search = rootObject(searchView, "model");
  const auto findLetter = [&] {
    invoke(search, "setQuery", "QString", QStringLiteral("letter"));
    return waitUntil(
        [&] {
          const QVariantMap top = shownState(search).value("top").toMap();
          return shownState(search).value("hasTop").toBool() &&
                 top.value("name").toString() == QStringLiteral("letter.txt");
        },
        30s);
  };
  ASSERT_TRUE(findLetter()) << "the search found no letter.txt";
  invoke(search, "openSelected");
  EXPECT_TRUE(waitUntil([&] { return app.opened().contains(fileUrl(letter)); }, 5s))
      << "Return opened " << app.opened().join(", ").toStdString();
  EXPECT_TRUE(fs::exists(letter));
  app.manager().handleURL("dodadoruder://search");
  ASSERT_NE(viewOf("SearchChrome.qml"), nullptr) << "the search window did not come back";
  ASSERT_TRUE(findLetter());
  const int revealed = openedCount(driveUrl);
  invoke(search, "revealSelected");
  // Without a file manager on the bus the folder that holds the hit opens.
  EXPECT_TRUE(waitUntil([&] { return openedCount(driveUrl) > revealed; }, 5s))
      << "reveal opened " << app.opened().join(", ").toStdString();
  closeAll();

  // ---- suggestions: each sheet is for the item in the drive as it is named now
  struct Sheet {
    const char* action;
    fs::path item;
    std::string kind;
  };
  for (const Sheet& sheet :
       {Sheet{"tidy", drive / "Loose", "tidy"}, Sheet{"suggest-name", letter, "name"},
        Sheet{"whats", letter, "whats"}}) {
    app.manager().handleURL(actionUrl(sheet.action, sheet.item));
    QQuickView* view = viewOf("SuggestChrome.qml");
    ASSERT_NE(view, nullptr) << "\"" << sheet.action << "\" opened no sheet";
    QObject* model = rootObject(view, "model");
    ASSERT_NE(model, nullptr);
    const QVariantMap state = shownState(model);
    EXPECT_EQ(state.value("kind").toString().toStdString(), sheet.kind) << sheet.action;
    EXPECT_FALSE(state.value("message").toString().startsWith(QStringLiteral("Only for")))
        << sheet.action << ": " << state.value("message").toString().toStdString();
    invoke(model, "close");
    waitUntil([&] { return !view->isVisible(); }, 5s);
  }

  // ---- the drop tray: its menu item opens it, a drop on a folder lands in the drive
  QAction* openTray = trayMenuItem(QStringLiteral("Open Drop Tray"));
  ASSERT_NE(openTray, nullptr) << "the tray icon has no \"Open Drop Tray\"";
  openTray->trigger();
  QQuickView* trayView = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    for (QQuickView* view : shownViews())
      if (view->title() == QStringLiteral("Drop Tray")) trayView = view;
    return trayView != nullptr;
  })) << "\"Open Drop Tray\" opened no tray";
  auto* tray = qobject_cast<brevanto::tray::TrayAdapter*>(rootObject(trayView, "tray"));
  QObject* bridge = rootObject(trayView, "panel");
  ASSERT_NE(tray, nullptr);
  ASSERT_NE(bridge, nullptr);
  const brevanto::tray::TrayModel& trayModel = tray->model();
  ASSERT_TRUE(waitUntil([&] { return trayModel.stage == brevanto::tray::TrayStage::open; }, 5s))
      << "the tray did not open, stage " << brevanto::tray::stageName(trayModel.stage);
  int inbox = -1;
  for (std::size_t i = 0; i < trayModel.targets.size(); ++i)
    if (trayModel.targets[i].name == "Inbox") inbox = static_cast<int>(i);
  ASSERT_GE(inbox, 0) << "the tray offers no tile of the drive's folder Inbox";
  const fs::path report = home.path() / "report.txt";
  std::ofstream(report) << "dropped";
  bool took = false;
  const double x = 132.0 + 104.0 * inbox, y = trayModel.layout.bar + 76.0;
  QMetaObject::invokeMethod(
      bridge, "dropped", Q_RETURN_ARG(bool, took), Q_ARG(double, x), Q_ARG(double, y),
      Q_ARG(QVariantList, QVariantList{QUrl::fromLocalFile(QString::fromStdString(report))}));
  EXPECT_TRUE(took) << "the tray refused the drop on Inbox, stage "
                    << brevanto::tray::stageName(trayModel.stage) << ", "
                    << trayModel.targets.size() << " tiles";
  EXPECT_TRUE(waitUntil([&] { return readFile(drive / "Inbox" / "report.txt") == "dropped"; }, 20s))
      << "the drop did not land in the drive";
  trayView->close();
  // "tray": the tray comes out at the top of the screen (bypassing the window manager) and
  // plays a drop.
  app.manager().handleURL("dodadoruder://tray");
  EXPECT_TRUE(waitUntil(
      [] {
        for (QWindow* shown : QGuiApplication::topLevelWindows())
          if (shown->isVisible() && shown->flags().testFlag(Qt::X11BypassWindowManagerHint))
            return true;
        return false;
      },
      10s))
      << "\"tray\" brought no tray";

  // ---- the main window: each sidebar row shows its section, and its buttons act
  app.manager().handleURL("dodadoruder://free-up-space");
  QQuickView* mainView = viewOf("MainWindow.qml");
  ASSERT_NE(mainView, nullptr) << "\"free-up-space\" opened no main window";
  QObject* mainModel = rootObject(mainView, "model");
  ASSERT_NE(mainModel, nullptr);
  std::set<QString> rows;
  for (const QVariant& section : mainModel->property("sections").toList()) {
    const QString raw = section.toMap().value("raw").toString();
    rows.insert(raw);
    invoke(mainModel, "select", "QString", raw);
    EXPECT_EQ(mainModel->property("section").toString().toStdString(), raw.toStdString())
        << "the row did not show its section";
    if (raw != QStringLiteral("home")) {
      EXPECT_NE(mainModel->property("pageProperties").toMap().value("model").value<QObject*>(),
                nullptr)
          << raw.toStdString() << " has no page model";
    }
  }
  for (const char* raw : {"home", "freeUp", "activity", "shared"})
    EXPECT_TRUE(rows.contains(QString::fromLatin1(raw))) << "the sidebar has no " << raw;
  QObject* homePage = mainModel->property("home").value<QObject*>();
  ASSERT_NE(homePage, nullptr);
  invoke(homePage, "go", "QString", QStringLiteral("shared"));
  EXPECT_EQ(mainModel->property("section").toString().toStdString(), "shared");
  // The Shared section's "New Request…" opens the request sheet.
  QObject* shared = mainModel->property("pageProperties").toMap().value("model").value<QObject*>();
  EXPECT_FALSE(viewsOpenedBy([&] { invoke(shared, "newRequest"); }).empty())
      << "\"New Request…\" opened no sheet";
  EXPECT_FALSE(viewsOpenedBy([&] { invoke(mainModel, "pressSearch"); }).empty())
      << "the main window's search opened nothing";
  const int beforeFinder = openedCount(driveUrl);
  invoke(mainModel, "pressFinder");
  EXPECT_TRUE(waitUntil([&] { return openedCount(driveUrl) > beforeFinder; }, 5s))
      << "the file manager button did not open the drive";
  invoke(homePage, "makeRoom");
  QQuickView* settingsView = viewOf("SettingsWindow.qml");
  EXPECT_NE(settingsView, nullptr) << "\"Make Room\" opened no settings";
  if (settingsView) {
    EXPECT_EQ(shownState(rootObject(settingsView, "model")).value("tab").toString().toStdString(),
              "account");
  }
  invoke(homePage, "signIn");
  EXPECT_NE(viewOf("SetupView.qml"), nullptr) << "the home page's sign-in opened no set-up";
  closeAll();
  // "shared": a new main window opens on the Shared section; an open one goes to it.
  app.manager().handleURL("dodadoruder://shared");
  mainView = viewOf("MainWindow.qml");
  ASSERT_NE(mainView, nullptr) << "\"shared\" opened no main window";
  mainModel = rootObject(mainView, "model");
  EXPECT_TRUE(waitUntil(
      [&] { return mainModel->property("section").toString() == QStringLiteral("shared"); }, 5s));
  invoke(mainModel, "select", "QString", QStringLiteral("home"));
  app.manager().handleURL("dodadoruder://shared");
  EXPECT_EQ(mainModel->property("section").toString().toStdString(), "shared");
  closeAll();

  // ---- settings: the tabs read the drive as it is named now
  app.manager().handleURL("dodadoruder://settings");
  settingsView = viewOf("SettingsWindow.qml");
  ASSERT_NE(settingsView, nullptr) << "\"settings\" opened no settings";
  QObject* settings = rootObject(settingsView, "model");
  for (const char* model :
       {"accountModel", "devicesModel", "feedbackModel", "trayModel", "appBackupModel"})
    EXPECT_NE(rootObject(settingsView, model), nullptr) << model;
  invoke(settings, "select", "QString", QStringLiteral("sharing"));
  EXPECT_EQ(settingsRow(settings, "arrive").value("value").toString().toStdString(),
            "Work Drive / Requests");
  invoke(settings, "select", "QString", QStringLiteral("storage"));
  invoke(settings, "press", "QString", QStringLiteral("choose"));
  QStringList entries;
  for (const QVariant& entry :
       shownState(settings).value("chooser").toMap().value("entries").toList())
    entries << entry.toMap().value("name").toString();
  EXPECT_TRUE(entries.contains(QStringLiteral("Inbox")) &&
              entries.contains(QStringLiteral("Loose")))
      << "the chooser lists " << entries.join(", ").toStdString();
  invoke(settings, "act", "QString", QStringLiteral("cancel"));
  invoke(settings, "select", "QString", QStringLiteral("security"));
  invoke(settings, "press", "QString", QStringLiteral("recovery"));
  QQuickView* recovery = viewOf("RecoveryCodeView.qml");
  EXPECT_NE(recovery, nullptr) << "\"Show…\" opened no recovery code";
  if (recovery) {
    EXPECT_EQ(recovery->rootObject()->property("drive").toString().toStdString(), "Work");
  }
  closeAll();

  // ---- the file manager's actions on an item of the drive
  for (const char* action : {"versions", "share", "share-with"})
    EXPECT_FALSE(viewsOpenedBy([&] { app.manager().handleURL(actionUrl(action, letter)); }).empty())
        << "\"" << action << "\" opened no window";
  closeAll();
  app.manager().handleURL(actionUrl("keep", letter));
  EXPECT_TRUE(waitUntil([&] { return kept(letter); }, 10s)) << "\"keep\" did not keep the file";
  app.manager().handleURL(actionUrl("unkeep", letter));
  EXPECT_TRUE(waitUntil([&] { return !kept(letter); }, 10s)) << "\"unkeep\" kept it";
  // A stand-in's link brings its app back, or says why not: this copy is not in the drive.
  EXPECT_NE(
      [&] {
        app.manager().handleURL(actionUrl("bring-back", apps / "notes", "app"));
        return viewOf("BringBackView.qml", 20s);
      }(),
      nullptr)
      << "\"bring-back\" showed no bring-back panel";
  closeAll();

  // ---- the tray's panel: a later launch with nothing open shows it; its buttons act
  ASSERT_TRUE(launchedAgain());
  QQuickView* panelView = viewOf("PanelView.qml");
  ASSERT_NE(panelView, nullptr) << "a later launch showed no panel";
  QObject* panel = rootObject(panelView, "model");
  ASSERT_NE(panel, nullptr);
  EXPECT_NE(
      [&] {
        invoke(panel, "footer", "QString", QStringLiteral("search"));
        return viewOf("SearchChrome.qml");
      }(),
      nullptr)
      << "the panel's search opened nothing";
  EXPECT_NE(
      [&] {
        invoke(panel, "footer", "QString", QStringLiteral("settings"));
        return viewOf("SettingsWindow.qml");
      }(),
      nullptr)
      << "the panel's settings opened nothing";
  EXPECT_NE(
      [&] {
        invoke(panel, "menu", "QString", QStringLiteral("recovery"));
        return viewOf("RecoveryCodeView.qml");
      }(),
      nullptr)
      << "the panel's recovery code opened nothing";
  const int beforeReveal = openedCount(driveUrl);
  invoke(panel, "revealRecent", "QString", QStringLiteral("letter.txt"));
  EXPECT_TRUE(waitUntil([&] { return openedCount(driveUrl) > beforeReveal; }, 5s))
      << "the panel's recent file was not shown";
  closeAll();
  // Eject, then the file manager button mounts the drive again and opens its folder.
  invoke(panel, "menu", "QString", QStringLiteral("eject"));
  // The panel shows the drive busy until the unmount's last flush is waited for.
  std::string holders;
  EXPECT_TRUE(waitUntil(
      [&] {
        if (holders.empty() || holders.rfind("no process", 0) == 0)
          holders = testing_support::usersOf(drive.string());
        return !app.manager().mounted() && !app.manager().busy();
      },
      30s))
      << "eject left it mounted; what held it:\n"
      << holders;
  const int beforeMount = openedCount(driveUrl);
  invoke(panel, "footer", "QString", QStringLiteral("fileManager"));
  EXPECT_TRUE(waitUntil(
      [&] { return app.manager().mounted() && openedCount(driveUrl) > beforeMount; }, 30s))
      << "the file manager button did not mount and open the drive";
}

}  // namespace
}  // namespace app_links
}  // namespace setup_windows
