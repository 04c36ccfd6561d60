// The two floating people panels as real windows on a private X server: frameless, on top,
// opaque without a compositing manager, centred on the screen under the pointer and raised; the
// approval panel comes up without taking the keyboard, and its hidden field keeps only six digits
// of what is typed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPushButton>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <fstream>

#include "Brevanto/look/Compositing.h"
#include "Brevanto/people/DeviceCenter.h"
#include "Brevanto/people/PeopleCenter.h"
#include "Brevanto/people/views/DevicePanel.h"
#include "Brevanto/people/views/PersonPanel.h"
#include "Brevanto/platform/QtOpenPanel.h"
#include "Brevanto/shell/ShellContext.h"
#include "support/ChildProcess.h"
#include "support/QtApp.h"
#include "support/QtBusLeaks.h"
#include "tests/support/TempDir.h"

namespace brevanto {
namespace {

QQuickView* panelWindow() {
  for (QWindow* window : QGuiApplication::topLevelWindows())
    if (auto* view = qobject_cast<QQuickView*>(window); view && view->isVisible()) return view;
  return nullptr;
}

QSize implicitSize(QQuickItem* root) {
  return {static_cast<int>(std::ceil(root->implicitWidth())),
          static_cast<int>(std::ceil(root->implicitHeight()))};
}

int clearPixels(QQuickView* view) {
  const QImage image = view->grabWindow().convertToFormat(QImage::Format_ARGB32);
  int clear = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qAlpha(image.pixel(x, y)) < 255) ++clear;
  return clear;
}

// The sample person panel's links: Ann's drive, mounted and signed in.
PersonPanel::Links annLinks() {
  PersonPanel::Links links;
  links.mountPoint = [] { return std::filesystem::path("/home/ann/Brevanto"); };
  links.mounted = [] { return true; };
  links.isSignedIn = [] { return true; };
  return links;
}

// The sample devices with the laptop asking to join, its code shown.
auto askingLaptop() {
  auto center = DeviceCenter::sample();
  center->asking = drive::DeviceAsk{"a1", "Laptop", std::string("482 913")};
  return center;
}

// xcompmgr on the test's X server, ended with the object (its selection goes with it).
std::unique_ptr<testing_support::ChildProcess> startCompositor() {
  if (testing_support::ChildProcess::run({"sh", "-c", "command -v xcompmgr"}) != 0) return nullptr;
  return std::make_unique<testing_support::ChildProcess>(std::vector<std::string>{"xcompmgr"},
                                                         true);
}

TEST(PeoplePanelsTest, TheApprovalPanelComesUpOnTopWithoutTheKeyboardAndTakesSixDigits) {
  if (!testing_support::programHasDisplay()) GTEST_SKIP() << "no X server";
  QQmlEngine engine;
  ShellContext context(ViewContext{});
  context.install(engine);
  auto center = askingLaptop();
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
  EXPECT_TRUE(QTest::qWaitFor([&] { return center->visible; }));
  QTest::qWait(200);
  EXPECT_NE(QGuiApplication::focusWindow(), view);

  // Clicked into, it takes typing: only six ASCII digits stand.
  view->requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(view));
  auto* field = view->rootObject()->findChild<QQuickItem*>("deviceCodeField");
  ASSERT_NE(field, nullptr);
  field->forceActiveFocus();
  for (char c : std::string("4-8x2 9137")) QTest::keyClick(view, c);
  EXPECT_TRUE(QTest::qWaitFor([&] { return center->typed == std::string("482913"); }))
      << center->typed;
  EXPECT_EQ(field->property("text").toString(), QStringLiteral("482913"));
  EXPECT_TRUE(center->canAllow());
  QTest::keyClick(view, Qt::Key_Return);
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return center->allowed == std::optional<std::string>("Laptop"); }));

  panel.adapter().done();
  EXPECT_FALSE(center->visible);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !view->isVisible(); }));
}

TEST(PeoplePanelsTest, AWrongCodeShakesTheBoxesUnlessMotionIsReduced) {
  if (!testing_support::programHasDisplay()) GTEST_SKIP() << "no X server";
  for (bool reduce : {false, true}) {
    SCOPED_TRACE(reduce ? "reduced" : "full motion");
    QQmlEngine engine;
    ViewContext look;
    look.reduceMotion = reduce;
    ShellContext context(look);
    context.install(engine);
    auto center = askingLaptop();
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
    // Watched until the shake has played out (at once with reduced motion).
    double widest = 0;
    EXPECT_TRUE(QTest::qWaitFor([&] {
      widest = std::max(widest, std::abs(area->property("shakeOffset").toDouble()));
      return area->property("shakeTimes").toDouble() >= 1.0;
    }));
    if (reduce)
      EXPECT_LT(widest, 0.01);
    else
      EXPECT_GT(widest, 1.0);
    panel.adapter().done();
  }
}

TEST(PeoplePanelsTest, ThePersonPanelOpensOnTheItemWithItsProblem) {
  if (!testing_support::programHasDisplay()) GTEST_SKIP() << "no X server";
  QQmlEngine engine;
  ShellContext context(ViewContext{});
  context.install(engine);
  auto center = PeopleCenter::sample();
  PersonPanel::Links links = annLinks();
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
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return !panel.adapter()->view().value("hasProblem").toBool(); }));
  panel.close();
}

// The private X server has no compositing manager: a pixel left clear would be shown black, so
// both panels are square cards that fill their windows, and a card that grows takes its window
// with it.
TEST(PeoplePanelsTest, WithoutACompositorThePanelsAreOpaqueCardsFillingTheirWindows) {
  if (!testing_support::programHasDisplay()) GTEST_SKIP() << "no X server";
  ASSERT_FALSE(compositingManagerRuns());
  QQmlEngine engine;
  ShellContext context(ViewContext{});
  context.install(engine);
  const auto checkOpaque = [](QQuickView* view) {
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    EXPECT_EQ(view->color().alpha(), 255);
    QQuickItem* root = view->rootObject();
    EXPECT_EQ(view->size(), QSize(static_cast<int>(std::ceil(root->implicitWidth())),
                                  static_cast<int>(std::ceil(root->implicitHeight()))));
    EXPECT_EQ(view->width(), 440);
    // Once the card's entrance has played.
    EXPECT_TRUE(QTest::qWaitFor([&] { return clearPixels(view) == 0; }))
        << clearPixels(view) << " of " << view->width() << "x" << view->height();
  };

  auto people = PeopleCenter::sample();
  PersonPanel::Links links = annLinks();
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
  EXPECT_TRUE(QTest::qWaitFor([&] { return personView->height() > before; }));
  person.close();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !personView->isVisible(); }));

  auto devices = askingLaptop();
  DevicePanel device(engine, *devices);
  device.show();
  {
    SCOPED_TRACE("approval panel");
    checkOpaque(panelWindow());
  }
  device.adapter().done();
}

// Under a compositing manager the panels are clear around their card, its shadow and round
// corners, and the window is the card with the shadow's margin (40 at the sides, 20 above, 50
// below) however tall the card is, also when it grows while shown.
TEST(PeoplePanelsTest, WithACompositorThePanelsAreClearAroundCardsThatSizeTheirWindows) {
  if (!testing_support::programHasDisplay()) GTEST_SKIP() << "no X server";
  auto compositor = startCompositor();
  if (!compositor) GTEST_SKIP() << "xcompmgr is not installed (scripts/install-deps.sh brings it)";
  ASSERT_TRUE(QTest::qWaitFor([] { return compositingManagerRuns(); }, 20000));
  QQmlEngine engine;
  ShellContext context(ViewContext{});
  context.install(engine);
  const auto checkClear = [](QQuickView* view) {
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    EXPECT_EQ(view->color().alpha(), 0);
    QQuickItem* root = view->rootObject();
    EXPECT_FALSE(root->property("opaque").toBool());
    EXPECT_EQ(view->size(), implicitSize(root));
    EXPECT_EQ(view->size(),
              QSize(440 + 80,
                    static_cast<int>(std::ceil(root->property("contentHeight").toReal())) + 70));
    QImage image;
    // The card is whole once its entrance has played.
    EXPECT_TRUE(QTest::qWaitFor([&] {
      image = view->grabWindow().convertToFormat(QImage::Format_ARGB32);
      return qAlpha(image.pixel(image.width() / 2, 20 + 10)) == 255;
    })) << "the card";
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "the corner beside the shadow";
  };

  auto people = PeopleCenter::sample();
  PersonPanel::Links links = annLinks();
  PersonPanel person(engine, *people, links);
  person.show("/home/ann/Brevanto/Plans");
  {
    SCOPED_TRACE("person panel");
    checkClear(panelWindow());
  }
  QQuickView* personView = panelWindow();
  ASSERT_NE(personView, nullptr);
  const int before = personView->height();
  // A problem line makes the card taller.
  person.show("/home/ann/Brevanto/Shared with Me/Mia/Photos");
  {
    SCOPED_TRACE("person panel with its problem");
    checkClear(panelWindow());
  }
  personView = panelWindow();
  ASSERT_NE(personView, nullptr);
  EXPECT_GT(personView->height(), before);
  person.close();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !personView->isVisible(); }));

  auto devices = askingLaptop();
  DevicePanel device(engine, *devices);
  device.show();
  QQuickView* deviceView = panelWindow();
  {
    SCOPED_TRACE("approval panel");
    checkClear(deviceView);
  }
  ASSERT_NE(deviceView, nullptr);
  // Allowed, the card turns to its shorter face while shown: the window follows it.
  const int asking = deviceView->height();
  device.adapter().type(QStringLiteral("482913"));
  device.adapter().allow();
  ASSERT_TRUE(QTest::qWaitFor([&] { return devices->allowed.has_value(); }));
  EXPECT_TRUE(QTest::qWaitFor([&] { return deviceView->height() != asking; }));
  EXPECT_EQ(deviceView->size(), implicitSize(deviceView->rootObject()));
  device.adapter().done();
}

// The look follows a compositing manager that starts or stops while a panel is on the screen:
// clear with the shadow's margin while one runs, an opaque card filling its window after.
TEST(PeoplePanelsTest, ACompositorThatStartsOrStopsLaterChangesTheLookOfAShownPanel) {
  if (!testing_support::programHasDisplay()) GTEST_SKIP() << "no X server";
  ASSERT_FALSE(compositingManagerRuns());
  QQmlEngine engine;
  ShellContext context(ViewContext{});
  context.install(engine);
  auto devices = askingLaptop();
  DevicePanel device(engine, *devices);
  device.show();
  QQuickView* view = panelWindow();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
  QQuickItem* root = view->rootObject();
  EXPECT_EQ(view->width(), 440);
  const QPoint centre = view->geometry().center();
  {
    auto compositor = startCompositor();
    if (!compositor)
      GTEST_SKIP() << "xcompmgr is not installed (scripts/install-deps.sh brings it)";
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->color().alpha() == 0; }, 20000));
    EXPECT_FALSE(root->property("opaque").toBool());
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->width() == 440 + 80; }));
    EXPECT_EQ(view->size(), implicitSize(root));
    EXPECT_LE((view->geometry().center() - centre).manhattanLength(), 2);
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->color().alpha() == 255; }, 20000));
  EXPECT_TRUE(root->property("opaque").toBool());
  EXPECT_TRUE(QTest::qWaitFor([&] { return view->width() == 440; }));
  EXPECT_EQ(view->size(), implicitSize(root));
  // The frames drawn first at the new size may still show the card as it was.
  EXPECT_TRUE(QTest::qWaitFor([&] { return clearPixels(view) == 0; })) << clearPixels(view);
  device.adapter().done();
}

TEST(PeoplePanelsTest, ShareChoosesAFileOrAFolderOfTheDrive) {
  if (!testing_support::programHasDisplay()) GTEST_SKIP() << "no X server";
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
// Its accept button keeps its word over whatever is selected: a click on a folder leaves
// "Send" as it reads and the button then sends the folder, while Enter or a double click on a
// folder opens it and the button still reads "Send".
TEST(PeoplePanelsTest, TheOpenPanelPicksFoldersAndFilesAndItsButtonKeepsItsWord) {
  if (!testing_support::programHasDisplay()) GTEST_SKIP() << "no X server";
  testing_support::TempDir dir;
  const std::filesystem::path root = dir.path();
  std::filesystem::create_directories(root / "Photos" / "2026");
  std::filesystem::create_directories(root / "Plans");
  std::ofstream(root / "notes.txt") << "x";
  for (const std::string pick : {"Photos", "notes.txt"}) {
    // Once the dialog is up.
    QTimer typist;
    bool typed = false;
    QObject::connect(&typist, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr || typed) return;
      // Typed as a person would: the name in the dialog's own field.
      auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      if (field == nullptr) return;
      typed = true;
      field->setText(QString::fromStdString(pick));
      // What the accept button does.
      QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
      // A dialog that stepped into the folder instead stays open: end it as a cancel.
      QTimer::singleShot(300, dialog, [dialog] { dialog->reject(); });
    });
    typist.start(50);
    OpenPanelAsk ask;
    ask.message = "Choose";
    ask.start = root;
    ask.folders = true;
    ask.several = true;
    const auto chosen = runOpenPanel(ask);
    ASSERT_EQ(chosen.size(), 1u) << pick;
    EXPECT_EQ(chosen[0], root / pick);
  }

  struct Seen {
    std::string afterClick;
    bool enabledAfterClick = false;
    std::string enteredByReturn, afterReturn;
    std::string enteredByDoubleClick, afterDoubleClick;
  } seen;
  int step = 0;
  QTimer driver;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  QObject::connect(&driver, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    if (std::chrono::steady_clock::now() > deadline) {
      dialog->reject();
      return;
    }
    auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
    auto* box = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    if (list == nullptr || box == nullptr) return;
    QPushButton* accept = nullptr;
    for (QAbstractButton* button : box->buttons())
      if (box->buttonRole(button) == QDialogButtonBox::AcceptRole)
        accept = qobject_cast<QPushButton*>(button);
    if (accept == nullptr) return;
    // The row of a name in the top folder, once the model has listed all three and the view
    // has laid them out.
    auto row = [&](const QString& name) -> QModelIndex {
      const QModelIndex parent = list->rootIndex();
      if (list->model()->rowCount(parent) != 3) return {};
      for (int r = 0; r < list->model()->rowCount(parent); ++r) {
        const QModelIndex index = list->model()->index(r, 0, parent);
        if (index.data().toString() == name) return index;
      }
      return {};
    };
    const QString shown = QDir(dialog->directory()).absolutePath();
    const QString top = QString::fromStdString(root.string());
    if (step == 0 || step == 2 || step == 4) {
      if (shown != top) return;
      const QModelIndex target =
          row(step == 2 ? QStringLiteral("Plans") : QStringLiteral("Photos"));
      if (!target.isValid()) return;
      const QPoint at = list->visualRect(target).center();
      if (step == 2) {
        // A press and release, then the double click the window system makes of a second
        // press soon after (QTest's own double click reaches the window, not the list).
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QMouseEvent twice(QEvent::MouseButtonDblClick, at, list->viewport()->mapToGlobal(at),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &twice);
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at);
        step = 3;
        return;
      }
      QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
      if (step == 4) {
        accept->click();  // the button sends what is selected
        return;
      }
      seen.afterClick = accept->text().toStdString();
      seen.enabledAfterClick = accept->isEnabled();
      list->setFocus();
      QTest::keyClick(list, Qt::Key_Return);
      step = 1;
    } else if (step == 1 || step == 3) {
      if (shown == top) return;
      (step == 1 ? seen.enteredByReturn : seen.enteredByDoubleClick) =
          QDir(shown).dirName().toStdString();
      (step == 1 ? seen.afterReturn : seen.afterDoubleClick) = accept->text().toStdString();
      dialog->setDirectory(top);
      step += 1;
    }
  });
  driver.start(20);
  OpenPanelAsk ask;
  ask.message = "Choose what to send";
  ask.prompt = "Send";
  ask.start = root;
  ask.folders = true;
  ask.several = true;
  const auto chosen = runOpenPanel(ask);
  driver.stop();
  EXPECT_EQ(seen.afterClick, "Send");
  EXPECT_TRUE(seen.enabledAfterClick);
  EXPECT_EQ(seen.enteredByReturn, "Photos");
  EXPECT_EQ(seen.afterReturn, "Send");
  EXPECT_EQ(seen.enteredByDoubleClick, "Plans");
  EXPECT_EQ(seen.afterDoubleClick, "Send");
  EXPECT_EQ(chosen, std::vector<std::filesystem::path>{root / "Photos"});
}

}  // namespace
}  // namespace brevanto
