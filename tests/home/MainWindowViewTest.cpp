// The main window's view as the app makes it: the chosen section's page card is made when a
// section other than home is chosen, follows later choices and goes with the home page; a line
// of the status panel draws its symbol once it shows; "Make Room" explains itself in a tooltip;
// the preload made before the first click compiles the views and shows nothing.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThread>
#include <QWindow>
#include <memory>
#include <optional>

#include "Brevanto/home/HomeShots.h"
#include "Brevanto/mainwindow/MainWindowAdapter.h"
#include "Brevanto/shell/MainWindowPreload.h"
#include "Brevanto/shell/ShellContext.h"
#include "views/ViewHarness.h"

namespace brevanto::home {
namespace {

struct Drawn {
  QQmlEngine engine;
  ShellContext shell{ViewContext{}};
  std::optional<HomeShot> shot;
  std::unique_ptr<QObject> root;
  QQuickWindow window;

  explicit Drawn(const std::string& name = "main-idle") : shot(homeShot(name)) {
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

TEST(MainWindowView, MakeRoomSaysWhatFullMeansWhenThePointerRests) {
  Drawn drawn("main-full");
  auto* button = drawn.root->findChild<QQuickItem*>(QStringLiteral("makeRoom"));
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(button->isVisible());
  EXPECT_EQ(testing_views::tipShownOver(drawn.window, button),
            "New files wait on this computer until there is room. What is stored keeps working.");
}

// The status panel drawn in its own window: first in `first`'s state, then, when given, in
// `then`'s.
QImage statusPanel(const QVariantMap& first, const std::optional<QVariantMap>& then) {
  QQmlEngine engine;
  ViewContext context;
  context.commandRun = true;
  ShellContext shell(context);
  shell.install(engine);
  QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qml/StatusBox.qml")));
  std::unique_ptr<QObject> root(component.createWithInitialProperties({{"status", first}}));
  auto* item = qobject_cast<QQuickItem*>(root.get());
  if (item == nullptr) return {};
  QQuickWindow window;
  item->setParentItem(window.contentItem());
  item->setSize(QSizeF(330, 60));
  window.resize(330, 60);
  window.show();
  QImage image = window.grabWindow();
  if (then) {
    item->setProperty("status", *then);
    image = window.grabWindow();
  }
  item->setParentItem(nullptr);
  return image;
}

TEST(MainWindowView, AStatusLineThatComesDrawsItsSymbol) {
  const QVariantMap idle{{"kind", 3}, {"text", "Everything is in the cloud"}};
  const QVariantMap lines[] = {
      {{"kind", 0}, {"text", "Signed out. Nothing syncs until you sign in."}},
      {{"kind", 1}, {"text", "Lisbon reel v3.mov"}, {"barFraction", 0.5}},
      {{"kind", 2}, {"text", "Offline"}}};
  for (const QVariantMap& line : lines) {
    const QImage direct = statusPanel(line, std::nullopt);
    ASSERT_FALSE(direct.isNull());
    EXPECT_EQ(statusPanel(idle, line), direct) << line.value("kind").toInt();
  }
  EXPECT_EQ(statusPanel(lines[2], idle), statusPanel(idle, std::nullopt));
}

// Counts windows that were shown or exposed while it was installed.
class ShownWindows : public QObject {
 public:
  int shown = 0;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if ((event->type() == QEvent::Show || event->type() == QEvent::Expose) &&
        qobject_cast<QWindow*>(watched) != nullptr)
      ++shown;
    return false;
  }
};

TEST(MainWindowView, ThePreloadCompilesTheViewsAndShowsNothing) {
  QQmlEngine engine;
  ShellContext shell{ViewContext{}};
  shell.install(engine);
  const auto windows = QGuiApplication::topLevelWindows().size();
  // The preload draws the window once; no window may come on screen for it.
  ShownWindows shownWindows;
  QCoreApplication::instance()->installEventFilter(&shownWindows);
  MainWindowPreload preload(engine);
  QElapsedTimer waited;
  waited.start();
  while (!preload.done() && waited.elapsed() < 60'000) {
    QCoreApplication::processEvents();
    QThread::msleep(2);
  }
  EXPECT_TRUE(preload.done());
  QCoreApplication::instance()->removeEventFilter(&shownWindows);
  EXPECT_EQ(shownWindows.shown, 0);
  EXPECT_EQ(QGuiApplication::topLevelWindows().size(), windows);
  // Compiled: the window's component is ready at once, without loading.
  QQmlComponent again(&engine, QUrl(QStringLiteral("qrc:/qml/MainWindow.qml")),
                      QQmlComponent::Asynchronous);
  EXPECT_TRUE(again.isReady());
}

}  // namespace
}  // namespace brevanto::home
