// A set-up model over a real drive manager (fake mount program and mount table, secrets in
// memory) and a real account centre over the fake account server on loopback. The model's
// blocking work runs at once unless a test queues it.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Brevanto/account/AccountCenter.h"
#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/manager/MountTable.h"
#include "Brevanto/setup/SetupModel.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/keys/MasterKey.h"
#include "DriveCore/platform/HttpClient.h"
#include "DriveCore/platform/Places.h"
#include "DriveCore/stores/account/AccountStore.h"
#include "signin/MemoryPreferences.h"
#include "support/FakeAccountServer.h"
#include "support/TempDir.h"
#include "support/TestSecretStore.h"

namespace testing_setup {

namespace fs = std::filesystem;

// Shared between the manager, which asks it what is mounted, and the mount program, which adds to
// it. Both take the same lock, because the two may be used from different threads.
class FakeMounts : public brevanto::MountTable {
 public:
  bool isDriveMounted(const fs::path& folder) override {
    std::lock_guard guard(lock);
    return mounted.count(folder) != 0;
  }
  std::mutex lock;
  std::set<fs::path> mounted;  // guarded by lock
};

// The mount program mounts where it is told unless `refuses`.
class FakeMountProgram : public brevanto::Processes {
 public:
  explicit FakeMountProgram(std::shared_ptr<FakeMounts> mounts) : mounts_(std::move(mounts)) {}
  brevanto::CommandResult run(const std::string&,
                              const std::vector<std::string>& arguments) override {
    // Counted before the refusal, so a failed attempt to mount counts as a run too.
    ++runs;
    if (refuses) return {1, "fuse: device not found"};
    std::lock_guard guard(mounts_->lock);
    // The folder is taken from the last argument, so the manager's command must end with the mount
    // point. The program's own name is not looked at.
    mounts_->mounted.insert(arguments.back());
    return {0, ""};
  }
  bool refuses = false;
  int runs = 0;

 private:
  std::shared_ptr<FakeMounts> mounts_;
};

// Kept apart from the gtest fixture so that a table of cases can build a new world for each row.
// Members are made in the order they are declared and destroyed in reverse: the server must come
// before the site, and the secrets and preferences before the account centre that refers to them.
// Work left in the queue goes before the manager and the centre. The lambdas hold this object's
// address, so it must stay where it was made.
class SetupWorld {
 public:
  SetupWorld() {
    brevanto::DriveManagerEnvironment environment{drive::Places(home.path())};
    environment.secrets = secrets;
    environment.processes = program;
    environment.mounts = mounts;
    environment.mountProgram = "/opt/mountelle";
    environment.print = [](const std::string&) {};
    environment.stateLockWait = std::chrono::milliseconds(0);
    // The published catalog opens with `drivesKey` only.
    environment.restoreCatalog = [this](const fs::path& stateDir, drive::BlobStore&,
                                        const drive::MasterKey& key) {
      // Counted before the key is compared, so a wrong code still counts as a restore that was
      // reached.
      ++restores;
      if (!drivesKey || !(key == *drivesKey)) throw drive::CryptoError::authenticationFailed();
      fs::create_directories(stateDir);
      std::ofstream(stateDir / "catalog.sqlite") << "catalog";
      // Runs once the catalog is written but before the manager gets control back, which lets a
      // test change the state folder in the middle of an opening.
      if (duringRestore) duringRestore(stateDir);
    };
    environment.site = server.site();
    manager = std::make_unique<brevanto::DriveManager>(std::move(environment));
    center = std::make_unique<brevanto::AccountCenter>(
        *secrets, preferences,
        drive::AccountClient(server.site(), drive::AccountClient::deviceHash("HW"), "laptop",
                             drive::AccountClient::transportOver(http)));
  }

  // Goes through the real exchange: the server must have sent a code before it can be read back
  // and verified, and the centre then stores the session that came of it.
  void signIn(const std::string& address = "ann@example.com") {
    center->client().sendCode(address);
    center->signedIn(center->client().verify(
                         address, drive::SecretString(std::string(server.codeSentTo(address)))),
                     brevanto::AccountCenter::Way::email);
  }

  // The links the app gives, over the fake server; `closed` and `shown` record the window's
  // closing and the folders shown.
  brevanto::SetupModel::Links links() {
    brevanto::SetupModel::Links l;
    // Copied by value, so a test that changes the site must do it before the links are made.
    l.site = site;
    // By default work and done both run before this returns, so a test can check the outcome on
    // the line after the action. With queueWork set neither runs until runQueued, which leaves the
    // model in its working state.
    l.background = [this](std::function<void()> work, std::function<void()> done) {
      if (!queueWork) {
        work();
        done();
        return;
      }
      queued.push_back([work = std::move(work), done = std::move(done)] {
        work();
        done();
      });
    };
    l.usedBytes = [this](const drive::AccountStorageConfig& config) {
      // Read on each call, so signing out between two calls is noticed. Without a token the
      // store's request fails with a 401, as an ended session would.
      const auto token = center->session().read().token;
      drive::AccountStore store(
          config.site,
          [token] {
            if (!token) throw drive::BlobError::http(401, "signed-out");
            return *token;
          },
          config.accountID, http);
      return store.usage().usedBytes;
    };
    l.useStorage = [this](const std::string& kind) {
      const auto token = center->session().read().token;
      return center->client().useStorage(kind, *token);
    };
    l.testBucket = [this](const brevanto::BucketDetails& details) {
      ++bucketTests;
      // An arranged failure wins over the answer about a drive in the bucket. The attempt has
      // already been counted.
      if (bucketFailure) std::rethrow_exception(bucketFailure);
      return brevanto::BucketTest{*details.s3Config(), bucketHoldsDrive};
    };
    l.showFolder = [this](const fs::path& folder) { shown.push_back(folder); };
    l.closeWindow = [this](const std::string& id) { closed.push_back(id); };
    l.openWindow = [this](const std::string& id) { opened.push_back(id); };
    // Sections go in the same list as windows, with a prefix, so a test can check the order of the
    // two.
    l.showSection = [this](const std::string& section) { opened.push_back("main/" + section); };
    l.log = [this](const std::string& line) { logged.push_back(line); };
    return l;
  }
  std::shared_ptr<brevanto::SetupModel> makeModel(brevanto::SetupModel::Links l) {
    return brevanto::SetupModel::make(*manager, *center, std::move(l), "Brevanto");
  }
  std::shared_ptr<brevanto::SetupModel> makeModel() { return makeModel(links()); }
  void runQueued() {
    // Each entry leaves the queue before it runs, so work that queues more work is carried through
    // in the same call.
    while (!queued.empty()) {
      auto next = std::move(queued.front());
      queued.pop_front();
      next();
    }
  }
  fs::path stateDir() const { return drive::Places(home.path()).stateDir(); }

  testing_support::TempDir home;
  testing_support::FakeAccountServer server;
  // Starts as the server's address but is separate from it. Changing it cuts off the links'
  // storage calls while the centre's client, built with the server's own address, still works.
  std::string site = server.site();
  std::shared_ptr<drive::HttpClient> http = std::make_shared<drive::HttpClient>();
  std::shared_ptr<testing_support::TestSecretStore> secrets =
      std::make_shared<testing_support::TestSecretStore>();
  brevanto::MemoryPreferences preferences;
  std::shared_ptr<FakeMounts> mounts = std::make_shared<FakeMounts>();
  std::shared_ptr<FakeMountProgram> program = std::make_shared<FakeMountProgram>(mounts);
  std::unique_ptr<brevanto::DriveManager> manager;
  std::unique_ptr<brevanto::AccountCenter> center;
  // While this is empty, no recovery code opens the catalog.
  std::optional<drive::MasterKey> drivesKey;
  int restores = 0;
  std::function<void(const fs::path&)> duringRestore;
  int bucketTests = 0;
  bool bucketHoldsDrive = false;
  std::exception_ptr bucketFailure;
  bool queueWork = false;
  std::deque<std::function<void()>> queued;
  std::vector<std::string> closed, opened, logged;
  std::vector<fs::path> shown;
};

class SetupFixture : public ::testing::Test, public SetupWorld {};

}  // namespace testing_setup
