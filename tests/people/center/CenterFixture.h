// Computers of two people for the people controller's tests: each with its own temporary
// drive folders, a sharing engine stand-in and a controller over a real people engine and the
// fake people server; the test thread plays the main thread.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "Brevanto/manager/Notifier.h"
#include "Brevanto/people/PeopleCenter.h"
#include "DriveCore/platform/ThreadTracker.h"
#include "DriveCore/sharing/SharedList.h"
#include "DriveCore/sharing/SharedReader.h"
#include "people/PeopleFixture.h"
#include "people/ask/MainQueue.h"

namespace brevanto::people_center_testing {

namespace fs = std::filesystem;
using drive::people_testing::FakeShares;

// Simulates whole computers around a real PeopleCenter, with fields a test can flip and counters
// it can read. Background work runs on real threads, but its completion is posted to one queue
// that the test thread runs, so controller state changes only while a test is running tasks or
// calling in. Each App counts its unfinished jobs; settle() runs the queue until that count is
// zero, and poll() does one polling step and settles. The fixture gives both people's Apps the
// same queue and server, so running tasks for one also runs those of the other.
struct RecordingNotifier : Notifier {
  void show(const Notice& notice) override { shown.push_back(notice); }
  std::vector<Notice> shown;
};

// One computer of one person: a drive folder (state, mount point), the sharing engine's
// stand-in and the controller.
struct App {
  // `adjust` may replace links before the controller is made (the sharing controller's own).
  App(const std::string& site, const drive::MasterKey& key, std::string token, std::string email,
      std::optional<std::string> name, std::shared_ptr<MainQueue> main,
      const std::function<void(PeopleCenter::Links&)>& adjust = {})
      : key(key), main(std::move(main)) {
    session.token = drive::SecretString(token);
    session.email = std::move(email);
    session.name = std::move(name);
    // Both folders must exist before the controller is made, since tests read and write in them
    // directly.
    fs::create_directories(stateDir());
    fs::create_directories(mountPoint());
    PeopleCenter::Links links;
    // The parameter of the same name was moved from in the initializer list, so the member has to
    // be named through this.
    auto queue = std::weak_ptr<MainQueue>(this->main);
    links.post = [queue](std::function<void()> task) {
      if (auto live = queue.lock()) live->post(std::move(task));
    };
    links.background = [this, queue](std::function<void()> work, std::function<void()> done) {
      ++started;
      // The job takes its own share of the counter, so a completion still queued when the App has
      // gone does not touch a freed one.
      threads->start("work", [queue, work, done, pending = pending] {
        work();
        if (auto live = queue.lock())
          live->post([done, pending] {
            // The completion runs before the count drops. If it starts another job, the count goes
            // from 1 to 2 and back to 1, and settle() does not stop between the two.
            done();
            --*pending;
          });
      });
      // Raising the count after the thread has started is fine when called on the test thread: the
      // count is lowered by a queued task, which that same thread runs later.
      ++*pending;
    };
    // Nothing fires by itself; a test calls timerFire when it wants the 30 s to have passed.
    links.every30s = [this](std::function<void()> fire) {
      ++timers;
      timerFire = std::move(fire);
    };
    links.session = [this] {
      // The copy is made under the lock, so the session can be read from a worker thread.
      std::lock_guard<std::mutex> guard(sessionLock);
      return session;
    };
    links.isSignedIn = [this] { return signedIn; };
    // Evaluated at each call, so changing hasDrive or mounted takes effect on a controller that is
    // already built.
    links.drive = [this]() -> std::optional<PeopleCenter::Drive> {
      if (!hasDrive) return std::nullopt;
      return PeopleCenter::Drive{"drive-1", stateDir(), mountPoint(), mounted};
    };
    links.masterKey = [this](const std::string&) { return std::optional(this->key); };
    links.bookFile = folder.file("people.json");
    links.site = site;
    links.sharing = [this]() -> std::shared_ptr<drive::PeopleShares> {
      return sharingStarted ? shares : nullptr;
    };
    // Only counts the request; sharing appears when the test sets sharingStarted.
    links.startSharing = [this] { ++sharingStarts; };
    links.sharingProblem = [this] { return sharingProblem; };
    links.itemFor = [this](const fs::path& path) -> std::uint64_t {
      // A path whose last part is "Outside" plays one the sharing engine refuses; other paths
      // become item 7.
      if (path.filename() == "Outside") throw drive::ShareProblem("That is not in the drive.");
      return 7;
    };
    links.recordsChanged = [this] { ++republished; };
    links.reveal = [this](const fs::path& p) { desktop.push_back("reveal " + p.string()); };
    links.open = [this](const fs::path& p) { desktop.push_back("open " + p.string()); };
    links.notifier = notifier;
    links.appDisplayName = "Brevanto";
    links.finishedFor = std::chrono::milliseconds(50);
    // Comes last, so a test's links replace the defaults above, and before the controller receives
    // them.
    if (adjust) adjust(links);
    center = std::make_unique<PeopleCenter>(links);
  }
  ~App() {
    // The controller goes first, while the fields its links point to still exist. The threads then
    // get the longest possible wait, because their work may use those fields too.
    center.reset();
    threads->close(drive::Clock::Duration::max());
  }
  fs::path stateDir() const { return fs::path(folder.path()) / "state"; }
  fs::path mountPoint() const { return fs::path(folder.path()) / "Drive"; }
  fs::path root() const { return mountPoint() / "Shared with Me"; }
  // Runs main-thread tasks until every background job came back.
  void settle() {
    // The count is tested before a task is taken, so with no job pending this returns at once and
    // leaves tasks posted through links.post in the queue.
    ASSERT_TRUE(main->runUntil([&] { return *pending == 0; }));
  }
  void poll() {
    center->pollStep();
    settle();
  }

  testing_support::TempDir folder;
  drive::MasterKey key;
  std::shared_ptr<MainQueue> main;
  std::shared_ptr<FakeShares> shares =
      std::make_shared<FakeShares>(std::make_shared<testing_support::MemoryStore>());
  std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
  std::mutex sessionLock;
  PeopleCenter::Session session;
  bool signedIn = true;
  bool hasDrive = true;
  bool mounted = true;
  bool sharingStarted = true;
  std::optional<std::string> sharingProblem;
  int sharingStarts = 0;
  int timers = 0;
  int started = 0;
  int republished = 0;
  std::function<void()> timerFire;
  std::vector<std::string> desktop;
  std::shared_ptr<int> pending = std::make_shared<int>(0);
  std::unique_ptr<drive::ThreadTracker> threads = std::make_unique<drive::ThreadTracker>();
  std::unique_ptr<PeopleCenter> center;
};

class PeopleCenterTest : public ::testing::Test {
 protected:
  PeopleCenterTest() {
    people.addAccount({"token-ann", "A", "ann@example.com", "Ann Lee", std::nullopt});
    people.addAccount({"token-bob", "B", "bob@example.com", "Bob", std::nullopt});
  }
  std::unique_ptr<App> ann(const std::function<void(PeopleCenter::Links&)>& adjust = {}) {
    return std::make_unique<App>(account.site(), annKey, "token-ann", "ann@example.com", "Ann Lee",
                                 main, adjust);
  }
  std::unique_ptr<App> bob() {
    return std::make_unique<App>(account.site(), bobKey, "token-bob", "bob@example.com", "Bob",
                                 main);
  }
  PeopleCenter::Result share(App& app, const fs::path& path, const std::string& email) {
    std::optional<PeopleCenter::Result> result;
    app.center->share(path, email, [&](const PeopleCenter::Result& r) { result = r; });
    EXPECT_TRUE(main->runUntil([&] { return result.has_value(); }));
    app.settle();
    // After a timeout the expectation has already failed, and an empty result lets the test go on.
    return result.value_or(PeopleCenter::Result{});
  }
  std::optional<std::string> enter(App& app, const std::string& code) {
    // The outer optional says whether the callback ran, the inner one holds the problem. Success
    // is therefore an inner nullopt, distinct from "no answer".
    std::optional<std::optional<std::string>> done;
    app.center->enter(code, app.center->waiting.at(0),
                      [&](const std::optional<std::string>& p) { done = p; });
    EXPECT_TRUE(main->runUntil([&] { return done.has_value(); }));
    app.settle();
    return done.value_or("no answer");
  }

  testing_support::FakeAccountServer account;
  testing_support::FakePeopleServer people{account};
  std::shared_ptr<MainQueue> main = std::make_shared<MainQueue>();
  // Made once per test, so several Apps of one person share the same key.
  const drive::MasterKey annKey = drive::MasterKey::generate();
  const drive::MasterKey bobKey = drive::MasterKey::generate();
};

}  // namespace brevanto::people_center_testing
