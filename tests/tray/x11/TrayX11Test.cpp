// The drop tray on a real X server (an Xvfb of the test's own, with a 28-pixel bar along the
// top of its work area): another program's drag, driven through XTest by xdotool, brings the
// tray out and drops on a tile; a drag of text leaves it hidden; the compact tray at the top
// of the screen lets clicks beside it through; and the tray opened from the menu takes the
// drop, where drags cannot be followed and where they can, and goes once the tray settles.
//
// xdotool's absolute `mousemove` warps the pointer, which makes no device event (no raw
// motion); every move during a drag is therefore relative, which goes through XTest.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QColor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickView>
#include <QRasterWindow>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Brevanto/platform/TrayPlatformX11.h"
#include "Brevanto/tray/DropStore.h"
#include "Brevanto/tray/DropTray.h"
#include "Brevanto/tray/TrayLog.h"
#include "Brevanto/tray/TrayPreferences.h"
#include "Brevanto/tray/TrayService.h"
#include "DriveCore/platform/Preferences.h"
#include "support/PrivateXServer.h"
#include "support/QtApp.h"
#include "support/QtBusLeaks.h"
#include "support/TempDir.h"
#include "tests/tray/x11/XProbe.h"

namespace {

namespace fs = std::filesystem;
using namespace brevanto;
using namespace brevanto::tray;
using namespace tray_x11;

constexpr int kScreenWidth = 1280, kScreenHeight = 800, kBar = 28;

QWindow* menuWindow() {
  for (QWindow* window : QGuiApplication::topLevelWindows())
    if (qobject_cast<QQuickView*>(window) && window->isVisible() &&
        window->title() == QStringLiteral("Drop Tray"))
      return window;
  return nullptr;
}

void keepScreen(const std::string& name) {
  tray_x11::keepScreen(name, QSize(kScreenWidth, kScreenHeight));
}

// Runs xdotool while this process keeps serving its windows (the drag's messages come to
// them while the tool runs).
void xdotool(const QStringList& arguments) {
  QProcess tool;
  tool.start(QStringLiteral("xdotool"), arguments);
  ASSERT_TRUE(tool.waitForStarted(kWaitMs));
  ASSERT_TRUE(waitUntil([&] { return tool.state() == QProcess::NotRunning; }));
  ASSERT_EQ(tool.exitCode(), 0) << arguments.join(' ').toStdString();
}

// The real X11 layer with a count of what it delivered, so a test can wait until the layer
// has seen a drag before it says the tray stayed hidden.
class CountingPlatform : public TrayPlatform {
 public:
  explicit CountingPlatform(std::unique_ptr<TrayPlatform> real) : real_(std::move(real)) {}
  int moves = 0;  // dragged events
  long countAtLastMove = 0;

  std::optional<std::string> unavailableReason() override { return real_->unavailableReason(); }
  bool start(Events events) override {
    auto dragMoved = std::move(events.dragMoved);
    events.dragMoved = [this, dragMoved] {
      ++moves;
      countAtLastMove = real_->dragChangeCount();
      if (dragMoved) dragMoved();
    };
    return real_->start(std::move(events));
  }
  long dragChangeCount() override { return real_->dragChangeCount(); }
  bool dragHasFiles() override { return real_->dragHasFiles(); }
  void dragFiles(std::function<void(std::vector<std::string>)> then) override {
    real_->dragFiles(std::move(then));
  }
  std::pair<double, double> pointer() override { return real_->pointer(); }
  std::vector<TrayScreen> screens() override { return real_->screens(); }
  std::optional<TrayRect> trayIconGeometry() override { return real_->trayIconGeometry(); }
  bool barIsDark() override { return real_->barIsDark(); }

 private:
  std::unique_ptr<TrayPlatform> real_;
};

// A window under the tray's corner of the screen that notes where it was clicked.
class Below : public QRasterWindow {
 public:
  std::vector<QPoint> presses;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(QRect(0, 0, width(), height()), QColor(60, 120, 60));
  }
  void mousePressEvent(QMouseEvent* event) override {
    presses.push_back(event->globalPosition().toPoint());
  }
};

class TrayX11Test : public ::testing::Test {
 protected:
  // A desktop bar along the top of the work area (as a panel's _NET_WORKAREA says), and no
  // pointer acceleration, so that relative moves go as far as asked.
  static bool prepareServer() {
    xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
      xcb_disconnect(c);
      return false;
    }
    const xcb_window_t rootWindow = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const char name[] = "_NET_WORKAREA";
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
    const std::uint32_t area[4] = {0, kBar, kScreenWidth, kScreenHeight - kBar};
    const char supportedName[] = "_NET_SUPPORTED";
    auto* supported = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, sizeof supportedName - 1, supportedName), nullptr);
    if (atom && supported) {
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, rootWindow, atom->atom, XCB_ATOM_CARDINAL, 32,
                          4, area);
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, rootWindow, supported->atom, XCB_ATOM_ATOM, 32,
                          1, &atom->atom);
    }
    std::free(atom);
    std::free(supported);
    xcb_change_pointer_control(c, 1, 1, 1, 1, 1);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
    return true;
  }

  static void SetUpTestSuite() {
    for (const char* program : {"Xvfb", "xdotool"}) {
      const std::string probe = std::string("command -v ") + program + " >/dev/null 2>&1";
      if (std::system(probe.c_str()) != 0) {
        why_ = std::string(program) + " is not installed (scripts/install-deps.sh brings it)";
        return;
      }
    }
    // What prepareServer sets outlives its connection: the server never resets.
    server_ = testing_support::PrivateXServer::start(kScreenWidth, kScreenHeight, &why_);
    if (!server_) return;
    display_ = server_->display();
    if (!prepareServer()) {
      why_ = "Xvfb did not answer on " + display_;
      server_.reset();
      return;
    }
    app_ = std::make_unique<testing_support::QtApp>(
        display_, testing_support::QtApp::Options{.softwareForChildren = true});
  }
  static void TearDownTestSuite() {
    app_.reset();
    server_.reset();
  }

  void SetUp() override {
    if (app_ == nullptr) {
      const char* ci = std::getenv("CI");
      if (ci != nullptr && std::string(ci) == "true") FAIL() << why_;
      GTEST_SKIP() << why_;
    }
    setTrayLogSink([this](int, const std::string& line) {
      std::lock_guard<std::mutex> guard(logLock);
      logText += line + "\n";
    });
    drive = fs::path(home.path()) / "Brevanto Drive";
    fs::create_directories(drive / "Projects");
    fs::create_directories(drive / "Invoices");
    fs::create_directories(home.path() + "/data/com.orvane.drive/drive");
    writeText(desktop() / "report.txt", "dropped");
    writeText(desktop() / "Photos/beach.jpg", "sand");
  }

  void TearDown() override {
    if (source.state() != QProcess::NotRunning) {
      source.kill();
      source.waitForFinished(5000);
    }
    if (app_ != nullptr) {
      QProcess::execute(QStringLiteral("xdotool"),
                        {QStringLiteral("mouseup"), QStringLiteral("1")});
      service.reset();
      setTrayLogSink(nullptr);
      // Windows hidden or deleted go from the server once the queue is served.
      pause(50);
    }
  }

  fs::path desktop() const { return fs::path(home.path()) / "Desktop"; }

  static void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  static std::string readText(const fs::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // The tray as the app wires it, over this display's X11 layer (counted) or, with
  // `unavailable`, over the platform that can see no drags.
  void startTray(bool unavailable = false) {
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
    if (topOfScreen) links.style = [] { return TrayStyle::notch; };
    // The folder suggester (on a task) notes the files the drag's source handed over.
    links.suggestFolder =
        [this](const std::vector<std::string>& files) -> std::optional<std::string> {
      std::lock_guard<std::mutex> guard(askedLock);
      asked = files;
      return std::nullopt;
    };
    if (unavailable) {
      setenv("BREVANTO_TRAY_PLATFORM", "none", 1);
      links.platform = makeTrayPlatform(nullptr);
      unsetenv("BREVANTO_TRAY_PLATFORM");
    } else {
      auto counting = std::make_unique<CountingPlatform>(makeTrayPlatform(nullptr));
      platform = counting.get();
      links.platform = std::move(counting);
    }
    service = std::make_unique<TrayService>(std::move(links));
    service->start();
  }

  // The other program, its window at (x, y), 200 by 160; waits until it is on screen.
  void startSource(int x, int y, const QStringList& files, bool text = false) {
    QStringList arguments;
    if (text) arguments << QStringLiteral("--text");
    arguments << QString::number(x) << QString::number(y) << files;
    source.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    source.start(QStringLiteral(TRAY_DRAG_SOURCE), arguments);
    ASSERT_TRUE(waitUntil([&] {
      sourceOutput += source.readAllStandardOutput();
      return sourceOutput.contains("ready");
    })) << "the drag source did not show its window";
  }

  // The drag source's last word: the action the drop ended with, -1 before it ended.
  int sourceEnded() {
    sourceOutput += source.readAllStandardOutput();
    const int at = sourceOutput.indexOf("drag ended: ");
    return at < 0 ? -1 : sourceOutput.mid(at + 12).trimmed().toInt();
  }

  // Moves the pointer with the button held (XTest relative motion) towards (x, y), in
  // steps of at most `step` pixels, letting the tray answer each one.
  void dragTo(int x, int y, int step = 24) {
    for (int round = 0; round < 400; ++round) {
      const auto [px, py] = pointerAt();
      if (px == x && py == y) return;
      const int dx = std::clamp(x - px, -step, step), dy = std::clamp(y - py, -step, step);
      xdotool({QStringLiteral("mousemove_relative"), QStringLiteral("--"), QString::number(dx),
               QString::number(dy)});
      pause(30);
    }
    FAIL() << "the pointer did not reach " << x << "," << y;
  }

  // Presses in the source's window at (x, y): its drag starts.
  void pressAt(int x, int y) {
    xdotool({QStringLiteral("mousemove"), QString::number(x), QString::number(y)});
    ASSERT_TRUE(waitUntil([&] { return pointerAt() == std::pair{x, y}; }));
    pause(100);
    xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    // The first small moves start the drag in the source.
    dragTo(x, y - 12, 4);
  }

  // The centre of the tile named `name`, on the screen, for the window at `panel`.
  std::pair<int, int> tileCentre(const std::string& name, std::pair<int, int> panel) {
    const TrayModel& model = service->tray().model();
    for (std::size_t i = 0; i < model.targets.size(); ++i)
      if (model.targets[i].name == name)
        return {panel.first + 132 + 104 * static_cast<int>(i),
                panel.second + static_cast<int>(model.layout.bar) + 76};
    ADD_FAILURE() << "no tile " << name;
    return {0, 0};
  }

  // The tile is under the pointer and the tray's drop target has said it takes the drag
  // there (the source lets go only where the last answer took it).
  bool overTile(const std::string& name) {
    const auto hovered = service->tray().model().hoveredTarget();
    const std::string lines = log();
    const auto answer = lines.rfind("drag over the tray at ");
    return hovered && hovered->name == name && answer != std::string::npos &&
           lines.compare(lines.find("folder: ", answer), 13, "folder: none,") != 0;
  }

  // Drags the files from the source to the tile named `folder` of the tray at the top of
  // the screen and lets go there.
  void dropOnTile(const std::string& folder) {
    startSource(540, 560,
                {QString::fromStdString((desktop() / "report.txt").string()),
                 QString::fromStdString((desktop() / "Photos").string())});
    pressAt(640, 640);
    DropTray& tray = service->tray();
    ASSERT_TRUE(waitUntil([&] { return tray.model().stage == TrayStage::open && shownPanel(); }))
        << "stage " << stageName(tray.model().stage) << ", dragged events " << platform->moves;
    const auto [x, y] = tileCentre(folder, screenPlace(shownPanel()));
    dragTo(x, y);
    ASSERT_TRUE(waitUntil([&] { return overTile(folder); }))
        << "the drag over the tray never reached the tile\n"
        << log();
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    ASSERT_TRUE(waitUntil([&] { return sourceEnded() != -1; }));
    EXPECT_EQ(sourceEnded(), static_cast<int>(Qt::CopyAction)) << log();
  }

  static inline std::unique_ptr<testing_support::PrivateXServer> server_;
  static inline std::string display_;
  static inline std::string why_;  // why there is no display
  static inline std::unique_ptr<testing_support::QtApp> app_;

  testing_support::TempDir home;
  fs::path drive;
  std::unique_ptr<QQmlEngine> engine;  // made once the display is there
  drive::Preferences preferences{fs::path(home.path()) / "config/preferences.json"};
  std::mutex askedLock;
  std::vector<std::string> asked;  // guarded by askedLock
  CountingPlatform* platform = nullptr;
  std::mutex logLock;
  std::string logText;  // the tray's log lines (some come from its tasks); guarded by logLock
  std::string log() {
    std::lock_guard<std::mutex> guard(logLock);
    return logText;
  }
  std::unique_ptr<TrayService> service;
  bool topOfScreen = false;  // the tray draws in the top-of-the-screen style
  QProcess source;
  QByteArray sourceOutput;
};

TEST_F(TrayX11Test, ADragOfFilesMapsTheTrayBeforeThePointerReachesItThenOpens) {
  startTray();
  ASSERT_EQ(service->unavailableReason(), std::nullopt);
  startSource(540, 560, {QString::fromStdString((desktop() / "report.txt").string())});
  pressAt(640, 640);
  // Half-way up the screen, still far below where the tray hangs.
  dragTo(640, 420);
  DropTray& tray = service->tray();
  QWindow* panel = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (panel = shownPanel()) && viewable(panel); }))
      << "stage " << stageName(tray.model().stage) << ", dragged events " << platform->moves;
  const TrayRect frame = tray.panel()->frame();
  EXPECT_GT(pointerAt().second, frame.maxY()) << "the tray mapped only once the pointer came";
  EXPECT_EQ(tray.model().layout.bar, kBar);
  // It hangs from the top of the screen, beside what the host's bar keeps (its strut), 680
  // wide, under where the tray icon would be.
  EXPECT_EQ(frame.y, QGuiApplication::primaryScreen()->availableGeometry().top());
  EXPECT_EQ(screenPlace(panel), (std::pair<int, int>{static_cast<int>(frame.x), static_cast<int>(frame.y)}));
  EXPECT_EQ(frame.width, 680);
  ASSERT_TRUE(waitUntil([&] { return tray.model().stage == TrayStage::open; }));
  EXPECT_TRUE(tray.takesAll());
  // The open tray is drawn on the screen: its body is no longer the server's black.
  EXPECT_TRUE(waitUntil(
      [&] { return screenPixel(static_cast<int>(frame.x) + 340, kBar + 100) != qRgb(0, 0, 0); }));
  pause(600);  // the opening spring settles before the picture is kept
  keepScreen("open-during-drag.png");

  // Let go below the tray: nothing takes the files, and the tray goes away.
  xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
  ASSERT_TRUE(waitUntil([&] { return sourceEnded() != -1; }));
  EXPECT_EQ(sourceEnded(), static_cast<int>(Qt::IgnoreAction));
  EXPECT_TRUE(waitUntil([&] { return tray.model().stage == TrayStage::hidden && !shownPanel(); }));
  EXPECT_FALSE(fs::exists(drive / "report.txt"));
}

TEST_F(TrayX11Test, ADropOnATileCopiesTheFilesIntoThatFolder) {
  preferences.setBool("smartSuggestions", true);
  startTray();
  dropOnTile("Projects");
  // During the drag the source gave the folder proposal its files.
  EXPECT_TRUE(waitUntil([&] {
    std::lock_guard<std::mutex> guard(askedLock);
    return asked == std::vector<std::string>{(desktop() / "report.txt").string(),
                                             (desktop() / "Photos").string()};
  }));
  // The copy is done once the drop follows its upload.
  ASSERT_TRUE(waitUntil([&] {
    const auto active = service->store().active();
    return active.size() == 1 && active.front().state == DropRecord::State::uploading;
  })) << log();
  EXPECT_EQ(readText(drive / "Projects/report.txt"), "dropped");
  EXPECT_EQ(readText(drive / "Projects/Photos/beach.jpg"), "sand");
  EXPECT_FALSE(fs::exists(drive / "Invoices/report.txt"));
  EXPECT_FALSE(fs::exists(drive / "report.txt"));
  // The originals stay until the upload is done.
  EXPECT_TRUE(fs::exists(desktop() / "report.txt"));
}

TEST_F(TrayX11Test, ADragOfTextShowsNothing) {
  startTray();
  startSource(540, 560, {}, true);
  const long before = service->unavailableReason() ? 0 : platform->countAtLastMove;
  pressAt(640, 640);
  // Up through where the tray would open, until the layer has counted this drag's new data
  // and seen the pointer move after it.
  dragTo(900, 120);
  ASSERT_TRUE(waitUntil([&] {
    const int seen = platform->moves;
    return platform->countAtLastMove > before && seen > 0;
  })) << "the layer saw no new drag";
  const int counted = platform->moves;
  dragTo(880, 100, 4);
  ASSERT_TRUE(waitUntil([&] { return platform->moves > counted; }));
  EXPECT_EQ(service->tray().model().stage, TrayStage::hidden);
  EXPECT_FALSE(service->tray().dragging());
  EXPECT_EQ(service->tray().panel(), nullptr);
  EXPECT_EQ(shownPanel(), nullptr);
}

TEST_F(TrayX11Test, TheCompactTrayAtTheTopLetsAClickBesideItThrough) {
  // No stored choice leads to the top-of-the-screen style on Linux: the tray is told it.
  topOfScreen = true;
  Below below;
  below.setFlags(Qt::FramelessWindowHint);
  below.setGeometry(0, 0, kScreenWidth, 120);
  below.show();
  ASSERT_TRUE(waitUntil([&] { return below.isExposed(); }));
  startTray();
  // The drop stays uploading (a plain folder never reads stored), so the tray settles
  // compact at the top of the screen.
  dropOnTile("Projects");
  DropTray& tray = service->tray();
  ASSERT_TRUE(waitUntil(
      [&] {
        return tray.model().stage == TrayStage::compact && !tray.takesAll() && shownPanel() &&
               viewable(shownPanel());
      },
      40'000))
      << "stage " << stageName(tray.model().stage);
  pause(600);  // the compacting spring settles before the picture is kept
  keepScreen("compact-at-top.png");
  const TrayLayout layout = tray.model().layout;
  const TrayFrame compact = layout.frame(TrayStage::compact, true);
  const auto [panelX, panelY] = screenPlace(shownPanel());
  ASSERT_EQ(panelY, 0);
  const int middle = panelX + static_cast<int>(compact.x + compact.width / 2);
  const int beside = panelX + static_cast<int>(compact.x + compact.width) + 100;
  const int y = kBar / 2;
  // A click on the tray stays with the tray; the one beside it reaches the window below.
  xdotool({QStringLiteral("mousemove"), QString::number(middle), QString::number(y),
           QStringLiteral("click"), QStringLiteral("1")});
  xdotool({QStringLiteral("mousemove"), QString::number(beside), QString::number(y),
           QStringLiteral("click"), QStringLiteral("1")});
  ASSERT_TRUE(waitUntil([&] { return !below.presses.empty(); }))
      << "the click beside the tray was taken";
  EXPECT_EQ(below.presses, (std::vector<QPoint>{QPoint(beside, y)}));
}

TEST_F(TrayX11Test, WhereDragsCannotBeFollowedTheMenusTrayTakesADrop) {
  startTray(true);
  ASSERT_TRUE(service->unavailableReason());
  service->openFromMenu();
  DropTray& tray = service->tray();
  QWindow* window = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    return tray.model().stage == TrayStage::open && (window = menuWindow()) && viewable(window);
  }));
  EXPECT_EQ(shownPanel(), nullptr) << "the menu's tray is one window";
  startSource(900, 560, {QString::fromStdString((desktop() / "report.txt").string())});
  pressAt(1000, 640);
  const auto [x, y] = tileCentre("Invoices", screenPlace(window));
  dragTo(x, y);
  ASSERT_TRUE(waitUntil([&] { return overTile("Invoices"); }))
      << "the drag over the window never reached the tile\n"
      << log();
  xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
  // The copy is made under its name before its bytes are in: wait for them.
  EXPECT_TRUE(waitUntil([&] { return readText(drive / "Invoices/report.txt") == "dropped"; }))
      << "the copy holds \"" << readText(drive / "Invoices/report.txt") << "\"";
  // The source hears of the drop's end after the file lands: wait for its report.
  ASSERT_TRUE(waitUntil([&] { return sourceEnded() != -1; }));
  EXPECT_EQ(sourceEnded(), static_cast<int>(Qt::CopyAction));
  // The tray settles 5 s after the drop, and its window goes with it.
  EXPECT_TRUE(waitUntil([&] { return tray.model().stage == TrayStage::hidden && !menuWindow(); }))
      << "stage " << stageName(tray.model().stage);

  // The window looks as the drag's tray does: no window manager's frame, nothing drawn around
  // the tray. Escape closes it, and closing it settles the tray it showed.
  service->openFromMenu();
  ASSERT_TRUE(waitUntil([&] {
    return tray.model().stage == TrayStage::open && (window = menuWindow()) && viewable(window);
  }));
  EXPECT_TRUE(window->flags().testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(static_cast<QQuickWindow*>(window)->color().alpha(), 0);
  ASSERT_TRUE(waitUntil([&] { return window->isActive(); }));
  xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
  EXPECT_TRUE(waitUntil([&] { return tray.model().stage == TrayStage::hidden; }))
      << "stage " << stageName(tray.model().stage);
  EXPECT_EQ(menuWindow(), nullptr);
}

// Where drags are followed too, the menu's window stays open for a drag that starts while it
// is up (the tray never falls back to peeking, which would refuse the drop) and takes it.
TEST_F(TrayX11Test, TheMenusTrayKeepsTakingADragWhereDragsAreFollowed) {
  // Without the timed opening a peeking tray would wait for the pointer near the top.
  preferences.setBool(kTrayOpenOnDragKey, false);
  startTray();
  ASSERT_EQ(service->unavailableReason(), std::nullopt);
  service->openFromMenu();
  DropTray& tray = service->tray();
  QWindow* window = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    return tray.model().stage == TrayStage::open && (window = menuWindow()) && viewable(window);
  }));
  startSource(900, 560, {QString::fromStdString((desktop() / "report.txt").string())});
  pressAt(1000, 640);
  const auto [x, y] = tileCentre("Projects", screenPlace(window));
  dragTo(x, y);
  ASSERT_TRUE(waitUntil([&] { return overTile("Projects"); }))
      << "stage " << stageName(tray.model().stage) << "\n"
      << log();
  EXPECT_TRUE(tray.dragging()) << "the platform followed the drag";
  EXPECT_EQ(shownPanel(), nullptr) << "one window shows the tray";
  pause(600);  // the hover and row springs settle before the picture is kept
  keepScreen("menu-over-tile.png");
  xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
  ASSERT_TRUE(waitUntil([&] { return fs::exists(drive / "Projects/report.txt"); })) << log();
  ASSERT_TRUE(waitUntil([&] { return sourceEnded() != -1; }));
  EXPECT_EQ(sourceEnded(), static_cast<int>(Qt::CopyAction));
  EXPECT_TRUE(waitUntil([&] { return tray.model().stage == TrayStage::hidden && !menuWindow(); }))
      << "stage " << stageName(tray.model().stage);
  EXPECT_EQ(shownPanel(), nullptr);
}

}  // namespace
