// The settings window on a real X server (an Xvfb of the test's own): it opens once, on the
// pending tab; every tab is drawn light and dark into shots/settings/ of the build folder for a
// person to look at; and the search shortcut row grabs what it stores, tells a combination
// another client holds from a desktop without global shortcuts, and a press runs the search.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "Brevanto/look/LookItems.h"
#include "Brevanto/mainwindow/Hotkey.h"
#include "Brevanto/mainwindow/X11KeyGrabber.h"
#include "Brevanto/settings/SettingsAdapter.h"
#include "Brevanto/settings/ShortcutLinks.h"
#include "Brevanto/shell/QmlWindowHost.h"
#include "Brevanto/shell/ShellContext.h"
#include "Brevanto/shell/WindowRegistry.h"
#include "DriveCore/platform/Preferences.h"
#include "support/PrivateXServer.h"
#include "support/QtApp.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace brevanto;
using brevanto::mainwindow::SearchShortcut;

class XDisplay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (access("/usr/bin/Xvfb", X_OK) != 0 || access("/usr/bin/xdotool", X_OK) != 0) return;
    server_ = testing_support::PrivateXServer::start(1280, 1024);
    if (!server_) return;
    display_ = server_->display();
    app_ = std::make_unique<testing_support::QtApp>(
        display_, testing_support::QtApp::Options{.softwareForChildren = true});
  }
  static void TearDownTestSuite() {
    app_.reset();
    server_.reset();
  }
  void SetUp() override {
    if (app_ == nullptr) GTEST_SKIP() << "no Xvfb or xdotool";
  }
  static void spin(const std::function<bool()>& done, int ms = 2000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  static void type(const std::string& keys, const std::function<bool()>& done) {
    ASSERT_EQ(std::system(("xdotool key " + keys).c_str()), 0);
    spin(done);
  }

  static inline std::unique_ptr<testing_support::PrivateXServer> server_;
  static inline std::string display_;
  static inline std::unique_ptr<testing_support::QtApp> app_;
};

// What the shortcut row reads: the real grabber and hot key, as the app wires them.
struct ShortcutLinks {
  mainwindow::X11KeyGrabber grabber;
  mainwindow::Hotkey hotkey{grabber, [](std::function<void()> task) {
                              QTimer::singleShot(0, QCoreApplication::instance(), std::move(task));
                            }};
  testing_support::TempDir home;
  drive::Preferences preferences{fs::path(home.file("preferences.json"))};
  settings::SettingsLinks links() {
    settings::SettingsLinks l;
    l.preferences = &preferences;
    settings::linkHotkey(l.general, [this] { return &hotkey; });
    return l;
  }
};

// The item of that object name under `at` (repeaters' items hang in the visual tree only).
QQuickItem* findItem(QQuickItem* at, const QString& name) {
  if (at->objectName() == name) return at;
  for (QQuickItem* child : at->childItems())
    if (QQuickItem* found = findItem(child, name)) return found;
  return nullptr;
}

// Loads the settings window over `adapter` into `view`, sized to its root, and shows it.
testing::AssertionResult showSettings(QQuickView& view, settings::SettingsAdapter& adapter) {
  view.setInitialProperties({{"model", QVariant::fromValue(static_cast<QObject*>(&adapter))}});
  view.setResizeMode(QQuickView::SizeViewToRootObject);
  view.setSource(QUrl(QStringLiteral("qrc:/qml/settings/SettingsWindow.qml")));
  if (view.status() != QQuickView::Ready) return testing::AssertionFailure() << "not loaded";
  view.show();
  return testing::AssertionSuccess();
}

const settings::Row* shortcutRow(const std::vector<settings::Section>& page) {
  for (const auto& section : page)
    for (const auto& row : section.rows)
      if (row.id == "shortcut") return &row;
  return nullptr;
}

TEST_F(XDisplay, TheShortcutRowGrabsWhatItStoresAndTellsWhyNot) {
  ShortcutLinks wiring;
  int searches = 0;
  wiring.hotkey.action = [&] { ++searches; };
  // Another client (a window manager, say) holds Ctrl+Alt+Space when the app starts; keycode
  // 65 is Xvfb's space bar. The window says so as it opens, with a free combination.
  xcb_connection_t* desktop = xcb_connect(display_.c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(desktop));
  const xcb_window_t desktopRoot = xcb_setup_roots_iterator(xcb_get_setup(desktop)).data->root;
  ASSERT_EQ(
      xcb_request_check(desktop, xcb_grab_key_checked(desktop, 1, desktopRoot,
                                                      XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, 65,
                                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)),
      nullptr);
  EXPECT_FALSE(wiring.hotkey.registerShortcut(mainwindow::savedShortcut(wiring.preferences)));
  {
    settings::SettingsAdapter atStart(wiring.links());
    EXPECT_EQ(shortcutRow(atStart.model().page(settings::Tab::general))->caption,
              "Another app is already using Ctrl+Alt+Space. Choose a different one. Alt+Space is "
              "free.");
  }
  xcb_disconnect(desktop);

  settings::SettingsAdapter adapter(wiring.links());
  adapter.choose("shortcut", 0);
  EXPECT_EQ(wiring.preferences.getString("searchShortcut", ""), "controlOptionSpace");
  EXPECT_TRUE(wiring.hotkey.registered());
  type("ctrl+alt+space", [&] { return searches == 1; });
  EXPECT_EQ(searches, 1);

  // Another client takes Alt+Space (keycode 65 is Xvfb's space bar).
  xcb_connection_t* other = xcb_connect(display_.c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(other));
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
  ASSERT_EQ(xcb_request_check(other, xcb_grab_key_checked(other, 1, root, XCB_MOD_MASK_1, 65,
                                                           XCB_GRAB_MODE_ASYNC,
                                                           XCB_GRAB_MODE_ASYNC)),
            nullptr);
  adapter.choose("shortcut", 1);
  const auto taken = adapter.model().page(settings::Tab::general);
  const settings::Row* row = shortcutRow(taken);
  EXPECT_EQ(row->caption,
            "Another app is already using Alt+Space. Choose a different one. Ctrl+Alt+Space is "
            "free.");
  EXPECT_EQ(row->value, "Alt+Space");
  EXPECT_EQ(wiring.preferences.getString("searchShortcut", ""), "optionSpace");
  EXPECT_FALSE(wiring.hotkey.registered());
  xcb_disconnect(other);

  adapter.choose("shortcut", 3);
  const auto off = adapter.model().page(settings::Tab::general);
  EXPECT_EQ(shortcutRow(off)->caption, "Search is still in the tray panel.");
  type("ctrl+alt+space", [] { return false; });
  EXPECT_EQ(searches, 1);

  // A Wayland session: its caption, the pop-up disabled, and no grab even when asked.
  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  settings::SettingsAdapter wayland(wiring.links());
  const auto page = wayland.model().page(settings::Tab::general);
  EXPECT_EQ(shortcutRow(page)->caption,
            "Global shortcuts are not available under Wayland. Search is still in the tray "
            "panel.");
  EXPECT_FALSE(shortcutRow(page)->enabled);
  wayland.choose("shortcut", 0);
  EXPECT_FALSE(wiring.hotkey.registerShortcut(SearchShortcut::controlAltSpace));
  EXPECT_FALSE(wiring.hotkey.registered());
  unsetenv("WAYLAND_DISPLAY");
}

TEST_F(XDisplay, TheWindowOpensOnceOnThePendingTabAndEveryTabIsDrawn) {
  QQmlEngine engine;
  ShellContext shell(ViewContext{});
  shell.install(engine);
  ShortcutLinks wiring;
  std::unique_ptr<settings::SettingsAdapter> adapter;
  settings::FeedbackDraft draft;
  std::unique_ptr<settings::FeedbackAdapter> feedback;
  int made = 0;
  QQuickView* shown = nullptr;
  QmlWindowHost host(
      engine,
      [&](const std::string& id) -> QVariantMap {
        if (id != "settings") return {};
        ++made;
        settings::SettingsLinks links = wiring.links();
        links.account = [] {
          drive::Account account;
          account.email = "ann@example.com";
          account.name = "Ann Lee";
          return std::optional<drive::Account>(account);
        };
        adapter = std::make_unique<settings::SettingsAdapter>(links);
        adapter->applyPendingTab();
        feedback = std::make_unique<settings::FeedbackAdapter>(draft, settings::FeedbackAdapter::Texts{});
        return {{"model", QVariant::fromValue(static_cast<QObject*>(adapter.get()))},
                {"feedbackModel", QVariant::fromValue(static_cast<QObject*>(feedback.get()))}};
      },
      [&](const std::string&, QQuickView& view) { shown = &view; });
  WindowRegistry registry(host, WindowRegistry::appWindows("Brevanto"));

  settings::pendingTab() = settings::Tab::storage;
  ASSERT_TRUE(registry.open("settings"));
  ASSERT_TRUE(registry.open("settings"));
  EXPECT_EQ(made, 1);
  EXPECT_FALSE(settings::pendingTab());
  ASSERT_TRUE(adapter);
  EXPECT_EQ(adapter->model().tab(), settings::Tab::storage);
  QQuickView* view = shown;
  ASSERT_TRUE(view);
  spin([&] { return view->isExposed(); });
  ASSERT_TRUE(view->rootObject()->findChild<QQuickItem*>("pane:storage"));
  EXPECT_EQ(view->width(), 800);
  EXPECT_EQ(view->height(), 620);

  const QString folder = QStringLiteral(BREVANTO_BINARY_DIR) + "/shots/settings";
  QDir().mkpath(folder);
  for (settings::Tab tab : settings::allTabs()) {
    adapter->model().select(tab);
    const std::string raw = settings::tabInfo(tab, "").raw;
    for (bool dark : {false, true}) {
      ViewContext context;
      context.dark = dark;
      context.reduceMotion = true;
      shell.setContext(context);
      spin([] { return false; }, 400);
      const QImage image = view->grabWindow();
      ASSERT_FALSE(image.isNull()) << raw;
      const QString file = folder + "/" + QString::fromStdString(raw) + (dark ? "-dark" : "-light") + ".png";
      EXPECT_TRUE(image.save(file)) << file.toStdString();
      // Drawn, not blank: the header's title stands on the page.
      EXPECT_NE(image.pixel(400, 60), image.pixel(10, 600)) << raw;
    }
    auto* title = view->rootObject()->findChild<QQuickItem*>("headerTitle");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->property("text").toString().toStdString(), settings::tabInfo(tab, "Brevanto").title);
  }
  host.close("settings");
}

TEST_F(XDisplay, TheViewShowsTheModelsStatesAndPassesItsControlsOn) {
  QQmlEngine engine;
  ViewContext still;
  still.reduceMotion = true;
  ShellContext shell(still);
  shell.install(engine);
  ShortcutLinks wiring;
  settings::SettingsLinks links = wiring.links();
  links.modelUnavailableReason = [] {
    return std::optional<std::string>("This computer cannot run the on-device model.");
  };
  std::vector<std::string> calls;
  links.suggestions.pictureIndexUpdate = [&] { calls.push_back("pictures"); };
  links.suggestions.chooseModelFile = [&] {
    calls.push_back("choose");
    return false;
  };
  settings::SettingsAdapter adapter(links);
  adapter.select("suggestions");
  QQuickView view(&engine, nullptr);
  ASSERT_TRUE(showSettings(view, adapter));
  spin([&] { return view.isExposed(); });
  QQuickItem* root = view.rootObject();
  auto item = [&](const char* name) { return findItem(root, QString::fromLatin1(name)); };

  // Without the model its switches are drawn disabled; the pictures switch is not, and its
  // toggle reaches the model.
  ASSERT_TRUE(item("switch:aiNames"));
  EXPECT_FALSE(item("switch:aiNames")->isEnabled());
  ASSERT_TRUE(item("switch:aiPictures"));
  EXPECT_TRUE(item("switch:aiPictures")->isEnabled());
  QMetaObject::invokeMethod(item("switch:aiPictures"), "toggled", Q_ARG(bool, true));
  spin([] { return false; }, 100);
  EXPECT_EQ(calls, std::vector<std::string>{"pictures"});
  EXPECT_TRUE(item("switch:aiPictures")->property("on").toBool());
  // "Choose Model File…" is there even without the model, and reaches the file dialog.
  ASSERT_TRUE(item("button:modelFile"));
  EXPECT_TRUE(item("button:modelFile")->isEnabled());
  QMetaObject::invokeMethod(item("button:modelFile"), "clicked");
  spin([] { return false; }, 100);
  EXPECT_EQ(calls, (std::vector<std::string>{"pictures", "choose"}));

  // A search that finds nothing says so and leaves the pane; the sidebar keeps no entries.
  item("search")->setProperty("text", QStringLiteral("zzz"));
  QMetaObject::invokeMethod(item("search"), "textEdited");
  spin([] { return false; }, 100);
  EXPECT_TRUE(adapter.model().noResults());
  EXPECT_FALSE(item("accountCard")->isVisible());
  EXPECT_FALSE(item("entry:general"));
  EXPECT_TRUE(item("pane:suggestions"));
}

// Every tab opens at its header whatever the last was scrolled to, no page is left scrolled
// past its end, and a pop-up's menu opened near the window's foot stays inside the window.
TEST_F(XDisplay, ATabStartsAtItsTopAndAMenuStaysInsideTheWindow) {
  QQmlEngine engine;
  ViewContext still;
  still.reduceMotion = true;
  ShellContext shell(still);
  shell.install(engine);
  ShortcutLinks wiring;
  settings::SettingsAdapter adapter(wiring.links());
  adapter.select("general");
  QQuickView view(&engine, nullptr);
  ASSERT_TRUE(showSettings(view, adapter));
  spin([&] { return view.isExposed(); });
  // The update rows carry icons the desktop's theme has, not blank tiles.
  for (const char* name : {"updatesIcon:software-update-available", "updatesIcon:view-refresh",
                           "updatesIcon:folder-download"}) {
    QQuickItem* icon = findItem(view.rootObject(), QString::fromLatin1(name));
    ASSERT_TRUE(icon) << name;
    EXPECT_FALSE(look::SymbolIconItem::icon(icon->property("symbol").toString()).isNull()) << name;
  }

  QQuickItem* scroller = findItem(view.rootObject(), "scroller");
  ASSERT_TRUE(scroller);
  auto number = [](QQuickItem* item, const char* name) { return item->property(name).toDouble(); };
  auto furthest = [&] {
    return std::max(0.0, number(scroller, "contentHeight") - number(scroller, "height"));
  };
  spin([&] { return furthest() > 100; });
  ASSERT_GT(furthest(), 100) << "the General tab is taller than the window";

  for (settings::Tab tab : settings::allTabs()) {
    const std::string raw = settings::tabInfo(tab, "").raw;
    if (raw == "general") continue;  // the same tab again is no new page
    scroller->setProperty("contentY", furthest());
    adapter.select(QString::fromStdString(raw));
    spin([] { return false; }, 150);
    EXPECT_EQ(number(scroller, "contentY"), 0) << raw;
    scroller->setProperty("contentY", furthest());
    spin([] { return false; }, 50);
    EXPECT_LE(number(scroller, "contentY"), furthest() + 0.5) << raw;
    adapter.select("general");
    spin([] { return false; }, 150);
  }

  // The upload speed's menu: its button sits at the row's trailing end, by the window's edge.
  scroller->setProperty("contentY", 0);
  spin([] { return false; }, 50);
  QQuickItem* popup = findItem(view.rootObject(), "popup:uploadSpeed");
  ASSERT_TRUE(popup);
  auto* menu = popup->findChild<QQuickItem*>("menu");
  ASSERT_TRUE(menu);
  menu->setProperty("visible", true);
  spin([] { return false; }, 100);
  const QRectF shown(menu->mapToScene(QPointF(0, 0)), QSizeF(menu->width(), menu->height()));
  EXPECT_GE(shown.top(), 0);
  EXPECT_GE(shown.left(), 0);
  EXPECT_LE(shown.bottom(), view.height()) << "the menu runs past the window's foot";
  EXPECT_LE(shown.right(), view.width());
  EXPECT_GE(menu->height(), 24 * 3) << "the menu lists the speeds";
}

TEST_F(XDisplay, TheChooserWalksTheDriveAndKeepsTheFilesAndFoldersMarked) {
  testing_support::TempDir dir;
  const fs::path top = fs::path(dir.path()) / "Drive";
  fs::create_directories(top / "Photos" / "Lisbon");
  std::ofstream(top / "Budget.ods") << "b";
  QQmlEngine engine;
  ViewContext still;
  still.reduceMotion = true;
  ShellContext shell(still);
  shell.install(engine);
  settings::SettingsLinks links;
  links.storage.mounted = [] { return true; };
  links.storage.mountPoint = [&] { return top; };
  std::vector<fs::path> kept;
  links.storage.keepChosen = [&](std::vector<fs::path> items) { kept = std::move(items); };
  settings::SettingsAdapter adapter(links);
  adapter.select("storage");
  QQuickView view(&engine, nullptr);
  ASSERT_TRUE(showSettings(view, adapter));
  spin([&] { return view.isExposed(); });
  auto item = [&](const char* name) {
    spin([&] { return findItem(view.rootObject(), QString::fromLatin1(name)) != nullptr; }, 500);
    return findItem(view.rootObject(), QString::fromLatin1(name));
  };
  auto click = [&](const char* name) {
    QQuickItem* found = item(name);
    ASSERT_TRUE(found) << name;
    QMetaObject::invokeMethod(found, "click");
    spin([] { return false; }, 50);
  };

  EXPECT_FALSE(findItem(view.rootObject(), "chooser"));
  click("button:choose");
  ASSERT_TRUE(item("chooser"));
  EXPECT_EQ(item("chooserTitle")->property("text").toString(), "Keep on This Computer");
  EXPECT_FALSE(item("chooserUp")->isEnabled());
  EXPECT_FALSE(item("chooserKeep")->isEnabled());
  click("entry:Budget.ods");
  click("open:Photos");
  EXPECT_EQ(item("chooserTrail")->property("text").toString(), QString::fromUtf8("Drive \u203A Photos"));
  click("entry:Lisbon");
  EXPECT_EQ(item("chooserCount")->property("text").toString(), "2 items chosen");
  click("chooserKeep");
  EXPECT_EQ(kept, (std::vector<fs::path>{top / "Budget.ods", top / "Photos" / "Lisbon"}));
  spin([&] { return findItem(view.rootObject(), "chooser") == nullptr; }, 500);
  EXPECT_FALSE(findItem(view.rootObject(), "chooser"));
}

}  // namespace

// What Qt keeps until the process ends, none of it this program's: libdbus's buffer of the
// accessibility bus, the scene graph's glyph caches, fontconfig's, and the JavaScript heap
// that Qt 6.4's QML engine leaves to the process's end when a window closed under load. Fast
// unwinding stops at the first frame of a library built without frame pointers, which is
// where these allocations are made; full stacks made every allocation of the program's windows
// and picture readers several times slower.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:QIcon::pixmap\nleak:QSGRenderContext::textureForFactory\n"
         "leak:libfontconfig.so\nleak:libQt6Qml.so\n";
}
