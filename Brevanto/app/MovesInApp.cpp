/*
 * Sets up storage moves at launch: makes the move centre over the drive manager and the account,
 * makes the windows whose actions call it, links the two, and then resumes an unfinished move. The
 * windows' start and follow go to the centre; its changes come back to them through `changed`, and
 * new accounts reach it from the account feature.
 */
#include "Brevanto/app/MovesInApp.h"

#include <QCoreApplication>

#include "Brevanto/app/AccountInApp.h"
#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/manager/StorageConnectionTest.h"
#include "Brevanto/move/MoveCenter.h"
#include "Brevanto/move/MoveWindows.h"
#include "Brevanto/move/MoveWiring.h"
#include "Brevanto/move/OwnStorageSheetModel.h"

namespace brevanto {

MovesInApp::MovesInApp(AppShared& shared, AccountInApp& account) {
  DriveManager& manager = shared.manager;
  // Storage moves first among the background services: an unfinished move carries on.
  center_ = MoveCenter::make(moveEnvironment(manager, account.secrets(), serviceSite(), false),
                             moveNeighbours(
                                 manager, &account.account(),
                                 [](std::function<void()> job) {
                                   // From the move's thread: queued onto the main thread's
                                   // event loop.
                                   QMetaObject::invokeMethod(QCoreApplication::instance(),
                                                             std::move(job), Qt::QueuedConnection);
                                 },
                                 shared.background));
  OwnStorageSheetModel::Seams seams;
  seams.config = [&manager] { return manager.config(); };
  seams.testBucket = [](const BucketDetails& details, const std::string& driveID) {
    return testBucket(
        details,
        [](const drive::S3Config& config, const drive::S3Credentials& keys) {
          testStorageConnection(config, keys);
        },
        driveID);
  };
  // A plain pointer is enough for the windows' functions: center_ is declared before windows_ and
  // so is released after it.
  MoveCenter* center = center_.get();
  seams.start = [center](drive::DriveMoveRecord::Kind kind, const drive::DriveConfig::Backend& to,
                         const drive::S3Credentials& keys) {
    center->start(kind, to, keys, std::nullopt);
  };
  seams.follow = [center](const drive::DriveConfig::Backend& to, const drive::S3Credentials& keys) {
    center->follow(to, keys, std::nullopt);
  };
  seams.background = shared.background;
  windows_ =
      std::make_unique<MoveWindows>(shared.engine, center_, shared.arguments, std::move(seams));
  center_->changed = [this] {
    if (windows_) windows_->follow();
  };
  // A weak pointer, so that the account's listener does not keep the centre alive; an account
  // stored after the centre went is ignored.
  account.onAccountChanged(
      [moving = std::weak_ptr<MoveCenter>(center_)](const drive::Account& now) {
        if (const auto center = moving.lock()) center->accountChanged(now);
      });
  // Last, so that whatever the resumed move reports finds the windows and the account listener
  // already in place.
  center_->resumeAtLaunch();
}

MovesInApp::~MovesInApp() {
  // The centre may outlive this object in the account pane's hooks: it tells no window after.
  center_->changed = nullptr;
}

}  // namespace brevanto
