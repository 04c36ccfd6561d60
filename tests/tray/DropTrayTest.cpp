#include "Brevanto/tray/DropTray.h"

#include "Brevanto/tray/TrayLog.h"
#include "tests/tray/TrayFixture.h"

namespace {

using namespace brevanto;
using namespace brevanto::tray;
using namespace tray_test;

class FakePlatform : public TrayPlatform {
 public:
  std::optional<std::string> unavailableReason() override { return std::nullopt; }
  bool start(Events e) override {
    events = std::move(e);
    return true;
  }
  long dragChangeCount() override { return count; }
  bool dragHasFiles() override { return files; }
  void dragFiles(std::function<void(std::vector<std::string>)> then) override { then(paths); }
  std::pair<double, double> pointer() override { return {x, y}; }
  std::vector<TrayScreen> screens() override { return {screen}; }
  std::optional<TrayRect> trayIconGeometry() override { return icon; }
  bool barIsDark() override { return false; }

  Events events;
  long count = 1;
  bool files = true;
  std::vector<std::string> paths;
  double x = 100, y = 500;
  TrayScreen screen{{0, 0, 1920, 1080}, {0, 28, 1920, 1052}};
  std::optional<TrayRect> icon = TrayRect{1700, 0, 24, 28};
};

class FakePanel : public TrayPanel {
 public:
  explicit FakePanel(int* made) { ++*made; }
  void place(const TrayRect& f, const TrayRect& w, bool) override {
    shownFrame = f;
    window = w;
    shown = true;
  }
  void orderOut() override { shown = false; }
  void takeAll() override { all = true; }
  TrayRect frame() const override { return shownFrame; }
  TrayRect shownFrame;
  TrayRect window;
  bool shown = false;
  bool all = false;
};

class DropTrayTest : public TrayTest {
 protected:
  DropTray& tray() {
    if (!tray_) {
      DropTrayLinks links;
      links.mounted = [this] { return mounted; };
      links.mountPoint = [this] { return driveFolder; };
      links.stateDir = [this] { return stateDir; };
      links.suggestFolder = [this](const std::vector<std::string>&) { return suggestion; };
      links.modelAvailable = [] { return false; };
      links.makePanel = [this] { return std::make_unique<FakePanel>(&panels); };
      links.makeMenuWindow = [this] {
        auto window = std::make_unique<FakePanel>(&menus);
        menu = window.get();
        return window;
      };
      if (topOfScreen) links.style = [] { return TrayStyle::notch; };
      TrayLinks trayLinks;
      trayLinks.mountPoint = [this] { return driveFolder; };
      trayLinks.reduceMotion = [] { return false; };
      tray_ = std::make_unique<DropTray>(loop, store(), preferences, platform, trayLinks, links);
      tray_->start();
    }
    return *tray_;
  }

  // A new drag of files: the button goes down, then the drag's data changes and it moves.
  void startDrag() {
    platform.events.mouseDown();
    ++platform.count;
    platform.events.dragMoved();
  }

  // The panels shown: the tray's panel at the top and the menu's window.
  int shown() {
    FakePanel* top = static_cast<FakePanel*>(tray().panel());
    return (top && top->shown ? 1 : 0) + (menu && menu->shown ? 1 : 0);
  }

  FakePlatform platform;
  int panels = 0;
  int menus = 0;
  FakePanel* menu = nullptr;
  std::optional<std::string> suggestion;
  std::unique_ptr<DropTray> tray_;
  // The top-of-the-screen style, whose compact tray rests there; no stored choice leads to it.
  bool topOfScreen = false;
};

TEST_F(DropTrayTest, ADragOfFilesPeeksOpensAndSettlesWhenReleased) {
  auto& model = tray().model();
  platform.events.mouseDown();
  platform.events.dragMoved();  // the same data as at the press: nothing new is dragged
  EXPECT_FALSE(tray().dragging());

  platform.files = false;  // text
  ++platform.count;
  platform.events.dragMoved();
  loop.advance(1);
  EXPECT_EQ(model.stage, TrayStage::hidden);
  platform.events.mouseUp();

  platform.files = true;
  startDrag();
  EXPECT_TRUE(tray().dragging());
  EXPECT_EQ(panels, 1) << "placed as the tray leaves hidden";
  EXPECT_TRUE(tray().takesAll());
  loop.turn();
  EXPECT_EQ(model.stage, TrayStage::peek);
  loop.advance(0.16);
  EXPECT_EQ(model.stage, TrayStage::open);

  // The pointer in tray coordinates while open.
  const TrayRect frame = tray().panel()->frame();
  platform.x = frame.x + 236;
  platform.y = frame.y + 100;
  platform.events.dragMoved();
  EXPECT_EQ(model.pointer, (TrayPoint{236, 100}));

  // Released without a drop: hidden 0.4 s later, the panel ordered out and dropped after.
  platform.events.mouseUp();
  loop.advance(0.39);
  EXPECT_EQ(model.stage, TrayStage::open);
  loop.advance(0.02);
  EXPECT_EQ(model.stage, TrayStage::hidden);
  loop.advance(0.7);
  EXPECT_EQ(tray().panel(), nullptr) << "a panel that took the whole frame is not kept";

  // A drag while the drive is not mounted is noted but shows nothing.
  mounted = false;
  startDrag();
  EXPECT_TRUE(tray().dragging());
  loop.advance(1);
  EXPECT_EQ(model.stage, TrayStage::hidden);
}

TEST_F(DropTrayTest, ANewDragWithinTheSettlingKeepsTheTrayAndALateProposalIsDropped) {
  auto& model = tray().model();
  fs::create_directories(driveFolder / "Taxes");
  preferences.setBool("smartSuggestions", true);
  platform.paths = {(outside / "invoice.pdf").string()};
  suggestion = "Taxes";
  // The loop runs tasks at once, but their answer comes back on the next turn.
  startDrag();
  loop.turn();
  EXPECT_TRUE(model.targets[1].suggested) << "the same drag: the tile is marked";

  platform.events.mouseUp();
  loop.advance(0.2);
  startDrag();  // a new drag within the 0.4 s
  loop.advance(0.3);
  EXPECT_NE(model.stage, TrayStage::hidden);

  // An answer for an earlier drag never marks a tile.
  model.reloadTargets();
  suggestion = "Taxes";
  const long before = platform.count;
  platform.events.mouseUp();
  startDrag();
  ASSERT_GT(platform.count, before);
  platform.events.mouseUp();  // ended before its answer came back
  loop.turn();
  for (const auto& target : model.targets) EXPECT_FALSE(target.suggested);
}

TEST_F(DropTrayTest, WithoutTheTimedOpeningTheTrayOpensNearTheTop) {
  preferences.setBool(kTrayOpenOnDragKey, false);
  auto& model = tray().model();
  startDrag();
  loop.advance(1);
  EXPECT_EQ(model.stage, TrayStage::peek);
  const TrayRect frame = tray().panel()->frame();
  platform.x = frame.x + model.layout.anchor + 430;
  platform.y = frame.y + 100;
  platform.events.dragMoved();
  loop.turn();
  EXPECT_EQ(model.stage, TrayStage::peek) << "too far beside the anchor";
  platform.x = frame.x + model.layout.anchor + 400;
  platform.events.dragMoved();
  loop.turn();
  EXPECT_EQ(model.stage, TrayStage::open);
}

TEST_F(DropTrayTest, ADropOnATileCopiesTheFilesAndBetweenTilesIsRefused) {
  std::vector<std::string> lines;
  setTrayLogSink([&](int, const std::string& line) { lines.push_back(line); });
  writeFile(outside / "a b.txt", "a");
  auto& model = tray().model();
  startDrag();
  loop.advance(0.2);
  ASSERT_EQ(model.stage, TrayStage::open);
  const double bar = model.layout.bar;
  EXPECT_FALSE(tray().dragEntered(40, bar + 80)) << "left of the first tile";
  EXPECT_FALSE(tray().performDrop(40, bar + 80, {"file://" + (outside / "a b.txt").string()}));
  EXPECT_TRUE(tray().dragUpdated(132, bar + 80));
  EXPECT_FALSE(tray().performDrop(132, bar + 80, {"https://example.com/a.txt"}));
  EXPECT_TRUE(tray().performDrop(132, bar + 80, {"file://" + outside.string() + "/a%20b.txt"}));
  loop.turn();
  EXPECT_EQ(readFile(driveFolder / "a b.txt"), "a");
  setTrayLogSink(nullptr);
  const std::vector<std::string> expected = {
      "a drag of files began",
      "tray takes the mouse everywhere: 1, window: 1",
      "drag entered the tray",
      "drag over the tray at 40," + std::to_string(static_cast<int>(bar + 80)) + ", stage open, folder: none, offered 1",
      "drop on the tray, folder: none",
      "drag over the tray at 132," + std::to_string(static_cast<int>(bar + 80)) + ", stage open, folder: Brevanto, offered 1",
      "drop on the tray, folder: Brevanto",
      "a drop with no files to read",
      "drop on the tray, folder: Brevanto",
      "drop of 1 on Brevanto"};
  std::vector<std::string> got;
  for (const auto& line : lines)
    if (line.rfind("tray placed", 0) != 0) got.push_back(line);
  EXPECT_EQ(got, expected);
}

TEST(TrayPlacement, WhereThePanelHangs) {
  const std::vector<TrayScreen> wide = {{{0, 0, 2560, 1440}, {0, 32, 2560, 1408}},
                                        {{2560, 0, 1920, 1080}, {2560, 0, 1920, 1080}}};
  // At the top of the screen, from the centre.
  auto notch = DropTray::placement(TrayStyle::notch, wide, {100, 900}, TrayRect{2500, 0, 24, 32}, true);
  ASSERT_TRUE(notch);
  EXPECT_EQ(notch->panel, (TrayRect{1280 - 280 - 60, 0, 680, 32 + 252}));
  EXPECT_EQ(notch->layout, (TrayLayout{32, 340, 190}));
  EXPECT_TRUE(notch->notch);
  // Under an icon near the right edge: pulled in so the body ends 12 inside; the anchor still
  // points at the icon; the icon's screen wins over the pointer's.
  auto icon = DropTray::placement(TrayStyle::automatic, wide, {3000, 500}, TrayRect{2500, 0, 24, 32}, true);
  ASSERT_TRUE(icon);
  const double trayX = 2560 - 560 - 12;
  EXPECT_EQ(icon->panel.x, trayX - 60);
  EXPECT_EQ(icon->layout, (TrayLayout{32, 2512 - (trayX - 60), 40}));
  EXPECT_FALSE(icon->light) << "a dark bar";
  // Without an icon: 160 from the pointer screen's right edge, seed 46, light.
  auto none = DropTray::placement(TrayStyle::menuBar, wide, {3000, 500}, std::nullopt, true);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->layout.seed, 46);
  EXPECT_EQ(none->panel.x + 60 + none->layout.anchor - 60, 4480 - 160);
  EXPECT_TRUE(none->light);
  EXPECT_EQ(none->layout.bar, 0);
  EXPECT_FALSE(DropTray::placement(TrayStyle::notch, {}, {0, 0}, std::nullopt, false));
}

// The window never runs past the screen nor over what the desktop's bars keep (their struts),
// the tray's body stays 12 points inside what the bars leave free, and the tray grows from the
// edge its host is on, beside the band the host keeps (or, for a host that keeps none, out of
// the row holding the icon).
TEST(TrayPlacement, InsideTheScreenAndOutOfTheHostsEdge) {
  const TrayRect screen{0, 0, 1920, 1080};
  struct Case {
    std::string what;
    TrayRect free;
    std::optional<TrayRect> icon;
    bool bottom;
    double bar;
  };
  for (const Case& c : std::vector<Case>{
           {"a host at the top right", {0, 28, 1920, 1052}, TrayRect{1890, 2, 24, 24}, false, 28},
           {"a host at the bottom", {0, 0, 1920, 1052}, TrayRect{1890, 1054, 24, 24}, true, 28},
           {"a bottom host, no strut", {0, 0, 1920, 1080}, TrayRect{1890, 1054, 24, 24}, true, 26},
           {"a top host, no strut", {0, 0, 1920, 1080}, TrayRect{20, 0, 24, 24}, false, 24},
           {"no icon, a bar at the bottom", {0, 0, 1920, 1040}, std::nullopt, true, 40},
           {"no icon, bars at the top and left", {60, 30, 1860, 1050}, std::nullopt, false, 30},
           {"an icon mid-screen", {0, 30, 1920, 1050}, TrayRect{900, 500, 24, 24}, false, 30},
       }) {
    const auto placed =
        DropTray::placement(TrayStyle::automatic, {{screen, c.free}}, {5, 5}, c.icon, false);
    ASSERT_TRUE(placed) << c.what;
    EXPECT_EQ(placed->layout.bottom, c.bottom) << c.what;
    EXPECT_EQ(placed->layout.bar, c.bar) << c.what;
    const TrayRect& canvas = placed->panel;
    EXPECT_EQ(canvas.height, c.bar + 252) << c.what;
    EXPECT_EQ(c.bottom ? canvas.maxY() : canvas.y, c.bottom ? c.free.maxY() : c.free.y) << c.what;
    // The window: the canvas cut to the screen.
    const TrayRect& window = placed->window;
    EXPECT_EQ(window.x, std::max(0.0, canvas.x)) << c.what;
    EXPECT_EQ(window.maxX(), std::min(1920.0, canvas.maxX())) << c.what;
    EXPECT_EQ(window.y, canvas.y) << c.what;
    EXPECT_EQ(window.height, canvas.height) << c.what;
    // Every stage's card lies inside the free part across, and points at the icon.
    for (TrayStage stage : {TrayStage::open, TrayStage::live, TrayStage::ask}) {
      const TrayFrame f = placed->layout.frame(stage, false);
      EXPECT_GE(canvas.x + f.x, c.free.x + (stage == TrayStage::open ? 12 : 0)) << c.what;
      EXPECT_LE(canvas.x + f.x + f.width, c.free.maxX() - (stage == TrayStage::open ? 12 : 0))
          << c.what;
    }
    if (c.icon && c.what != "an icon mid-screen")
      EXPECT_EQ(canvas.x + placed->layout.anchor, c.icon->x + 12) << c.what;
  }
}

// At the bottom, tray coordinates count up from the tray's bottom edge, on the task bar's top
// (the bottom of what the bar leaves free): the same model answers the drag there.
TEST_F(DropTrayTest, AtTheBottomThePointerCountsFromTheBottomEdge) {
  platform.screen = TrayScreen{{0, 0, 1920, 1080}, {0, 0, 1920, 1052}};
  platform.icon = TrayRect{1700, 1054, 24, 24};
  auto& model = tray().model();
  startDrag();
  loop.advance(0.2);
  ASSERT_EQ(model.stage, TrayStage::open);
  ASSERT_TRUE(model.layout.bottom);
  const TrayRect frame = tray().panel()->frame();
  EXPECT_EQ(frame.maxY(), 1052);
  platform.x = frame.x + 132;
  platform.y = 1052 - (model.layout.bar + 84);
  platform.events.dragMoved();
  EXPECT_EQ(model.pointer, (TrayPoint{132, model.layout.bar + 84}));
  ASSERT_TRUE(model.hoveredTarget());
  EXPECT_EQ(model.hoveredTarget()->kind, TrayModel::Target::Kind::drive);
  // The canvas the panel's picture is drawn on turns the same point over.
  EXPECT_EQ(model.layout.fromCanvas(132, platform.y - frame.y),
            (TrayPoint{132, model.layout.bar + 84}));
}

// The top-of-the-screen style an earlier version may have stored is offered nowhere on Linux:
// the tray draws as the automatic one Settings shows, at the tray icon and not black.
TEST_F(DropTrayTest, AStoredTopOfTheScreenStyleDrawsAsAutomatic) {
  preferences.setString(kTrayStyleKey, "notch");
  tray();
  startDrag();
  ASSERT_NE(tray().panel(), nullptr);
  EXPECT_FALSE(tray().model().dark);
  const auto automatic = DropTray::placement(TrayStyle::automatic, {platform.screen},
                                             {platform.x, platform.y}, platform.icon, false);
  ASSERT_TRUE(automatic);
  EXPECT_EQ(tray().panel()->frame(), automatic->panel);
  EXPECT_EQ(tray().model().layout, automatic->layout);
}

TEST_F(DropTrayTest, RestingOnTheCompactTrayPeeksAtTheRunningDrop) {
  topOfScreen = true;
  DropRecord running;
  running.id = "RUNNING";
  running.state = DropRecord::State::uploading;
  running.destinations = {(driveFolder / "never").string()};
  store().add(running);
  mounted = false;  // no polls
  auto& model = tray().model();
  loop.advance(1);
  ASSERT_EQ(model.stage, TrayStage::compact) << "drops from an earlier run show at start";
  const TrayRect frame = tray().panel()->frame();
  platform.x = frame.x + model.layout.anchor;
  platform.y = frame.y + 5;
  platform.events.mouseMoved();
  loop.advance(0.21);
  EXPECT_EQ(model.stage, TrayStage::compact);
  loop.advance(0.02);
  EXPECT_EQ(model.stage, TrayStage::live);
  EXPECT_TRUE(model.peeking);
  platform.y = frame.y + 300;
  platform.events.mouseMoved();
  EXPECT_FALSE(model.peeking);
  EXPECT_EQ(model.stage, TrayStage::compact);
}

// Opened from the tray icon's menu, the tray shows in an ordinary window that stays open and
// takes every drag of files, even where the platform follows drags and the tray would
// otherwise only peek; it goes once the tray settles after a drop.
TEST_F(DropTrayTest, TheMenusTrayTakesEveryDragAndGoesWhenItSettles) {
  preferences.setBool(kTrayOpenOnDragKey, false);
  writeFile(outside / "a.txt", "a");
  auto& model = tray().model();
  tray().openFromMenu();
  loop.turn();
  ASSERT_EQ(model.stage, TrayStage::open);
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->shown);
  EXPECT_EQ(panels, 0) << "no panel beside the menu's window";

  // A drag that ends elsewhere leaves the window open.
  startDrag();
  loop.turn();
  EXPECT_EQ(model.stage, TrayStage::open);
  platform.events.mouseUp();
  loop.advance(1);
  EXPECT_EQ(model.stage, TrayStage::open);
  EXPECT_TRUE(menu->shown);

  startDrag();
  loop.advance(1);
  ASSERT_EQ(model.stage, TrayStage::open);
  const double bar = model.layout.bar;
  EXPECT_TRUE(tray().dragEntered(132, bar + 80));
  EXPECT_TRUE(tray().performDrop(132, bar + 80, {"file://" + (outside / "a.txt").string()}));
  platform.events.mouseUp();
  loop.advance(0.5);
  EXPECT_EQ(model.stage, TrayStage::live);
  EXPECT_EQ(readFile(driveFolder / "a.txt"), "a");
  EXPECT_EQ(shown(), 1);
  // Settled 5 s after the drop, and the window goes with the tray.
  loop.advance(5);
  EXPECT_EQ(model.stage, TrayStage::hidden);
  loop.advance(0.7);
  EXPECT_EQ(shown(), 0);
  EXPECT_EQ(panels, 0);

  // Closed by the person, it settles the tray it showed.
  tray().openFromMenu();
  loop.turn();
  ASSERT_EQ(model.stage, TrayStage::open);
  EXPECT_EQ(shown(), 1);
  menu->shown = false;
  tray().menuWindowClosed();
  EXPECT_EQ(model.stage, TrayStage::hidden);
  startDrag();
  loop.advance(1);
  EXPECT_EQ(model.stage, TrayStage::peek) << "the next drag brings the panel out as usual";
  EXPECT_TRUE(tray().panel() && static_cast<FakePanel*>(tray().panel())->shown);
  EXPECT_FALSE(menu->shown);
}

// Over a compact tray at the top, the menu's window takes the tray and the panel steps aside;
// when the tray compacts again, it goes back to the panel.
TEST_F(DropTrayTest, TheMenusWindowIsTheTraysOnlyWindowAndHandsACompactTrayBack) {
  topOfScreen = true;
  DropRecord running;
  running.id = "RUNNING";
  running.state = DropRecord::State::uploading;
  running.destinations = {(driveFolder / "never").string()};
  store().add(running);
  mounted = false;  // no polls: drops stay uploading
  writeFile(outside / "b.txt", "b");
  auto& model = tray().model();
  loop.advance(1);
  ASSERT_EQ(model.stage, TrayStage::compact);
  auto* top = static_cast<FakePanel*>(tray().panel());
  ASSERT_TRUE(top && top->shown);

  tray().openFromMenu();
  loop.turn();
  EXPECT_EQ(model.stage, TrayStage::open);
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->shown);
  EXPECT_FALSE(top->shown) << "one window shows the tray";

  const double bar = model.layout.bar;
  ASSERT_TRUE(tray().performDrop(132, bar + 80, {"file://" + (outside / "b.txt").string()}));
  loop.advance(0.5);
  EXPECT_EQ(model.stage, TrayStage::live);
  EXPECT_EQ(shown(), 1);
  loop.advance(5);
  EXPECT_EQ(model.stage, TrayStage::compact);
  loop.advance(0.7);
  EXPECT_FALSE(menu->shown);
  EXPECT_TRUE(top->shown) << "the compact tray hangs at the top again";
  EXPECT_EQ(tray().panel(), top);
  EXPECT_EQ(shown(), 1);

  // Closed by the person over a running drop: compact at the top again.
  tray().openFromMenu();
  loop.turn();
  EXPECT_EQ(shown(), 1);
  menu->shown = false;
  tray().menuWindowClosed();
  loop.advance(0.8);
  EXPECT_EQ(model.stage, TrayStage::compact);
  EXPECT_TRUE(top->shown);
  EXPECT_EQ(shown(), 1);

  // Opened over a drop just made on the panel, which took the mouse everywhere for the drag:
  // after the next drop the compact tray comes back in a panel that lets clicks beside it
  // through again.
  mounted = true;
  writeFile(outside / "c.txt", "c");
  writeFile(outside / "d.txt", "d");
  startDrag();
  loop.advance(0.2);
  ASSERT_TRUE(tray().takesAll());
  ASSERT_TRUE(tray().performDrop(132, bar + 80, {"file://" + (outside / "c.txt").string()}));
  platform.events.mouseUp();
  loop.advance(0.5);
  ASSERT_EQ(model.stage, TrayStage::live);
  tray().openFromMenu();
  loop.turn();
  EXPECT_EQ(shown(), 1);
  ASSERT_TRUE(tray().performDrop(132, bar + 80, {"file://" + (outside / "d.txt").string()}));
  loop.advance(6.2);
  EXPECT_EQ(model.stage, TrayStage::compact);
  EXPECT_FALSE(menu->shown);
  ASSERT_NE(tray().panel(), nullptr);
  EXPECT_FALSE(static_cast<FakePanel*>(tray().panel())->all);
  EXPECT_FALSE(tray().takesAll());
  EXPECT_EQ(shown(), 1);
}

}  // namespace
