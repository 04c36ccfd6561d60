// The worker thread on an injected clock, many callers at once, and shutdown while busy.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/platform/Clock.h"
#include "support/DriveProbe.h"
#include "support/EngineFixture.h"
#include "support/PathDrive.h"
#include "support/RecordingFileSystem.h"

using drive::Catalog;
using drive::ItemType;
using drive::detail::DriveProbe;
using namespace testing_support;

namespace {

// Waits (in real time, bounded) for another thread to finish work; never for a timer.
template <class Predicate>
bool eventually(Predicate predicate) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

std::shared_ptr<drive::Drive> openRunning(EngineFixture& f, std::shared_ptr<drive::Clock> clock,
                                          drive::DriveOptions options = {}) {
  drive::DriveEnvironment environment;
  environment.clock = std::move(clock);
  return drive::Drive::open(f.stateDir(), f.store, f.masterKey, std::move(options), environment);
}

TEST(Worker, RunsAPassEveryTickOfItsClock) {
  EngineFixture f;
  auto drive = openRunning(f, f.clock);
  auto status = f.stateDir() + "/status.json";
  ASSERT_TRUE(f.clock->awaitWaiting(1)) << "the first pass runs at once, then it sleeps";
  EXPECT_TRUE(fileExists(status));

  drive::DriveSettings{777, false, std::nullopt}.save(f.stateDir());
  EXPECT_EQ(DriveProbe::uploadLimit(*drive), 0u) << "no pass before the tick";
  f.clock->advance(std::chrono::milliseconds(500));
  EXPECT_TRUE(eventually([&] { return DriveProbe::uploadLimit(*drive) == 777; }));

  drive->shutdown();
  EXPECT_EQ(DriveProbe::runningThreads(*drive), 0u) << "the sleeping worker ended at once";
}

TEST(Worker, ReleasingTheEngineEndsTheWorker) {
  EngineFixture f;
  std::weak_ptr<drive::Drive> weak;
  {
    auto drive = openRunning(f, f.clock);
    ASSERT_TRUE(f.clock->awaitWaiting(1));
    // The first pass starts a maintenance task and a keeper run, which hold the engine while
    // they run: only once they ended is the sleeping worker the sole thread left to hold it.
    ASSERT_TRUE(eventually([&] { return DriveProbe::runningThreads(*drive) == 1; }));
    weak = drive;
  }
  EXPECT_TRUE(weak.expired()) << "the sleeping worker does not hold the engine";
  EXPECT_NO_THROW(f.open()) << "the state lock went with it";
}

TEST(Worker, AHundredOperationsOnEightThreads) {
  EngineFixture f;
  drive::DriveOptions options;
  options.tick = 0.001;
  auto drive = openRunning(f, drive::Clock::system(), options);
  constexpr int kThreads = 8, kRounds = 4;
  std::atomic<int> operations{0}, failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      try {
        auto folder = drive->create(Catalog::rootID, "t" + std::to_string(t), ItemType::directory,
                                    0755, std::nullopt);
        ++operations;
        for (int round = 0; round < kRounds; ++round) {
          auto name = "f" + std::to_string(round);
          auto file = drive->create(folder.id, name, ItemType::file, 0644, std::nullopt);
          drive->opened(file.id, true);
          drive->closed(file.id, true);
          auto stored = drive->record(file.id);
          stored.contentID = drive::Bytes(16, static_cast<std::uint8_t>(t * 16 + round));
          stored.contentSize = stored.size = 5;
          drive->update(stored);
          if (!drive->lookup(folder.id, name)) ++failures;
          drive->children(folder.id, 0, -1);
          drive->totals();
          drive->status();
          if (round % 2 == 0) {
            drive->remove(file.id, true);
            drive->reclaim(file.id);
          }
          operations += 9;
        }
      } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_GE(operations.load(), 100);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(drive->catalog().trashTotals().items, std::uint64_t(kThreads * kRounds / 2));
  for (int t = 0; t < kThreads; ++t) {
    auto folder = drive->lookup(Catalog::rootID, "t" + std::to_string(t));
    ASSERT_TRUE(folder);
    EXPECT_EQ(drive->children(folder->id, 0, -1).size(), std::size_t(kRounds / 2));
  }
  EXPECT_EQ(drive->totals(), (Catalog::Totals{5 * kThreads * kRounds, kThreads * kRounds}));
  drive->shutdown();
}

TEST(Worker, ShutdownDuringWorkReturnsAndLeavesNoThread) {
  EngineFixture f;
  drive::DriveOptions options;
  options.tick = 0;  // passes back to back
  auto drive = openRunning(f, drive::Clock::system(), options);
  std::atomic<bool> done{false};
  std::atomic<int> operations{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; !done; ++i) {
        try {
          auto name = "c" + std::to_string(t) + "-" + std::to_string(i);
          auto file = drive->create(Catalog::rootID, name, ItemType::file, 0644, std::nullopt);
          drive->remove(file.id, false);
          ++operations;
        } catch (const std::exception&) {
          // After shutdown the closed catalog refuses; that is the expected end.
        }
      }
    });
  }
  ASSERT_TRUE(eventually([&] { return operations >= 20; }));
  drive->shutdown();
  EXPECT_EQ(DriveProbe::runningThreads(*drive), 0u);
  done = true;
  for (auto& caller : callers) caller.join();
  EXPECT_NE(readText(f.stateDir() + "/status.json").find("usedBytes"), std::string::npos);
}

TEST(Worker, ShutdownReturnsWithinItsBoundWhileAPassIsStuck) {
  EngineFixture f;
  RecordingFileSystem files;
  std::promise<void> entered, release;
  // Both futures are taken before any thread can reach the hook.
  std::future<void> enteredFuture = entered.get_future();
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> blocked{false};
  files.beforeCall([&](const std::string& line) {
    if (line.find("status.json") != std::string::npos && !blocked.exchange(true)) {
      entered.set_value();
      released.wait();  // the worker's first status write hangs, as on a stalled disk
    }
  });
  drive::DriveEnvironment environment;
  environment.clock = f.clock;
  environment.fileSystem = &files;
  // Long enough for the engine's other threads (idle upload workers, keeper) to end even on a
  // loaded machine under a sanitizer, so that only the stuck pass is left running.
  environment.shutdownBound = std::chrono::milliseconds(500);
  auto drive = drive::Drive::open(f.stateDir(), f.store, f.masterKey, {}, environment);
  enteredFuture.wait();

  drive->shutdown();
  EXPECT_EQ(DriveProbe::runningThreads(*drive), 1u) << "left to end on its own";
  release.set_value();
  EXPECT_TRUE(eventually([&] { return DriveProbe::runningThreads(*drive) == 0; }));
  // The late write still landed whole in the state directory, through its own descriptor.
  EXPECT_TRUE(drive::DriveStatus::decode(readText(f.stateDir() + "/status.json")));
  for (const auto& entry : std::filesystem::directory_iterator(f.stateDir())) {
    EXPECT_NE(entry.path().filename().string().rfind(".tmp-", 0), 0u) << entry.path();
  }
}

}  // namespace
