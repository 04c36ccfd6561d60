// The tray panel's adapter off the main thread: mounting and measuring run on threads of their
// own and report on the main thread; ended threads are joined as new ones start, and an adapter
// that goes while its work runs waits for it and takes no report. No view: this program also
// runs under ThreadSanitizer.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "Brevanto/panel/PanelAdapter.h"

namespace brevanto::panel {
namespace {

class QtCore : public ::testing::Environment {
 public:
  void SetUp() override { app_ = std::make_unique<QCoreApplication>(argc_, argv_); }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[20] = "test_panel_threads";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QCoreApplication> app_;
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtCore);

PanelState driveState() {
  PanelState state;
  state.hasDrive = true;
  state.appName = "Brevanto";
  return state;
}

// Joins the adapter's threads, then runs their reports as the main loop would.
void settle(PanelAdapter& adapter) {
  adapter.finishWork();
  QCoreApplication::processEvents();
}

TEST(PanelAdapterThreads, MountsOffTheMainThreadAndFinishesOnIt) {
  PanelState state = driveState();
  const std::thread::id main = std::this_thread::get_id();
  std::atomic<int> runs = 0;
  std::vector<std::string> did;  // main thread only
  PanelLinks links;
  links.state = [&] { return state; };
  links.mountPoint = [] { return std::string("/home/ann/Drive"); };
  links.beginMount = [&]() -> PanelLinks::MountRun {
    return [&]() -> PanelLinks::MountFinish {
      EXPECT_NE(std::this_thread::get_id(), main);
      ++runs;
      return [&] {
        EXPECT_EQ(std::this_thread::get_id(), main);
        state.mounted = true;
        did.push_back("finish");
        return true;
      };
    };
  };
  links.openFolder = [&](const std::string& path) { did.push_back("open " + path); };
  PanelAdapter adapter(links);
  // Two clicks before either mount ends: each runs, each opens the folder once it is mounted.
  adapter.footer("fileManager");
  adapter.footer("fileManager");
  settle(adapter);
  EXPECT_EQ(runs.load(), 2);
  EXPECT_EQ(did, (std::vector<std::string>{"finish", "open /home/ann/Drive", "finish",
                                           "open /home/ann/Drive"}));
}

TEST(PanelAdapterThreads, EndedThreadsAreJoinedAsNewOnesStart) {
  PanelState state = driveState();
  DriveFull full;
  full.used = full.quota = 1000;
  state.full = full;
  std::atomic<int> measured = 0;
  PanelLinks links;
  links.state = [&] { return state; };
  links.measure = [&] {
    ++measured;
    return std::optional<DriveFull::Folder>(DriveFull::Folder{"Photos", 900});
  };
  PanelAdapter adapter(links);
  for (int opening = 0; opening < 20; ++opening) {
    adapter.appeared(true);
    // The measurement ends before the next opening.
    QElapsedTimer timer;
    timer.start();
    while (measured.load() <= opening && timer.elapsed() < 5000) QThread::msleep(1);
    QThread::msleep(5);
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(measured.load(), 20);
  EXPECT_LE(adapter.threadsHeld(), 2u);
  settle(adapter);
  ASSERT_TRUE(adapter.largest());
  EXPECT_EQ(adapter.largest()->name, "Photos");
}

TEST(PanelAdapterThreads, AnAdapterThatGoesWaitsForItsWorkAndTakesNoReport) {
  PanelState state = driveState();
  std::atomic<bool> release = false;
  bool finished = false;
  PanelLinks links;
  links.state = [&] { return state; };
  links.beginMount = [&]() -> PanelLinks::MountRun {
    return [&]() -> PanelLinks::MountFinish {
      while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return [&] { return finished = true; };
    };
  };
  auto adapter = std::make_unique<PanelAdapter>(links);
  adapter->problemButton();  // no problem: nothing runs
  adapter->footer("fileManager");
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release = true;
  });
  adapter.reset();
  releaser.join();
  QCoreApplication::processEvents();
  EXPECT_FALSE(finished);
}

}  // namespace
}  // namespace brevanto::panel
