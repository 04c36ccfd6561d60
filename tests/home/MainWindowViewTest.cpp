// The main window's view as the app makes it: the chosen section's page card is made when a
// section other than home is chosen, follows later choices and goes with the home page; the
// preload made before the first click compiles the views and shows nothing.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThread>
#include <memory>

#include "Brevanto/home/HomeShots.h"
#include "Brevanto/mainwindow/MainWindowAdapter.h"
#include "Brevanto/shell/MainWindowPreload.h"
#include "Brevanto/shell/ShellContext.h"

namespace brevanto::home {
namespace {

struct Drawn {
  QQmlEngine engine;
  ShellContext shell{ViewContext{}};
  std::optional<HomeShot> shot = homeShot("main-idle");
  std::unique_ptr<QObject> root;
  QQuickWindow window;

  Drawn() {
    ViewContext context;
    context.commandRun = true;
    shell.setContext(context);
    shell.install(engine);
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qml/") + shot->view));
    root.reset(component.createWithInitialProperties(shot->properties));
    auto* item = qobject_cast<QQuickItem*>(root.get());
    item->setParentItem(window.contentItem());
    item->setSize(QSizeF(1100, 690));
    window.resize(1100, 690);
    window.show();
    window.grabWindow();
  }
  ~Drawn() { qobject_cast<QQuickItem*>(root.get())->setParentItem(nullptr); }

  mainwindow::MainWindowAdapter& adapter() {
    return *qobject_cast<mainwindow::MainWindowAdapter*>(
        shot->properties.value("model").value<QObject*>());
  }
  // The page the card loads; empty when there is no card.
  QString page() {
    QCoreApplication::processEvents();
    // A Loader lets go of its item later.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QObject* loader = root->findChild<QObject*>(QStringLiteral("sectionPage"));
    return loader ? loader->property("source").toUrl().toString() : QString();
  }
};

TEST(MainWindowView, ThePageCardIsMadeForEachSectionButHome) {
  Drawn drawn;
  ASSERT_TRUE(drawn.root);
  EXPECT_EQ(drawn.page(), "");
  const struct {
    const char* section;
    const char* page;  // empty: no card
  } steps[] = {{"activity", "qrc:/qml/ActivityView.qml"},
               {"freeUp", "qrc:/qml/space/FreeUpView.qml"},
               {"home", ""},
               {"activity", "qrc:/qml/ActivityView.qml"},
               {"home", ""}};
  for (const auto& step : steps) {
    drawn.adapter().select(QString::fromLatin1(step.section));
    EXPECT_EQ(drawn.page(), QString::fromLatin1(step.page)) << step.section;
  }
}

TEST(MainWindowView, ThePreloadCompilesTheViewsAndShowsNothing) {
  QQmlEngine engine;
  ShellContext shell{ViewContext{}};
  shell.install(engine);
  const auto windows = QGuiApplication::topLevelWindows().size();
  MainWindowPreload preload(engine);
  QElapsedTimer waited;
  waited.start();
  while (!preload.done() && waited.elapsed() < 60'000) {
    QCoreApplication::processEvents();
    QThread::msleep(2);
  }
  EXPECT_TRUE(preload.done());
  EXPECT_EQ(QGuiApplication::topLevelWindows().size(), windows);
  // Compiled: the window's component is ready at once, without loading.
  QQmlComponent again(&engine, QUrl(QStringLiteral("qrc:/qml/MainWindow.qml")),
                      QQmlComponent::Asynchronous);
  EXPECT_TRUE(again.isReady());
}

}  // namespace
}  // namespace brevanto::home
