// The move centre over real stores: a drive published by a real engine into a local folder
// store, the fake S3 and the fake account server as destinations, a test main thread that runs
// the centre's posted jobs, and neighbours that stand for the drive manager and the account
// centre and record what they were asked.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Brevanto/move/MoveCenter.h"
#include "DriveCore/account/AccountRefusal.h"
#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Hex.h"
#include "DriveCore/config/DriveConfig.h"
#include "DriveCore/config/DriveSecrets.h"
#include "DriveCore/engine/Drive.h"
#include "DriveCore/engine/SnapshotHead.h"
#include "DriveCore/keys/ContentRef.h"
#include "DriveCore/keys/KeyHierarchy.h"
#include "DriveCore/keys/MasterKey.h"
#include "DriveCore/move/StoreMove.h"
#include "DriveCore/platform/ManualClock.h"
#include "DriveCore/stores/LocalFolderStore.h"
#include "DriveCore/stores/s3/S3Config.h"
#include "DriveCore/stores/s3/S3Store.h"
#include "support/FakeAccountServer.h"
#include "support/FakeS3Server.h"
#include "support/TempDir.h"
#include "support/TestSecretStore.h"

namespace move_center_test {

namespace fs = std::filesystem;
using brevanto::MoveCenter;
using drive::DriveMoveRecord;
using Phase = DriveMoveRecord::Phase;
using Kind = DriveMoveRecord::Kind;

inline const std::string kDrive = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

// The app's main thread, run by the test: jobs posted from any thread run when the test pumps.
class MainQueue {
 public:
  void post(std::function<void()> job) {
    std::lock_guard<std::mutex> guard(lock_);
    jobs_.push_back(std::move(job));
    posted_.notify_all();
  }
  // Runs jobs until `done` holds; false when it still does not after `limit`.
  bool runUntil(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // Checked before each job, so a condition that already holds runs nothing, and jobs still
      // queued stay for the next pump.
      if (done()) return true;
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> guard(lock_);
        // The short slice makes `done` be polled even when no job arrives, as when it asks whether
        // a thread sleeps on the manual clock.
        posted_.wait_for(guard, std::chrono::milliseconds(10), [this] { return !jobs_.empty(); });
        if (jobs_.empty()) {
          // The deadline counts only once the queue is empty, so a backlog is drained even past
          // `limit`. `done` is asked once more because it may have become true during the wait.
          if (std::chrono::steady_clock::now() > deadline) return done();
          continue;
        }
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // Runs with the lock released: a job that posts another would otherwise block on the mutex
      // its own thread holds.
      job();
    }
  }
  // Runs what arrives during `time` (real time).
  void runFor(std::chrono::milliseconds time) {
    const auto until = std::chrono::steady_clock::now() + time;
    // The doubled limit lets the condition end the loop first: for 200 ms it holds just after 200,
    // well before the deadline at 400.
    runUntil([until] { return std::chrono::steady_clock::now() > until; }, time * 2);
  }

 private:
  std::mutex lock_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> jobs_;
};

class MoveCenterTest : public testing::Test {
 public:
  void SetUp() override {
    drive::DriveSecrets(*secrets_, kDrive).setMasterKey(key_);
    secrets_->set("account-session", drive::bytesOf("session-token"));
    config_.save(stateDir());
    // A named store, because makeDrive takes a non-const reference and cannot bind to a temporary.
    drive::LocalFolderStore store = source();
    makeDrive(store);
  }
  // The neighbours hold a raw pointer to the fixture, so its centre is let go while the other
  // members still exist.
  void TearDown() override { center_.reset(); }

  fs::path stateDir() const { return fs::path(home_.path()) / "state"; }
  fs::path cacheDir() const { return fs::path(home_.path()) / "cache"; }
  drive::LocalFolderStore source() const { return drive::LocalFolderStore(stateDir() / "store"); }

  // Publishes a drive of three files into `store` as this computer ("This computer").
  void makeDrive(drive::BlobStore& target) {
    // The engine publishes into a separate build folder, whatever the variable's name says; the
    // finished objects are copied to `target` at the end.
    auto memory = std::make_shared<drive::LocalFolderStore>(fs::path(home_.path()) / "build");
    drive::DriveOptions options;
    options.deviceName = "This computer";
    drive::DriveEnvironment environment;
    environment.clock = engineClock_;
    environment.startWorker = false;
    auto engine = drive::Drive::open(stateDir().string(), memory, key_, options, environment);
    drive::KeyHierarchy keys(key_);
    for (int i = 0; i < 3; ++i) {
      auto record = engine->catalog().insert(drive::Catalog::rootID,
                                             "file " + std::to_string(i) + ".txt",
                                             drive::ItemType::file, 0644, std::nullopt,
                                             drive::ItemState::clean);
      record.contentID = drive::ContentRef::newID();
      // The wrapping takes the content ID, so the ID has to be assigned first.
      record.wrappedKey = keys.wrap(drive::SymmetricKey::random(), *record.contentID);
      record.contentSize = record.size = 3000 + i;
      engine->catalog().update(record);
      contents_.push_back(drive::hexString(*record.contentID));
      // The piece is plain filler, not data encrypted under the wrapped key, and its length
      // matches the recorded size: 3000, 3001 and 3002 bytes for the three files.
      memory->put("c/" + contents_.back() + "/0", drive::Bytes(3000 + i, 7 + i));
    }
    // Comes after the catalog updates so that the snapshot includes the three contents, and the
    // engine is shut down before its store is listed and copied.
    engine->snapshotNow();
    engine->shutdown();
    for (const drive::BlobInfo& object : memory->list(""))
      target.put(object.key, memory->get(object.key));
  }

  // Rewrites a store's head as if another computer had published `later` seconds after this
  // one.
  void addPublisher(drive::BlobStore& store, double later) {
    drive::KeyHierarchy keys(key_);
    drive::SnapshotHead head =
        drive::SnapshotHead::decode(keys.openHead(store.get("catalog/head")));
    // A failed assertion returns from this helper only; the calling test carries on.
    ASSERT_TRUE(head.devices && !head.devices->empty());
    // The new entry's time is counted from the head's own: with `later` at 30, the laptop appears
    // to have published 30 seconds after it.
    head.devices->push_back({head.devices->front().id + 1, "Laptop", head.written + later});
    store.put("catalog/head", keys.sealHead(head.encode()));
  }

  drive::S3Config bucketConfig(const testing_support::FakeS3Server& server) const {
    return drive::S3Config{server.address(), "auto", server.bucket(), "", true};
  }
  // The fake S3 checks the access key only: the secret tells the keys apart.
  static drive::S3Credentials bucketKeys(const std::string& secret = "fake-secret") {
    return drive::S3Credentials{testing_support::FakeS3Server::accessKey, secret};
  }
  drive::S3Store bucket(const testing_support::FakeS3Server& server) const {
    return drive::S3Store(bucketConfig(server), bucketKeys());
  }

  // The drive's objects of a store, by key.
  static std::map<std::string, drive::Bytes> driveObjects(drive::BlobStore& store) {
    // An ordered map lets two stores be compared with ==, whatever order their listings come in.
    std::map<std::string, drive::Bytes> objects;
    for (const drive::BlobInfo& object : store.list(""))
      if (drive::StoreMove::isDrives(object.key)) objects[object.key] = store.get(object.key);
    return objects;
  }

  // The answers are read from the fixture at call time, so a test can change them while a centre
  // is alive.
  MoveCenter::Neighbours neighbours() {
    MoveCenter::Neighbours n;
    n.config = [this]() -> std::optional<drive::DriveConfig> {
      // The back-off test takes a rise in this count as the sign of a new try.
      ++configReads_;
      return hasDrive_ ? std::optional<drive::DriveConfig>(config_) : std::nullopt;
    };
    n.status = [this] { return status_; };
    n.mounted = [this] { return mounted_; };
    n.refreshStatus = [] {};
    n.updateConfig = [this](const drive::DriveConfig& config) {
      // Recorded before the failure is thrown, so a refused save still shows in the call list.
      calls_.push_back("updateConfig");
      if (failConfig_) throw drive::DriveError(EIO, "The settings could not be saved.");
      // Saved to disk first: if that throws, the configuration in memory stays the old one too.
      config.save(stateDir());
      config_ = config;
    };
    n.unmount = [this] {
      calls_.push_back("unmount");
      if (!unmountAnswer_) return false;
      mounted_ = false;
      return true;
    };
    n.mountDrive = [this] {
      calls_.push_back("mount");
      mounted_ = true;
      return true;
    };
    n.account = [this] { return account_; };
    n.refreshAccount = [](std::function<void()> then) { then(); };
    n.canUseStorage = [this](const std::string& word, MoveCenter::Done done) {
      calls_.push_back("canUse " + word);
      // Answers before returning, with a null exception meaning consent.
      done(refuseCanUse_ ? std::make_exception_ptr(*refuseCanUse_) : nullptr);
    };
    n.useStorage = [this](const std::string& word, MoveCenter::Done done) {
      calls_.push_back("use " + word);
      if (refuseUse_) return done(std::make_exception_ptr(*refuseUse_));
      // With no account set, the call still succeeds and there is nothing to switch.
      if (account_) account_->storage = word;
      done(nullptr);
    };
    n.post = [this](std::function<void()> job) { main_.post(std::move(job)); };
    return n;
  }

  std::shared_ptr<MoveCenter> makeCenter() {
    MoveCenter::Environment environment;
    environment.stateDir = stateDir();
    environment.cacheDir = cacheDir();
    environment.secrets = secrets_;
    environment.clock = clock_;
    // A test that needs the account server must create it before calling makeCenter, since the
    // site is read once here.
    environment.site = account_server_ ? account_server_->site() : "https://brevanto.example";
    // The new centre is built before the assignment releases the previous one; reset center_ first
    // where the old run must have ended.
    center_ = MoveCenter::make(environment, neighbours());
    return center_;
  }

  bool runUntilPhase(Phase phase, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    // The record is empty until a move starts, so it is tested before its phase is read.
    return main_.runUntil([&] { return center_->record() && center_->record()->phase == phase; },
                          limit);
  }
  // Runs the main thread until the run waits on the clock.
  bool runUntilAsleep(std::size_t sleepers = 1) {
    // Call this before advancing the clock, so that the wait under test has already begun and the
    // advance counts towards it.
    return main_.runUntil([&] { return clock_->waiting() >= sleepers; });
  }

  testing_support::TempDir home_;
  MainQueue main_;
  std::shared_ptr<testing_support::TestSecretStore> secrets_ =
      std::make_shared<testing_support::TestSecretStore>();
  std::shared_ptr<drive::ManualClock> clock_ = std::make_shared<drive::ManualClock>();
  // Separate from the centre's clock, so advancing a back-off does not shift the publishing
  // engine's time.
  std::shared_ptr<drive::ManualClock> engineClock_ = std::make_shared<drive::ManualClock>();
  drive::MasterKey key_ = drive::MasterKey::generate();
  drive::DriveConfig config_{kDrive, "Work", drive::DriveConfig::Local{"store"}, 1 << 30,
                            5'000'000'000};
  std::vector<std::string> contents_;
  std::unique_ptr<testing_support::FakeAccountServer> account_server_;

  // What the neighbours answer and were asked.
  bool hasDrive_ = true;
  bool mounted_ = true;
  bool unmountAnswer_ = true;
  bool failConfig_ = false;
  int configReads_ = 0;
  drive::DriveStatus status_;
  std::optional<drive::Account> account_;
  // Empty means the account agrees; a value is handed to the centre as the failure.
  std::optional<drive::AccountRefusal> refuseCanUse_, refuseUse_;
  std::vector<std::string> calls_;
  // Declared last and so destroyed first, ahead of the queue, clock and answers its neighbours
  // use.
  std::shared_ptr<MoveCenter> center_;
};

}  // namespace move_center_test
