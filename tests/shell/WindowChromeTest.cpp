// The windows designed to run under the title bar draw their own: the window manager adds no
// frame, the buttons sit where each view asks, the title bar's grip and the buttons hand moves,
// minimising and closing to the window system.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <memory>

#include "Brevanto/shell/QmlWindowHost.h"
#include "Brevanto/shell/ShellContext.h"
#include "Brevanto/shell/WindowRegistry.h"

namespace brevanto {
namespace {

QQuickItem* named(QQuickItem* from, const char* name) {
  if (from == nullptr) return nullptr;
  if (from->objectName() == QLatin1String(name)) return from;
  for (QQuickItem* child : from->childItems())
    if (QQuickItem* found = named(child, name)) return found;
  return nullptr;
}

QPointF centreOf(QQuickItem* item) {
  return item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
}

TEST(WindowChrome, TheWindowsDesignedUnderTheTitleBarAreMadeWithoutAFrame) {
  for (const WindowSpec& spec : WindowRegistry::appWindows("Drive"))
    EXPECT_EQ(spec.ownTitleBar, spec.id != "recovery") << spec.id;

  QQmlEngine engine;
  ShellContext shell(ViewContext{});
  shell.install(engine);
  QQuickView* made = nullptr;
  QmlWindowHost host(engine, nullptr, [&](const std::string&, QQuickView& view) { made = &view; });
  for (const bool own : {true, false}) {
    WindowSpec spec{"probe", "Probe", "FixedWindow.qml"};
    spec.ownTitleBar = own;
    ASSERT_TRUE(host.create(spec));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->flags().testFlag(Qt::FramelessWindowHint), own);
    QQuickItem* lights = named(made->rootObject(), "windowLights");
    ASSERT_NE(lights, nullptr);
    EXPECT_EQ(lights->isVisible(), own) << "buttons only where the manager draws none";
    // The whole window is the view's size: no title bar taken off it.
    EXPECT_EQ(made->size(), QSize(800, 620));
    host.close("probe");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// A frameless window holding `body` and a WindowLights, offscreen.
struct ChromeWindow {
  explicit ChromeWindow(const QByteArray& lights, const QByteArray& body = "",
                        ViewContext context = {})
      : shell(context) {
    shell.install(engine);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nItem { width: 600; height: 400\n" + body +
                          "\nWindowLights { objectName: \"lights\"; " + lights + " } }",
                      QUrl(QStringLiteral("qrc:/qml/Probe.qml")));
    root.reset(qobject_cast<QQuickItem*>(component.create()));
    EXPECT_TRUE(root) << component.errorString().toStdString();
    window.setFlags(Qt::Window | Qt::FramelessWindowHint);
    window.resize(600, 400);
    root->setParentItem(window.contentItem());
    window.show();
    (void)window.grabWindow();
  }
  ~ChromeWindow() { root->setParentItem(nullptr); }
  QQuickItem* item(const char* name) { return named(root.get(), name); }
  int count(const char* what) { return item("lights")->property(what).toInt(); }
  void send(QEvent::Type type, QPointF at, Qt::MouseButtons held) {
    QMouseEvent event(type, at, window.mapToGlobal(at),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &event);
  }
  void drag(QPointF from, QPointF by) {
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    for (int step = 1; step <= 4; ++step)
      send(QEvent::MouseMove, from + by * step / 4, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, from + by, Qt::NoButton);
    QCoreApplication::processEvents();
  }
  void click(QPointF at) {
    send(QEvent::MouseButtonPress, at, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, at, Qt::NoButton);
    QCoreApplication::processEvents();
  }

  QQmlEngine engine;
  ShellContext shell;
  QQuickWindow window;
  std::unique_ptr<QQuickItem> root;
};

TEST(WindowChrome, ButtonsSitAtTheViewsPlaceTwentyPointsApart) {
  const struct {
    const char* centre;
    QPointF close;
  } cases[] = {{"Qt.point(26, 26)", {26, 26}},
               {"Qt.point(30, 32)", {30, 32}},
               {"Qt.point(30, 3)", {30, 7}}};  // never above the top edge
  for (const auto& c : cases) {
    ChromeWindow window(QByteArray("centre: ") + c.centre);
    EXPECT_EQ(centreOf(window.item("closeLight")), c.close) << c.centre;
    EXPECT_EQ(centreOf(window.item("minimiseLight")), c.close + QPointF(20, 0));
    EXPECT_EQ(centreOf(window.item("zoomLight")), c.close + QPointF(40, 0));
  }
}

TEST(WindowChrome, PicturesShowTheViewWithoutButtons) {
  ViewContext picture;
  picture.commandRun = true;
  ChromeWindow window("centre: Qt.point(30, 32)", "", picture);
  EXPECT_FALSE(window.item("lights")->isVisible());
  EXPECT_FALSE(window.item("titleGrip")->isVisible());
}

TEST(WindowChrome, TheGripMovesTheWindowOnlyFromWhatTheContentLeaves) {
  ChromeWindow window("tall: true",
                      "MouseArea { objectName: \"control\"; x: 300; width: 100; height: 40 }");
  window.drag({350, 20}, {0, 60});
  EXPECT_EQ(window.count("moves"), 0) << "a control in the title bar keeps its press";
  window.drag({200, 100}, {0, 60});
  EXPECT_EQ(window.count("moves"), 0) << "below the title bar";
  window.drag({200, 20}, {0, 60});
  EXPECT_EQ(window.count("moves"), 1) << "an empty spot of the title bar";
  EXPECT_EQ(window.count("resizes"), 0);
}

TEST(WindowChrome, AResizableWindowsEdgesResizeItAndItsZoomMaximises) {
  ChromeWindow fixed("centre: Qt.point(30, 32)");
  fixed.drag({599, 200}, {-40, 0});
  EXPECT_EQ(fixed.count("resizes"), 0);
  EXPECT_FALSE(fixed.item("zoomLight")->isEnabled()) << "a window of fixed size does not zoom";

  ChromeWindow main("centre: Qt.point(30, 32); tall: true; resizable: true");
  main.drag({599, 200}, {-40, 0});
  EXPECT_EQ(main.count("resizes"), 1);
  EXPECT_TRUE(main.item("zoomLight")->isEnabled());
  main.click(centreOf(main.item("zoomLight")));
  EXPECT_EQ(main.window.visibility(), QWindow::Maximized);
}

TEST(WindowChrome, CloseAndMinimiseActOnTheWindow) {
  ChromeWindow minimised("centre: Qt.point(30, 32)");
  minimised.click(centreOf(minimised.item("minimiseLight")));
  EXPECT_EQ(minimised.window.windowState(), Qt::WindowMinimized);

  ChromeWindow closed("centre: Qt.point(30, 32)");
  ASSERT_TRUE(closed.window.isVisible());
  closed.click(centreOf(closed.item("closeLight")));
  EXPECT_FALSE(closed.window.isVisible());
}

}  // namespace
}  // namespace brevanto
