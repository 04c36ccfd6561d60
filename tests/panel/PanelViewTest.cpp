// The tray panel's view over its adapter: each sample state draws its sections, and the
// buttons reach the links (windows, mounting then the file manager, ejecting, emptying).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickWindow>
#include <filesystem>
#include <fstream>

#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/manager/MountTable.h"
#include "Brevanto/panel/MakeRoom.h"
#include "Brevanto/panel/PanelAdapter.h"
#include "Brevanto/panel/PanelShots.h"
#include "Brevanto/panel/PanelWindow.h"
#include "Brevanto/shell/CloudProgressItem.h"
#include "DriveCore/platform/FileSystem.h"
#include "support/TempDir.h"
#include "tests/views/ViewHarness.h"

namespace brevanto::panel {
namespace {

using testing_views::ViewHarness;

QVariantMap viewOf(PanelAdapter& adapter) {
  return {{"model", QVariant::fromValue<QObject*>(&adapter)}};
}

PanelState sample(const std::string& name) { return *samplePanelState(name); }

TEST(PanelView, EachSampleStateShowsItsSections) {
  struct Case {
    const char* shot;
    std::vector<const char*> shown, hidden;
  };
  const Case cases[] = {
      {"panel", {"storageCard", "bigButton", "recent"}, {"fullCard", "uploadTray", "setUp"}},
      {"panel-signed-out", {"storageCard", "bigButton", "problemLine"}, {"fullCard"}},
      {"panel-full", {"fullCard", "trashRow", "folderRow"}, {"storageCard", "bigButton", "recent"}},
      {"panel-uploading", {"uploadTray", "originals", "trayCount"}, {"fullCard"}},
      {"panel-not-set-up", {"setUp", "quit"}, {"storageCard", "more"}},
  };
  for (const Case& c : cases) {
    PanelLinks links;
    links.state = [state = sample(c.shot)] { return state; };
    PanelAdapter adapter(links);
    ViewHarness view("PanelView.qml", viewOf(adapter), ViewContext{false, false, true, true});
    for (const char* name : c.shown) EXPECT_TRUE(view.shows(name)) << c.shot << " " << name;
    for (const char* name : c.hidden)
      EXPECT_FALSE(view.has(name) && view.shows(name)) << c.shot << " " << name;
  }
  PanelLinks links;
  links.state = [] { return sample("panel-signed-out"); };
  PanelAdapter adapter(links);
  ViewHarness view("PanelView.qml", viewOf(adapter));
  EXPECT_EQ(view.property("bigButton", "title").toString(), "Sign In");
  EXPECT_EQ(view.text("problem"), *statusText(sample("panel-signed-out")));
}

TEST(PanelView, ButtonsAndRowsShowTheirHelpWhenThePointerRests) {
  struct Case {
    const char* shot;
    const char* item;
    std::string tip;
  };
  const Case cases[] = {
      {"panel", "footer-fileManager", "Open in File Manager"},
      {"panel", "footer-search", "Search (Ctrl+Alt+Space)"},
      {"panel-feedback", "footer-settings", "Settings"},
      {"panel-feedback", "footer-feedback", "Send Feedback"},
      {"panel", "more", "More"},
      {"panel", "recent-0", "Show in File Manager"},
      {"panel-uploading", "keep-0", "Leave the original on this computer"},
      {"panel-uploading", "remove-0",
       "Remove the original from this computer. The copy in " + appDisplayName() + " stays."},
  };
  for (const Case& c : cases) {
    PanelLinks links;
    links.state = [state = sample(c.shot)] { return state; };
    PanelAdapter adapter(links);
    ViewHarness view("PanelView.qml", viewOf(adapter), ViewContext{false, false, true, true});
    EXPECT_EQ(view.tip(c.item), c.tip) << c.shot << " " << c.item;
  }
}

// Waits (bounded) for the adapter's threads to report on this thread.
template <class Done>
bool settleUntil(ViewHarness& view, PanelAdapter& adapter, Done done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 5000) {
    adapter.finishWork();
    view.settle();
  }
  return done();
}

TEST(PanelView, ButtonsReachTheLinks) {
  PanelState state = sample("panel");
  state.mounted = false;
  std::vector<std::string> did;
  PanelLinks links;
  links.state = [&] { return state; };
  links.openMainWindow = [&] { did.push_back("main"); };
  links.openWindow = [&](const std::string& id) { did.push_back("window " + id); };
  links.mountPoint = [] { return std::string("/home/ann/Drive"); };
  links.beginMount = [&]() -> PanelLinks::MountRun {
    did.push_back("begin");
    return [&]() -> PanelLinks::MountFinish {
      return [&] {
        state.mounted = true;
        did.push_back("finish");
        return true;
      };
    };
  };
  links.openFolder = [&](const std::string& path) { did.push_back("open " + path); };
  links.eject = [&] { did.push_back("eject"); };
  links.quit = [&] { did.push_back("quit"); };
  PanelAdapter adapter(links);
  ViewHarness view("PanelView.qml", viewOf(adapter));

  view.click("bigButton");
  view.click("footer-fileManager");
  EXPECT_TRUE(settleUntil(view, adapter, [&] { return did.size() >= 4; }));
  view.click("more");
  view.click("menu-eject");
  view.click("more");
  view.click("menu-recovery");
  EXPECT_EQ(did, (std::vector<std::string>{"main", "begin", "finish", "open /home/ann/Drive",
                                           "eject", "window recovery"}));
}

// The More menu lies over the recent rows: a real click on one of its items, a disabled one
// included, acts only as that item, and a click beside the menu or Escape only closes it.
TEST(PanelView, MoreMenuKeepsClicksFromTheRowsUnderIt) {
  PanelState state = sample("panel");
  ASSERT_TRUE(state.status.recent && !state.status.recent->empty());
  std::vector<std::string> did;
  PanelLinks links;
  links.state = [&] { return state; };
  links.reveal = [&](const std::string& path) { did.push_back("reveal " + path); };
  links.mountPoint = [] { return std::string("/home/ann/Drive"); };
  links.eject = [&] { did.push_back("eject"); };
  links.quit = [&] { did.push_back("quit"); };
  PanelAdapter adapter(links);
  ViewHarness view("PanelView.qml", viewOf(adapter));
  const auto centre = [&](const char* name) {
    QQuickItem* item = view.item(name);
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  };
  const auto openMenu = [&] {
    view.clickAt(centre("more"));
    ASSERT_TRUE(view.shows("moreMenu"));
  };
  // The rows do lie under the menu, so a click that went through would reach one.
  const auto rowUnder = [&](QPointF at) {
    for (int i = 0; view.has(("recent-" + std::to_string(i)).c_str()); ++i) {
      QQuickItem* row = view.item(("recent-" + std::to_string(i)).c_str());
      if (row->contains(row->mapFromScene(at))) return true;
    }
    return false;
  };

  openMenu();
  const QPointF quit = centre("menu-quit");
  ASSERT_TRUE(rowUnder(quit));
  view.clickAt(quit);
  EXPECT_FALSE(view.shows("moreMenu"));

  state.busy = true;  // "Eject" is shown but disabled
  adapter.refresh();
  openMenu();
  const QPointF eject = centre("menu-eject");
  ASSERT_TRUE(rowUnder(eject));
  view.clickAt(eject);
  EXPECT_TRUE(view.shows("moreMenu"));

  view.key(Qt::Key_Escape);
  EXPECT_FALSE(view.shows("moreMenu"));
  openMenu();
  view.clickAt(centre("recent-0"));
  EXPECT_FALSE(view.shows("moreMenu"));
  EXPECT_EQ(did, (std::vector<std::string>{"quit"}));

  // Closed, the row answers the click again.
  view.clickAt(centre("recent-0"));
  ASSERT_EQ(did.size(), 2u);
  EXPECT_EQ(did[1].rfind("reveal ", 0), 0u);
}

// A status round that changes nothing the panel shows tells its view nothing, so the open panel
// draws nothing: not when the disk's free space moves by less than the figure and the bar show.
// The sample panel over a state the test changes, drawn in `context`.
struct LivePanel {
  explicit LivePanel(ViewContext context)
      : state(sample("panel")),
        adapter([this] {
          PanelLinks links;
          links.state = [this] { return state; };
          return links;
        }()),
        view("PanelView.qml", viewOf(adapter), context) {}
  PanelState state;
  PanelAdapter adapter;
  ViewHarness view;
};

TEST(PanelView, AStatusRoundThatChangesNothingShownTellsTheViewNothing) {
  LivePanel panel(ViewContext{false, false, true, true});
  const std::string before = panel.view.text("headline");
  int told = 0;
  for (auto signal : {&PanelAdapter::changed, &PanelAdapter::storageChanged,
                      &PanelAdapter::transfersChanged, &PanelAdapter::recentChanged})
    QObject::connect(&panel.adapter, signal, [&told] { ++told; });

  panel.adapter.refresh();
  panel.state.macFreeBytes += 4096;  // a log line written somewhere
  panel.adapter.refresh();
  EXPECT_EQ(told, 0);

  panel.state.macFreeBytes += 3'000'000'000;
  panel.adapter.refresh();
  EXPECT_EQ(told, 1);
  panel.view.settle();
  EXPECT_NE(panel.view.text("headline"), before);
}

// Frames the window draws in `ms`, events handled meanwhile.
int framesIn(QQuickWindow& window, int ms) {
  int frames = 0;
  const QMetaObject::Connection counting =
      QObject::connect(&window, &QQuickWindow::frameSwapped, [&frames] { ++frames; });
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  QObject::disconnect(counting);
  return frames;
}

// Draws until the window has drawn nothing for 300 ms (at most 10 s); whether it came to rest.
bool comesToRest(QQuickWindow& window) {
  for (int i = 0; i < 30; ++i)
    if (framesIn(window, 300) == 0) return true;
  return false;
}

// While another program writes to the disk, the open panel's free space moves by a step of its
// figure every second: the headline and the bar take the new figure in one frame, with no
// spring, and nothing else of the panel is told. A change a person sees still springs, and
// the spring stops drawing once it is there.
TEST(PanelView, AFigureThatMovesByARoundingStepIsDrawnAtOnceAndASpringThatArrivedStops) {
  LivePanel panel(ViewContext{false, false, false, false});
  panel.adapter.appeared(false);
  panel.adapter.grow();
  ASSERT_TRUE(comesToRest(panel.view.window())) << "the bars' growth never ended";
  int rest = 0, storage = 0;
  QObject::connect(&panel.adapter, &PanelAdapter::changed, [&rest] { ++rest; });
  QObject::connect(&panel.adapter, &PanelAdapter::storageChanged, [&storage] { ++storage; });

  const std::string before = panel.view.text("headline");
  // 250 MB less: one of the bar's 2,048 steps on a disk of 494 GB.
  panel.state.macFreeBytes -= 250'000'000;
  panel.adapter.refresh();
  EXPECT_LE(framesIn(panel.view.window(), 600), 2);
  EXPECT_NE(panel.view.text("headline"), before);
  EXPECT_EQ(storage, 1);
  EXPECT_EQ(rest, 0) << "the whole panel was told of the storage figure";

  // 100 GB freed: the bar springs to its new width, then draws nothing more.
  panel.state.macFreeBytes += 100'000'000'000;
  panel.adapter.refresh();
  EXPECT_GT(framesIn(panel.view.window(), 300), 3);
  EXPECT_TRUE(comesToRest(panel.view.window())) << "the spring went on drawing";
}

// The cloud gauge moves only where it is seen: hidden (the panel's upload tray with nothing
// uploading), it asks its window for no frame.
TEST(PanelView, AHiddenCloudGaugeAsksForNoFrames) {
  QQuickWindow window;
  window.resize(120, 80);
  CloudProgressItem gauge(window.contentItem());
  gauge.setSize(QSizeF(120, 80));
  gauge.setVisible(false);
  window.show();
  int frames = 0;
  QObject::connect(&window, &QQuickWindow::frameSwapped, [&frames] { ++frames; });
  const auto framesIn = [&](int ms) {
    QCoreApplication::processEvents();
    frames = 0;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return frames;
  };
  (void)window.grabWindow();
  framesIn(100);  // what the showing itself drew
  EXPECT_EQ(framesIn(300), 0);
  gauge.setVisible(true);
  EXPECT_GT(framesIn(300), 2) << "the shown gauge does not move";
}

TEST(PanelView, EmptyingAndMeasuringFromTheFullCard) {
  PanelState state = sample("panel");
  DriveFull full;
  full.used = full.quota = 1000;
  full.trash = 10;
  full.trashItems = 2;
  state.full = full;
  std::optional<std::string> message;
  std::pair<std::int64_t, std::uint64_t> asked;
  PanelLinks links;
  links.state = [&] { return state; };
  links.measure = [] { return std::optional<DriveFull::Folder>(DriveFull::Folder{"Work", 99}); };
  links.confirmEmpty = [&](std::int64_t count, std::uint64_t bytes,
                           std::function<void(const std::optional<std::string>&)> done) {
    asked = {count, bytes};
    done(std::string(kEmptyFailure));
  };
  links.setMessage = [&](const std::string& text) { message = text; };
  PanelAdapter adapter(links);
  ViewHarness view("PanelView.qml", viewOf(adapter));
  adapter.appeared(true);
  EXPECT_TRUE(settleUntil(view, adapter, [&] { return view.shows("folderRow"); }));
  EXPECT_EQ(adapter.largest(), (DriveFull::Folder{"Work", 99}));
  view.click("trashRow-button");
  EXPECT_EQ(asked, std::make_pair(std::int64_t{2}, std::uint64_t{10}));
  EXPECT_EQ(message, std::optional<std::string>(kEmptyFailure));
}

}  // namespace
}  // namespace brevanto::panel

namespace brevanto::panel {
namespace {

// The question comes first: "Cancel" removes nothing and never answers; "Empty" answers on
// this thread, here with the failure text, as no drive is mounted at the folder.
TEST(ConfirmEmpty, CancelDoesNothingAndEmptyAnswersOnTheMainThread) {
  testing_support::TempDir home;
  const std::filesystem::path point(home.path());
  std::filesystem::create_directories(point / "Recently Deleted");
  { std::ofstream(point / "Recently Deleted" / "kept.txt") << "x"; }
  std::vector<std::string> asked;
  bool answer = false;
  RecentlyDeletedEmptier emptier(std::make_shared<ProcMountTable>(), drive::FileSystem::standard(),
                                 [&](const std::string& question, const std::string& explanation) {
                                   asked = {question, explanation};
                                   return answer;
                                 });
  int calls = 0;
  std::optional<std::string> problem;
  emptier.confirmEmptyRecentlyDeleted(point, 1, 1, [&](const auto& text) {
    ++calls;
    problem = text;
  });
  emptier.finish();
  QCoreApplication::processEvents();
  EXPECT_EQ(asked, (std::vector<std::string>{emptyQuestion(), emptyExplanation(1, 1)}));
  EXPECT_EQ(calls, 0);

  answer = true;
  drive::DriveStatus status;
  status.trashItems = 3;
  status.trashBytes = 999;
  emptier.forAccountPane([&] { return point; }, [&] { return status; })([&](const auto& text) {
    ++calls;
    problem = text;
  });
  emptier.finish();
  EXPECT_EQ(calls, 0);  // not before the main thread runs the answer
  QCoreApplication::processEvents();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(problem, std::optional<std::string>(kEmptyFailure));
  EXPECT_EQ(asked[1], emptyExplanation(3, 999));
  EXPECT_TRUE(std::filesystem::exists(point / "Recently Deleted" / "kept.txt"));
}

}  // namespace
}  // namespace brevanto::panel

namespace brevanto::panel {
namespace {

TEST(PanelWindowPlace, UnderTheIconOrOverItAndInsideTheScreen) {
  const QRect screen(0, 0, 1600, 900);
  const QSize panel(340, 400);
  // Tray at the top right: under the icon, pushed in from the right edge.
  EXPECT_EQ(PanelWindow::origin(QRect(1576, 0, 24, 32), panel, screen), QPoint(1260, 36));
  // Tray at the bottom: over the icon.
  EXPECT_EQ(PanelWindow::origin(QRect(800, 868, 24, 32), panel, screen), QPoint(641, 464));
  // Near the left edge.
  EXPECT_EQ(PanelWindow::origin(QRect(0, 0, 24, 32), panel, screen).x(), 0);
  // No icon known: the top right corner.
  EXPECT_EQ(PanelWindow::origin(QRect(), panel, screen), QPoint(1260, 4));
}

}  // namespace
}  // namespace brevanto::panel
