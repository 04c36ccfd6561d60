// The drop tray at twice the scale (QT_SCALE_FACTOR=2 on a 2560 by 1600 Xvfb of the test's own)
// on a desktop of openbox and trayer, with the app's tray icon docked in trayer: the tray comes
// out beside the tray host, at the bottom and at the top, its whole card inside the screen;
// without a compositing manager its window's X shape is the card in device pixels, with one
// (xcompmgr) it is an unshaped ARGB window; and the question after an upload is answered by
// clicking its buttons on the screen: Keep leaves the original, Remove takes it away once
// stored, and either way the question is gone from the tray and from the store of drops.
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickView>
#include <QScreen>
#include <QSystemTrayIcon>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "Brevanto/look/Compositing.h"
#include "Brevanto/tray/DropStore.h"
#include "Brevanto/tray/DropTray.h"
#include "Brevanto/tray/TrayService.h"
#include "DriveCore/platform/Preferences.h"
#include "support/ChildProcess.h"
#include "support/PrivateXServer.h"
#include "support/QtApp.h"
#include "support/TempDir.h"
#include "tests/tray/x11/XProbe.h"

namespace {

namespace fs = std::filesystem;
using namespace brevanto;
using namespace brevanto::tray;
using namespace tray_x11;
using testing_support::ChildProcess;

constexpr int kPixelsWide = 2560, kPixelsHigh = 1600, kScale = 2;

class TrayScaledX11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* program : {"Xvfb", "xdotool", "openbox", "trayer", "xcompmgr"}) {
      const std::string probe = std::string("command -v ") + program + " >/dev/null 2>&1";
      if (std::system(probe.c_str()) != 0) {
        why_ = std::string(program) + " is not installed (scripts/install-deps.sh brings it)";
        return;
      }
    }
    server_ = testing_support::PrivateXServer::start(kPixelsWide, kPixelsHigh, &why_);
    if (!server_) return;
    // The icon docks in trayer (XEmbed), never in a session bus's notifier host. No bus is
    // an address that cannot be reached: unset, libdbus would fork to start one for the display.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brevanto-no-session-bus", 1);
    qputenv("QT_SCALE_FACTOR", QByteArray::number(kScale));
    app_ = std::make_unique<testing_support::QtApp>(
        server_->display(),
        testing_support::QtApp::Options{.widgets = true, .softwareForChildren = true});
  }
  static void TearDownTestSuite() {
    app_.reset();
    qunsetenv("QT_SCALE_FACTOR");
    server_.reset();
  }

  void SetUp() override {
    if (app_ == nullptr) {
      const char* ci = std::getenv("CI");
      if (ci != nullptr && std::string(ci) == "true") FAIL() << why_;
      GTEST_SKIP() << why_;
    }
    drive = fs::path(home.path()) / "Brevanto Drive";
    fs::create_directories(drive / "Projects");
    fs::create_directories(home.path() + "/data/com.orvane.drive/drive");
    desktop = fs::path(home.path()) / "Desktop";
    fs::create_directories(desktop);
  }

  void TearDown() override {
    if (app_ == nullptr) return;
    service.reset();
    icon.reset();
    pause(50);
  }

  // The tray host along one edge, at one end of it, keeping its row free of windows as a
  // panel does.
  void startHost(const std::string& edge, const std::string& align) {
    host.reset();
    host.emplace(std::vector<std::string>{"trayer", "--edge", edge, "--align", align,
                                          "--widthtype", "request", "--height", "48",
                                          "--SetDockType", "true", "--SetPartialStrut", "true"},
                 true);
  }

  // The app's icon, docked in the host, on the edge asked for.
  testing::AssertionResult iconOn(bool bottom) {
    if (!icon) {
      QPixmap picture(32, 32);
      picture.fill(QColor(95, 90, 247));
      icon = std::make_unique<QSystemTrayIcon>(QIcon(picture));
    }
    if (!waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }))
      return testing::AssertionFailure() << "trayer gave no system tray";
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Wholly on the screen: a host that grows to take the icon in shows it for a moment where
    // the host began, running past the screen's edge.
    auto docked = [&] {
      const QRect at = icon->geometry();
      return !at.isEmpty() && screen.contains(at) &&
             (bottom ? at.center().y() > screen.center().y()
                     : at.center().y() < screen.center().y());
    };
    // Once in a loaded two-core run the host never took the icon in 20 s; Qt asks to dock only
    // when the icon is shown, so it is shown again until the host takes it.
    for (int tries = 0; tries < 4; ++tries) {
      icon->hide();
      icon->show();
      if (!waitUntil(docked, kWaitMs / 4)) continue;
      // The window manager leaves the host's row out of the work area a moment after the host
      // maps; a tray placed before that stands over the bar, and an optimised build gets there.
      const auto rowKept = [&] {
        const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
        return bottom ? free.bottom() < screen.bottom() : free.top() > screen.top();
      };
      if (!waitUntil(rowKept)) return testing::AssertionFailure() << "the host's row stays free";
      return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "the icon never docked on that edge";
  }

  void startTray() {
    TrayServiceLinks links;
    engine = std::make_unique<QQmlEngine>();
    links.engine = engine.get();
    links.preferences = &preferences;
    links.mounted = [] { return true; };
    links.stateDir = [this] { return fs::path(home.path()) / "data/com.orvane.drive/drive"; };
    links.mountPoint = [this] { return drive; };
    links.refreshStatus = [] {};
    links.roomLeft = [] { return std::nullopt; };
    links.reduceMotion = [] { return false; };
    links.appName = "Brevanto";
    // Where the tray host put the icon, as the app reads it.
    links.iconGeometry = [this]() -> std::optional<TrayRect> {
      const QRect at = icon ? icon->geometry() : QRect();
      if (at.isEmpty()) return std::nullopt;
      return TrayRect{double(at.x()), double(at.y()), double(at.width()), double(at.height())};
    };
    service = std::make_unique<TrayService>(std::move(links));
    service->start();
  }

  TrayModel& model() { return service->tray().model(); }

  // The tray out of hidden again in `stage`, so it is placed anew; its window once mapped.
  QWindow* bringOut(TrayStage stage) {
    if (model().stage != TrayStage::hidden) {
      model().setStage(TrayStage::hidden);
      EXPECT_TRUE(waitUntil([] { return shownPanel() == nullptr; }));
    }
    model().reloadTargets();
    model().setStage(stage);
    QWindow* panel = nullptr;
    EXPECT_TRUE(waitUntil(
        [&] { return model().stage == stage && (panel = shownPanel()) && viewable(panel); }));
    return panel;
  }

  // Where a point of the canvas lies on the screen, in pixels: the window shows the canvas
  // from wherever it begins, so the canvas's own place says it.
  QPoint onScreen(double x, double y) {
    const TrayRect canvas = service->tray().panel()->frame();
    return QPoint(static_cast<int>(std::lround((canvas.x + x) * kScale)),
                  static_cast<int>(std::lround((canvas.y + y) * kScale)));
  }

  // The card of the stage now shown, in screen pixels.
  QRect cardOnScreen() {
    const TrayLayout& layout = model().layout;
    const TrayFrame f = layout.frame(model().stage, model().dark);
    const double top = layout.bottom ? layout.canvasHeight() - f.height : 0;
    return QRect(onScreen(f.x, top), onScreen(f.x + f.width, top + f.height) - QPoint(1, 1));
  }

  // The window's X shape is the card, in device pixels, and the card lies inside what the
  // desktop's bars leave free, hanging from the edge of the host's bar.
  void expectCutToTheCard(const QWindow* panel, bool bottom) {
    const QRect card = cardOnScreen();
    const auto [x, y] = screenPlace(panel);
    const XGeometry window = geometry(panel);
    const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
    const int freeTop = free.top() * kScale, freeEnd = (free.bottom() + 1) * kScale;
    EXPECT_GE(x, 0);
    EXPECT_LE(x + window.width, kPixelsWide) << "the window runs past the screen's right edge";
    EXPECT_EQ(bottom ? y + window.height : y, bottom ? freeEnd : freeTop);
    const QRect shape = extents(boundingShape(panel)).translated(x, y);
    EXPECT_EQ(shape, card) << "the window's shape is not its card";
    EXPECT_GE(card.left(), free.left() * kScale);
    EXPECT_LE(card.right(), (free.right() + 1) * kScale - 1) << stageName(model().stage);
    EXPECT_EQ(bottom ? card.bottom() : card.top(), bottom ? freeEnd - 1 : freeTop);
    // Drawn to its edges once its spring has settled: no clear (black) band inside the shape.
    for (int dx : {2, card.width() / 2, card.width() - 3}) {
      const auto drawn = [&] {
        return screenPixel(card.left() + dx, card.center().y()) != qRgb(0, 0, 0);
      };
      EXPECT_TRUE(waitUntil(drawn)) << "black at " << dx << " of " << card.width();
    }
  }

  // A file dropped on the Projects tile, followed until the drive holds it and the tray asks.
  DropRecord dropUntilAsked(const std::string& name) {
    const fs::path original = desktop / name;
    std::ofstream(original) << "dropped " << name;
    std::optional<TrayModel::Target> projects;
    for (const auto& target : model().targets)
      if (target.name == "Projects") projects = target;
    EXPECT_TRUE(projects);
    if (!projects) return {};
    const std::size_t before = service->store().records.size();
    model().drop({original}, *projects);
    EXPECT_TRUE(waitUntil([&] {
      const auto& records = service->store().records;
      return records.size() == before + 1 && records.back().state == DropRecord::State::uploading;
    }));
    const DropRecord copied = service->store().records.back();
    // The drive's engine says the copy is stored.
    for (const auto& copy : copied.destinations)
      EXPECT_EQ(::setxattr(copy.c_str(), "user.com.orvane.drive.stored", "yes", 3, 0), 0);
    EXPECT_TRUE(waitUntil([&] { return model().stage == TrayStage::ask && shownPanel(); }))
        << "stage " << stageName(model().stage);
    return copied;
  }

  // The drop's question was answered: the store holds the answer, the tray asks no more.
  bool answered(const std::string& id, DropRecord::State state) {
    const auto record = service->store().record(id);
    return record && record->state == state && model().stage != TrayStage::ask;
  }

  // Clicks the centre of the ask stage's button on the screen.
  void click(AskButton button) {
    const TrayLayout& layout = model().layout;
    const TrayBox box = askButtonFrame(layout, button);
    const double shift = layout.contentShift(TrayStage::ask, model().dark);
    const QPoint at = onScreen(box.x + box.width / 2, box.y + box.height / 2 + shift);
    QProcess tool;
    tool.start(QStringLiteral("xdotool"),
               {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(tool.waitForStarted(kWaitMs));
    ASSERT_TRUE(waitUntil([&] { return tool.state() == QProcess::NotRunning; }));
    ASSERT_EQ(tool.exitCode(), 0);
  }

  static inline std::unique_ptr<testing_support::PrivateXServer> server_;
  static inline std::string why_;
  static inline std::unique_ptr<testing_support::QtApp> app_;

  testing_support::TempDir home;
  fs::path drive, desktop;
  drive::Preferences preferences{fs::path(home.path()) / "config/preferences.json"};
  std::optional<ChildProcess> windowManager, host, compositor;
  std::unique_ptr<QSystemTrayIcon> icon;
  std::unique_ptr<QQmlEngine> engine;
  std::unique_ptr<TrayService> service;
};

TEST_F(TrayScaledX11Test, TheCardIsCutInDevicePixelsBesideItsHostAndItsQuestionIsAnswered) {
  windowManager.emplace(std::vector<std::string>{"openbox", "--sm-disable"}, true);
  startHost("bottom", "right");
  ASSERT_TRUE(iconOn(true));
  startTray();
  QWindow* panel = bringOut(TrayStage::open);
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(model().layout.bottom) << "the host is at the bottom";
  expectCutToTheCard(panel, true);
  keepScreen("scaled-open-bottom.png", QSize(kPixelsWide, kPixelsHigh));
  // It stands beside the icon: the tray points at the icon's middle.
  const QRect at = icon->geometry();
  EXPECT_EQ(service->tray().panel()->frame().x + model().layout.anchor, at.x() + at.width() / 2.0);

  // The question after an upload, on the card cut to the ask stage: Keep leaves the original.
  const DropRecord kept = dropUntilAsked("kept.txt");
  expectCutToTheCard(panel, true);
  keepScreen("scaled-ask-bottom.png", QSize(kPixelsWide, kPixelsHigh));
  click(AskButton::keep);
  EXPECT_TRUE(waitUntil([&] { return answered(kept.id, DropRecord::State::kept); }))
      << "stage " << stageName(model().stage);
  EXPECT_TRUE(fs::exists(desktop / "kept.txt"));
  EXPECT_TRUE(service->store().waitingForDecision().empty());

  // Remove takes the original away once its copy is stored, and says what it freed.
  const DropRecord removed = dropUntilAsked("removed.txt");
  click(AskButton::remove);
  EXPECT_TRUE(waitUntil([&] { return answered(removed.id, DropRecord::State::freed); }))
      << "stage " << stageName(model().stage);
  EXPECT_FALSE(fs::exists(desktop / "removed.txt"));
  EXPECT_TRUE(fs::exists(removed.destinations.front()));
  EXPECT_TRUE(service->store().waitingForDecision().empty());
  EXPECT_EQ(model().note, "19 bytes freed on this computer");

  // With a compositing manager the window is an unshaped ARGB window over the same place.
  compositor.emplace(std::vector<std::string>{"xcompmgr"}, true);
  ASSERT_TRUE(waitUntil([] { return compositingManagerRuns(); })) << "xcompmgr did not start";
  panel = bringOut(TrayStage::open);
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(boundingShape(panel).empty());
  EXPECT_EQ(geometry(panel).depth, 32);
  const auto [x, y] = screenPlace(panel);
  EXPECT_EQ(y + geometry(panel).height,
            (QGuiApplication::primaryScreen()->availableGeometry().bottom() + 1) * kScale);
  EXPECT_LE(x + geometry(panel).width, kPixelsWide);

  // The host moved to the top left (and no compositing manager again): the tray hangs from
  // there, its window cut at the screen's left edge and the canvas shown from there on.
  compositor.reset();
  ASSERT_TRUE(waitUntil([] { return !compositingManagerRuns(); }));
  startHost("top", "left");
  ASSERT_TRUE(iconOn(false));
  panel = bringOut(TrayStage::open);
  ASSERT_NE(panel, nullptr);
  EXPECT_FALSE(model().layout.bottom);
  EXPECT_LT(service->tray().panel()->frame().x, 0);
  expectCutToTheCard(panel, false);
  keepScreen("scaled-open-top.png", QSize(kPixelsWide, kPixelsHigh));
}

}  // namespace
