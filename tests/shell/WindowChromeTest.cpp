// The app's windows are framed by the desktop: no window draws a title bar or buttons of its
// own, each carries the app's icon, each fits the screen it comes up on (small screens and two
// pixels per point included) and keeps its middle when its content changes its size.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>

#include "Brevanto/shell/MenuIconItem.h"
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

struct Host {
  Host() : shell(ViewContext{}) { shell.install(engine); }
  QQmlEngine engine;
  ShellContext shell;
  QQuickView* made = nullptr;
  QmlWindowHost host{engine, nullptr, [this](const std::string&, QQuickView& view) {
                       made = &view;
                     }};
};

TEST(WindowChrome, EveryWindowIsFramedByTheDesktopAndCarriesTheAppsIcon) {
  Host h;
  for (const WindowSpec& spec : WindowRegistry::appWindows("Drive")) {
    h.made = nullptr;
    ASSERT_TRUE(h.host.create(spec)) << spec.id;
    ASSERT_NE(h.made, nullptr);
    EXPECT_FALSE(h.made->flags().testFlag(Qt::FramelessWindowHint)) << spec.id;
    EXPECT_EQ(h.made->type(), Qt::Window) << spec.id;
    for (const char* drawn : {"windowLights", "windowButtons", "titleGrip", "closeLight"})
      EXPECT_EQ(named(h.made->rootObject(), drawn), nullptr) << spec.id << " draws " << drawn;
    // The window's icon is the app's, at the sizes a task bar asks for.
    for (const int pixels : {16, 32, 48}) {
      const QImage shown =
          h.made->icon().pixmap(pixels).toImage().convertToFormat(QImage::Format_ARGB32);
      EXPECT_EQ(shown, appIconImage(pixels).convertToFormat(QImage::Format_ARGB32))
          << spec.id << " at " << pixels;
    }
    h.host.close(spec.id);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // The icon is the violet tile with the white cloud in its middle.
  const QImage icon = appIconImage(64);
  EXPECT_EQ(icon.pixelColor(32, 32), QColor(Qt::white));
  EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0) << "room around the tile";
  const QColor tile = icon.pixelColor(32, 8);
  EXPECT_GT(tile.blue(), tile.green());
}

TEST(WindowChrome, AWindowIsPlacedWithinTheScreensFreeArea) {
  const QRect screen(0, 32, 1366, 736);  // 1366 x 768 less a panel at the top
  const QMargins frame(4, 28, 4, 4);
  struct Case {
    const char* what;
    QSize wanted, smallest;
    std::optional<QPoint> centre;
    QRect expected;
  } cases[] = {
      {"room enough: in the middle", {800, 620}, {0, 470}, std::nullopt, {283, 90, 800, 620}},
      {"too tall: as tall as the area holds, title bar on screen",
       {400, 800},
       {0, 470},
       std::nullopt,
       {483, 60, 400, 704}},
      {"never squeezed below the smallest", {1100, 900}, {880, 800}, std::nullopt,
       {133, 60, 1100, 800}},
      {"a smaller content is not grown to the smallest", {400, 300}, {0, 470}, std::nullopt,
       {483, 250, 400, 300}},
      {"keeps its middle", {400, 300}, {0, 470}, QPoint(700, 400), {501, 251, 400, 300}},
      {"pushed back inside from the bottom right", {400, 300}, {0, 470}, QPoint(1300, 760),
       {962, 464, 400, 300}},
      {"the title bar wins over the bottom", {400, 300}, {0, 470}, QPoint(100, 40),
       {4, 60, 400, 300}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(QmlWindowHost::placed(c.wanted, c.smallest, screen, frame, c.centre), c.expected)
        << c.what;
}

TEST(WindowChrome, TheSmallestWindowsFitSmallScreensAtOneAndTwoPixelsPerPoint) {
  // 1366 x 768 at one pixel per point and 1920 x 1080 at two, less a panel and a title bar.
  const QSize rooms[] = {{1366, 768 - 32 - 30}, {960, 540 - 32 - 30}};
  // The widths the windows' contents ask for (the set-up's sign-in pages are its widest).
  const std::map<std::string, int> contentWidth = {
      {"setup", 800}, {"settings", 800}, {"recovery", 400}, {"main", 0}};
  for (const WindowSpec& spec : WindowRegistry::appWindows("Drive")) {
    ASSERT_TRUE(contentWidth.contains(spec.id)) << spec.id;
    const QSize smallest(spec.width == 0 ? contentWidth.at(spec.id) : spec.minWidth,
                         spec.minHeight);
    EXPECT_GT(spec.minHeight, 0) << spec.id << " may be squeezed to fit a short screen";
    for (const QSize& room : rooms) {
      EXPECT_LE(smallest.width(), room.width()) << spec.id;
      EXPECT_LE(smallest.height(), room.height()) << spec.id;
    }
  }
  const WindowSpec main = WindowRegistry::appWindows("Drive")[1];
  ASSERT_EQ(main.id, "main");
  EXPECT_TRUE(main.resizable);
  EXPECT_EQ(QSize(main.width, main.height), QSize(1100, 690)) << "its first size on a big screen";
}

TEST(WindowChrome, AWindowSizedByItsContentKeepsItsMiddleAsItChanges) {
  Host h;
  WindowSpec spec{"probe", "Probe", "FixedWindow.qml"};
  ASSERT_TRUE(h.host.create(spec));
  QQuickView* view = h.made;
  ASSERT_NE(view, nullptr);
  const QRect free = view->screen()->availableGeometry();
  // Taller than the offscreen screen: as tall as it is, in its middle.
  EXPECT_EQ(view->width(), 800);
  EXPECT_EQ(view->height(), std::min(620, free.height()));
  EXPECT_EQ(view->rootObject()->height(), view->height()) << "the content fills the window";
  EXPECT_EQ(view->minimumSize(), view->maximumSize()) << "a window of fixed size";

  view->rootObject()->setProperty("size", QSizeF(300, 200));
  EXPECT_EQ(view->size(), QSize(300, 200));
  h.host.raise("probe");
  view->setPosition(100, 80);
  const QPoint middle = view->geometry().center();
  view->rootObject()->setProperty("size", QSizeF(200, 140));
  EXPECT_EQ(view->size(), QSize(200, 140));
  EXPECT_LE((view->geometry().center() - middle).manhattanLength(), 1)
      << "the window drifted from its middle";
  h.host.close("probe");
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace brevanto
