// The two floating people panels as real windows on a private X server: frameless, on top,
// centred on the screen under the pointer and raised; the approval panel comes up without
// taking the keyboard, and its hidden field keeps only six digits of what is typed.
#include <gtest/gtest.h>

#include <QCursor>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QTest>
#include <cmath>

#include "Brevanto/people/DeviceCenter.h"
#include "Brevanto/people/PeopleCenter.h"
#include "Brevanto/people/views/DevicePanel.h"
#include "Brevanto/people/views/PersonPanel.h"
#include "Brevanto/shell/ShellContext.h"
#include "versions/DisplayEnvironment.h"


namespace brevanto {
namespace {

QQuickView* panelWindow() {
  for (QWindow* window : QGuiApplication::topLevelWindows())
    if (auto* view = qobject_cast<QQuickView*>(window); view && view->isVisible()) return view;
  return nullptr;
}

TEST(PeoplePanelsTest, TheApprovalPanelComesUpOnTopWithoutTheKeyboardAndTakesSixDigits) {
  if (!display_test::hasDisplay()) GTEST_SKIP() << "no X server";
  QQmlEngine engine;
  ShellContext context(ViewContext{});
  context.install(engine);
  auto center = DeviceCenter::sample();
  center->asking = drive::DeviceAsk{"a1", "Laptop", std::string("482 913")};
  DevicePanel panel(engine, *center);
  QCursor::setPos(640, 400);
  panel.show();
  QQuickView* view = panelWindow();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
  EXPECT_TRUE(view->flags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(view->flags().testFlag(Qt::WindowStaysOnTopHint));
  const QRect free = view->screen()->availableGeometry();
  EXPECT_EQ(view->width(), 520);
  EXPECT_EQ(view->x(), free.x() + free.width() / 2 - 260);
  EXPECT_EQ(view->y(), free.y() + free.height() / 2 - 210 - static_cast<int>(0.08 * free.height()));
  QTRY_VERIFY(center->visible);
  QTest::qWait(200);
  EXPECT_NE(QGuiApplication::focusWindow(), view);

  // Clicked into, it takes typing: only six ASCII digits stand.
  view->requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(view));
  auto* field = view->rootObject()->findChild<QQuickItem*>("deviceCodeField");
  ASSERT_NE(field, nullptr);
  field->forceActiveFocus();
  for (char c : std::string("4-8x2 9137")) QTest::keyClick(view, c);
  QTRY_COMPARE(center->typed, std::string("482913"));
  EXPECT_EQ(field->property("text").toString(), QStringLiteral("482913"));
  EXPECT_TRUE(center->canAllow());
  QTest::keyClick(view, Qt::Key_Return);
  QTRY_COMPARE(center->allowed, std::optional<std::string>("Laptop"));

  panel.adapter().done();
  EXPECT_FALSE(center->visible);
  QTRY_VERIFY(!view->isVisible());
}

TEST(PeoplePanelsTest, AWrongCodeShakesTheBoxesUnlessMotionIsReduced) {
  if (!display_test::hasDisplay()) GTEST_SKIP() << "no X server";
  for (bool reduce : {false, true}) {
    SCOPED_TRACE(reduce ? "reduced" : "full motion");
    QQmlEngine engine;
    ViewContext look;
    look.reduceMotion = reduce;
    ShellContext context(look);
    context.install(engine);
    auto center = DeviceCenter::sample();
    center->asking = drive::DeviceAsk{"a1", "Laptop", std::string("482 913")};
    DevicePanel panel(engine, *center);
    panel.show();
    QQuickView* view = panelWindow();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    auto* area = view->rootObject()->findChild<QObject*>("deviceCodeArea");
    ASSERT_NE(area, nullptr);
    panel.adapter().type(QStringLiteral("111111"));
    panel.adapter().allow();
    EXPECT_EQ(center->misses, 1);
    double widest = 0;
    for (int i = 0; i < 25; ++i) {
      widest = std::max(widest, std::abs(area->property("shakeOffset").toDouble()));
      QTest::qWait(20);
    }
    if (reduce)
      EXPECT_LT(widest, 0.01);
    else
      EXPECT_GT(widest, 1.0);
    panel.adapter().done();
  }
}

TEST(PeoplePanelsTest, ThePersonPanelOpensOnTheItemWithItsProblem) {
  if (!display_test::hasDisplay()) GTEST_SKIP() << "no X server";
  QQmlEngine engine;
  ShellContext context(ViewContext{});
  context.install(engine);
  auto center = PeopleCenter::sample();
  PersonPanel::Links links;
  links.mountPoint = [] { return std::filesystem::path("/home/ann/Brevanto"); };
  links.mounted = [] { return true; };
  links.isSignedIn = [] { return true; };
  int starts = 0;
  links.startServices = [&] { ++starts; };
  PersonPanel panel(engine, *center, links);
  panel.show("/home/ann/Brevanto/Shared with Me/Mia/Photos");
  QQuickView* view = panelWindow();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
  EXPECT_EQ(view->size(), QSize(520, 520));
  EXPECT_TRUE(view->flags().testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(starts, 1);
  auto* problem = view->rootObject()->findChild<QQuickItem*>("personProblem");
  ASSERT_NE(problem, nullptr);
  EXPECT_EQ(problem->property("text").toString(),
            QStringLiteral("This was shared with you, so it is not yours to share."));
  // A second item replaces the first panel with a fresh form.
  panel.show("/home/ann/Brevanto/Plans");
  QTRY_COMPARE(panel.adapter()->view().value("hasProblem").toBool(), false);
  panel.close();
}

}  // namespace
}  // namespace brevanto
