// The running app as a person meets it on a desktop with a tray host: a later launch brings the
// running app forward, its windows open in the middle of the screen, and checking for updates
// in a build with no feed says so.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQuickItem>
#include <QScreen>
#include <QString>
#include <QSystemTrayIcon>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/shell/AppShell.h"
#include "Brevanto/shell/SingleInstance.h"
#include "setup/windows/RealApp.h"
#include "support/ChildProcess.h"
#include "support/FakeAccountServer.h"

namespace setup_windows {
namespace {

using namespace std::chrono_literals;

// A tray host on the test's display: the app then has its tray icon and panel.
std::unique_ptr<testing_support::ChildProcess> startTrayHost() {
  auto tray = std::make_unique<testing_support::ChildProcess>(trayHostCommand(), true);
  EXPECT_TRUE(waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 20s))
      << "trayer gave no system tray";
  return tray;
}

QWindow* shown(const QString& title) {
  for (QWindow* window : QGuiApplication::topLevelWindows())
    if (window->isVisible() && window->title() == title) return window;
  return nullptr;
}

// Another launch of the app, as a second process makes it: it hands its arguments over from a
// thread of its own while this one runs the app's event loop. Whether the app took them.
bool launchAgain() {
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

TEST(RunningApp, ALaterLaunchShowsThePanelWhenNoWindowIsOpen) {
  if (ranInAChild()) return;
  auto tray = startTrayHost();
  testing_support::FakeAccountServer account;
  Home home(account.site());
  RealApp app;
  Window setup = Window::find(QStringLiteral("Set Up Brevanto"));
  ASSERT_TRUE(setup.isOpen());
  setup.view()->close();
  ASSERT_TRUE(waitUntil([] { return shown(QStringLiteral("Set Up Brevanto")) == nullptr; }));
  ASSERT_EQ(shown(QStringLiteral("Panel")), nullptr);

  ASSERT_TRUE(launchAgain());
  EXPECT_TRUE(waitUntil([] { return shown(QStringLiteral("Panel")) != nullptr; }, 5s))
      << "the running app showed nothing";
}

TEST(RunningApp, WindowsOpenInTheMiddleOfTheScreen) {
  if (ranInAChild()) return;
  testing_support::FakeAccountServer account;
  Home home(account.site());
  RealApp app;
  app.manager().handleURL("dodadoruder://settings");
  Window settings = Window::find(QStringLiteral("Brevanto Settings"));
  ASSERT_TRUE(settings.isOpen());
  const QRect screen = settings.view()->screen()->availableGeometry();
  const QRect frame = settings.view()->geometry();
  EXPECT_TRUE(screen.contains(frame)) << frame.x() << "," << frame.y();
  EXPECT_LE(std::abs(frame.center().x() - screen.center().x()), 2);
  EXPECT_LE(std::abs(frame.center().y() - screen.center().y()), 2);
}

// This build has no update feed: "Check for Updates…" in the panel's menu opens the settings,
// whose Updates section says so.
TEST(RunningApp, CheckingForUpdatesWithoutAFeedSaysSo) {
  if (ranInAChild()) return;
  auto tray = startTrayHost();
  testing_support::FakeAccountServer account;
  Home home(account.site());
  RealApp app;
  // The panel, as a later launch with no window open shows it, and its menu's item.
  Window setup = Window::find(QStringLiteral("Set Up Brevanto"));
  setup.view()->close();
  ASSERT_TRUE(waitUntil([] { return shown(QStringLiteral("Set Up Brevanto")) == nullptr; }));
  ASSERT_TRUE(launchAgain());
  QQuickView* panel = nullptr;
  ASSERT_TRUE(waitUntil(
      [&] { return (panel = qobject_cast<QQuickView*>(shown(QStringLiteral("Panel")))); }, 5s));
  QObject* model = panel->rootObject()->property("model").value<QObject*>();
  ASSERT_NE(model, nullptr);
  ASSERT_TRUE(QMetaObject::invokeMethod(model, "menu", Q_ARG(QString, QStringLiteral("updates"))));
  Window settings = Window::find(QStringLiteral("Brevanto Settings"));
  ASSERT_TRUE(settings.isOpen());
  // The Updates section: the item that shows the updater's status line.
  const std::function<QQuickItem*(QQuickItem*)> updates = [&](QQuickItem* from) -> QQuickItem* {
    if (from == nullptr || !from->isVisible()) return nullptr;
    if (from->property("statusLine").isValid()) return from;
    for (QQuickItem* child : from->childItems())
      if (QQuickItem* found = updates(child)) return found;
    return nullptr;
  };
  QQuickItem* section = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (section = updates(settings.view()->contentItem())); }));
  EXPECT_TRUE(waitUntil(
      [&] {
        return section->property("statusLine")
            .toString()
            .startsWith(QStringLiteral("No update feed is set."));
      },
      10s))
      << section->property("statusLine").toString().toStdString();
}

}  // namespace
}  // namespace setup_windows
