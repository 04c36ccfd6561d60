// The drop tray's controller under a stream of pointer moves from the platform: with no drag
// (every move of the desktop's mouse reaches it) and during a drag over the open tray. The
// goal is under 5 µs a move. Also the motion's share of one frame of the open tray while the
// pointer moves: following the model and sampling the outline, the row and every tile. Never
// run as a test.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "Brevanto/tray/DropStore.h"
#include "Brevanto/tray/DropTray.h"
#include "Brevanto/tray/TrayMotion.h"
#include "DriveCore/platform/Preferences.h"
#include "tests/tray/ManualRunLoop.h"

namespace {

namespace fs = std::filesystem;
using namespace brevanto;
using namespace brevanto::tray;

// Gives fixed answers and keeps the callbacks it is started with, so a benchmark plays the
// desktop: it sets the pointer and the drag count, then fires the event itself.
class StillPlatform : public TrayPlatform {
 public:
  std::optional<std::string> unavailableReason() override { return std::nullopt; }
  bool start(Events e) override {
    events = std::move(e);
    return true;
  }
  long dragChangeCount() override { return count; }
  bool dragHasFiles() override { return true; }
  // Answers within the call and with no paths, so no wait for a drag's file list gets into the
  // timings.
  void dragFiles(std::function<void(std::vector<std::string>)> then) override { then({}); }
  std::pair<double, double> pointer() override { return {x, y}; }
  // The whole screen, then its usable part: the top 28 units are left out, and 28 + 1052 makes up
  // the 1080.
  std::vector<TrayScreen> screens() override { return {{{0, 0, 1920, 1080}, {0, 28, 1920, 1052}}}; }
  std::optional<TrayRect> trayIconGeometry() override { return TrayRect{1700, 0, 24, 28}; }
  bool barIsDark() override { return false; }

  Events events;
  long count = 1;
  double x = 100, y = 500;
};

// Draws nothing and only remembers where it was last placed, which is how the drag benchmark
// learns the open tray's frame.
class StillPanel : public TrayPanel {
 public:
  void place(const TrayRect& f, const TrayRect&, bool) override { frame_ = f; }
  void orderOut() override {}
  void takeAll() override {}
  TrayRect frame() const override { return frame_; }

 private:
  TrayRect frame_;
};

// A tray over a plain folder in a fresh temporary home, with time that moves only when asked.
struct Bench {
  Bench() {
    // A writable array, because mkdtemp replaces the X's in place.
    char name[] = "/tmp/brevanto-tray-mouse-XXXXXX";
    home = ::mkdtemp(name);
    drive = home / "Brevanto Drive";
    state = home / "state";
    fs::create_directories(drive / "Projects");
    fs::create_directories(drive / "Photos");
    fs::create_directories(state);
    DropStoreLinks storeLinks;
    // The links capture this, so a Bench must stay where it was constructed.
    storeLinks.stateDir = [this] { return state; };
    storeLinks.mounted = [] { return true; };
    storeLinks.mountPoint = [this] { return drive; };
    storeLinks.refreshStatus = [] {};
    store = std::make_unique<DropStore>(loop, storeLinks);
    preferences = std::make_unique<drive::Preferences>(home / "preferences.json");
    DropTrayLinks links;
    links.mounted = [] { return true; };
    links.mountPoint = [this] { return drive; };
    links.stateDir = [this] { return state; };
    // No folder is suggested and no model is available, so neither can add work to what is
    // measured.
    links.suggestFolder = [](const std::vector<std::string>&) { return std::nullopt; };
    links.modelAvailable = [] { return false; };
    links.makePanel = [] { return std::make_unique<StillPanel>(); };
    TrayLinks trayLinks;
    trayLinks.mountPoint = [this] { return drive; };
    trayLinks.reduceMotion = [] { return false; };
    tray = std::make_unique<DropTray>(loop, *store, *preferences, platform, trayLinks, links);
    // The benchmarks fire platform.events directly, so the tray has to be started before any of
    // them does.
    tray->start();
  }
  // The tray was built on the store, so it goes first, and the folder goes after both. The error
  // code overload keeps a failed removal from throwing out of the destructor.
  ~Bench() {
    tray.reset();
    store.reset();
    std::error_code ignored;
    fs::remove_all(home, ignored);
  }

  // The loop and the platform are declared before the store and the tray, and so outlive them.
  fs::path home, drive, state;
  tray_test::ManualRunLoop loop;
  StillPlatform platform;
  std::unique_ptr<DropStore> store;
  std::unique_ptr<drive::Preferences> preferences;
  std::unique_ptr<DropTray> tray;
};

void BM_MouseMovedWithoutDrag(benchmark::State& state) {
  Bench bench;
  double step = 0;
  for (auto _ : state) {
    // Sweeps x over 100 to 1799 and y over 300 to 799, so successive events carry different
    // positions; step 1700 is back at x = 100.
    bench.platform.x = 100 + static_cast<int>(step) % 1700;
    bench.platform.y = 300 + static_cast<int>(step) % 500;
    bench.platform.events.mouseMoved();
    step += 1;
  }
}
BENCHMARK(BM_MouseMovedWithoutDrag);

void BM_DragMovedOverOpenTray(benchmark::State& state) {
  Bench bench;
  bench.platform.events.mouseDown();
  // Raised from 1 to 2 between the press and the first move, so that move arrives with a changed
  // drag count.
  ++bench.platform.count;
  bench.platform.events.dragMoved();
  bench.loop.turn();
  bench.loop.advance(0.2);  // peek, then open
  // Read once, after the tray has had time to open. Without a panel the frame is empty, and the
  // check after the loop reports the failure.
  const TrayRect frame = bench.tray->panel() ? bench.tray->panel()->frame() : TrayRect{};
  double step = 0;
  for (auto _ : state) {
    // Stays 20 to 659 units right of the frame's corner and 40 to 239 below it.
    bench.platform.x = frame.x + 20 + static_cast<int>(step) % 640;
    bench.platform.y = frame.y + 40 + static_cast<int>(step) % 200;
    bench.platform.events.dragMoved();
    step += 1;
  }
  // Checked after the loop, so a tray that closed midway fails too, instead of yielding the time
  // of moves over nothing.
  if (!bench.tray->dragging() || bench.tray->model().stage != TrayStage::open)
    state.SkipWithError("the tray did not open for the drag");
}
BENCHMARK(BM_DragMovedOverOpenTray);

void BM_MotionOfAFrameDuringADrag(benchmark::State& state) {
  Bench bench;
  bench.platform.events.mouseDown();
  ++bench.platform.count;
  bench.platform.events.dragMoved();
  bench.loop.turn();
  bench.loop.advance(0.2);
  TrayModel& model = bench.tray->model();
  TrayMotion motion;
  double now = 0, sink = 0;
  for (auto _ : state) {
    now += 1.0 / 60;
    // The pointer runs at 400 units a second and wraps after 500, which takes 1.25 s or 75 frames.
    // The first frame is at about x = 86.7; y stays 84 below the bar.
    model.setPointer(TrayPoint{80 + std::fmod(now * 400, 500), model.layout.bar + 84});
    // Follows the model before the sampling below, at the same time value, so the samples belong
    // to this frame's pointer.
    motion.follow(model, now, false, false);
    sink += motion.outline(now).width + motion.row(now).px + motion.opacity(now);
    // The sum is of no interest; together with DoNotOptimize it keeps the compiler from dropping
    // the sampling.
    for (std::size_t i = 0; i < model.targets.size(); ++i) sink += motion.tileAt(i, now).scale;
  }
  benchmark::DoNotOptimize(sink);
  if (model.stage != TrayStage::open) state.SkipWithError("the tray did not open for the drag");
}
BENCHMARK(BM_MotionOfAFrameDuringADrag);

}  // namespace

BENCHMARK_MAIN();
