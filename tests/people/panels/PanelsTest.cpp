// The two floating people panels as real windows on a private X server: frameless, on top,
// opaque without a compositing manager, centred on the screen under the pointer and raised; the
// approval panel comes up without taking the keyboard, and its hidden field keeps only six digits
// of what is typed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <fstream>

#include "Brevanto/look/Compositing.h"
#include "Brevanto/people/DeviceCenter.h"
#include "Brevanto/people/PeopleCenter.h"
#include "Brevanto/people/views/DevicePanel.h"
#include "Brevanto/people/views/PersonPanel.h"
#include "Brevanto/platform/QtOpenPanel.h"
#include "Brevanto/shell/ShellContext.h"
#include "tests/support/TempDir.h"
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
  // Placed at the size it opens with; a card that grows later keeps its top where it was.
  const QRect free = view->screen()->availableGeometry();
  const QRect placed = view->geometry();
  EXPECT_EQ(placed.x(), free.x() + (free.width() - placed.width()) / 2);
  EXPECT_EQ(placed.y(), free.y() + (free.height() - placed.height()) / 2 -
                            static_cast<int>(0.08 * free.height()));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
  EXPECT_TRUE(view->flags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(view->flags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_EQ(view->y(), placed.y());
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

// The private X server has no compositing manager: a pixel left clear would be shown black, so
// both panels are square cards that fill their windows, and a card that grows takes its window
// with it.
TEST(PeoplePanelsTest, WithoutACompositorThePanelsAreOpaqueCardsFillingTheirWindows) {
  if (!display_test::hasDisplay()) GTEST_SKIP() << "no X server";
  ASSERT_FALSE(compositingManagerRuns());
  QQmlEngine engine;
  ShellContext context(ViewContext{});
  context.install(engine);
  const auto checkOpaque = [](QQuickView* view) {
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    QTest::qWait(600);  // past the card's entrance
    EXPECT_EQ(view->color().alpha(), 255);
    QQuickItem* root = view->rootObject();
    EXPECT_EQ(view->size(), QSize(static_cast<int>(std::ceil(root->implicitWidth())),
                                  static_cast<int>(std::ceil(root->implicitHeight()))));
    EXPECT_EQ(view->width(), 440);
    const QImage image = view->grabWindow().convertToFormat(QImage::Format_ARGB32);
    int clear = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (qAlpha(image.pixel(x, y)) < 255) ++clear;
    EXPECT_EQ(clear, 0) << "of " << image.width() << "x" << image.height();
  };

  auto people = PeopleCenter::sample();
  PersonPanel::Links links;
  links.mountPoint = [] { return std::filesystem::path("/home/ann/Brevanto"); };
  links.mounted = [] { return true; };
  links.isSignedIn = [] { return true; };
  PersonPanel person(engine, *people, links);
  person.show("/home/ann/Brevanto/Plans");
  {
    SCOPED_TRACE("person panel");
    checkOpaque(panelWindow());
  }
  QQuickView* personView = panelWindow();
  ASSERT_NE(personView, nullptr);
  const int before = personView->height();
  // A problem line makes the card taller.
  person.show("/home/ann/Brevanto/Shared with Me/Mia/Photos");
  personView = panelWindow();
  ASSERT_NE(personView, nullptr);
  QTRY_VERIFY(personView->height() > before);
  person.close();
  QTRY_VERIFY(!personView->isVisible());

  auto devices = DeviceCenter::sample();
  devices->asking = drive::DeviceAsk{"a1", "Laptop", std::string("482 913")};
  DevicePanel device(engine, *devices);
  device.show();
  {
    SCOPED_TRACE("approval panel");
    checkOpaque(panelWindow());
  }
  device.adapter().done();
}

TEST(PeoplePanelsTest, ShareChoosesAFileOrAFolderOfTheDrive) {
  if (!display_test::hasDisplay()) GTEST_SKIP() << "no X server";
  QQmlEngine engine;
  ShellContext context(ViewContext{});
  context.install(engine);
  auto center = PeopleCenter::sample();
  PersonPanel::Links links;
  links.mountPoint = [] { return std::filesystem::path("/home/ann/Brevanto"); };
  bool mounted = false;
  links.mounted = [&] { return mounted; };
  links.isSignedIn = [] { return true; };
  std::vector<OpenPanelAsk> asks;
  links.choose = [&](const OpenPanelAsk& ask) {
    asks.push_back(ask);
    return std::vector<std::filesystem::path>{"/home/ann/Brevanto/Plans"};
  };
  PersonPanel panel(engine, *center, links);
  panel.choose();
  EXPECT_TRUE(asks.empty());  // not mounted: nothing at all
  mounted = true;
  panel.choose();
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_TRUE(asks[0].files);
  EXPECT_TRUE(asks[0].folders);
  EXPECT_FALSE(asks[0].several);
  EXPECT_EQ(asks[0].start, "/home/ann/Brevanto");
  EXPECT_EQ(asks[0].prompt, "Share\u2026");
  EXPECT_EQ(asks[0].message, "Choose a file or folder in Brevanto to share with somebody.");
  ASSERT_NE(panel.adapter(), nullptr);
  EXPECT_EQ(panel.adapter()->view().value("name").toString(), "Plans");
  panel.close();
}

// Qt's dialog steps into a folder where the user meant to pick it; the app's panel returns it.
TEST(PeoplePanelsTest, TheOpenPanelReturnsAPickedFolderAndAPickedFile) {
  if (!display_test::hasDisplay()) GTEST_SKIP() << "no X server";
  testing_support::TempDir dir;
  const std::filesystem::path root = dir.path();
  std::filesystem::create_directories(root / "Photos" / "2026");
  std::ofstream(root / "notes.txt") << "x";
  for (const std::string pick : {"Photos", "notes.txt"}) {
    QTimer::singleShot(300, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      // Typed as a person would: the name in the dialog's own field.
      auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      if (field == nullptr) return;
      field->setText(QString::fromStdString(pick));
      // What the accept button does.
      QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
      // A dialog that stepped into the folder instead stays open: end it as a cancel.
      QTimer::singleShot(300, dialog, [dialog] { dialog->reject(); });
    });
    OpenPanelAsk ask;
    ask.message = "Choose";
    ask.start = root;
    ask.folders = true;
    ask.several = true;
    const auto chosen = runOpenPanel(ask);
    ASSERT_EQ(chosen.size(), 1u) << pick;
    EXPECT_EQ(chosen[0], root / pick);
  }
}

}  // namespace
}  // namespace brevanto
