/*
 * Connects storage moves to the rest of the app through callbacks that hold the caller's AppParts
 * by reference. The move centre comes first, because the windows and the resume both use it. Jobs
 * from the move's own thread reach the main thread through Qt's event loop, and changes in the
 * centre travel the other way, to the windows. The AppParts object must outlive the centre and the
 * windows.
 */
#include "Brevanto/move/MoveInApp.h"

#include <QCoreApplication>

#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/manager/StorageConnectionTest.h"
#include "Brevanto/move/MoveCenter.h"
#include "Brevanto/move/MoveWindows.h"
#include "Brevanto/move/MoveWiring.h"
#include "Brevanto/move/OwnStorageSheetModel.h"

namespace brevanto {

void startMoves(AppParts& p) {
  AppParts& r = p;
  // Storage moves first among the background services: an unfinished move carries on.
  r.move = MoveCenter::make(moveEnvironment(p.manager, r.secrets, serviceSite(), false),
                            moveNeighbours(
                                p.manager, p.account,
                                [](std::function<void()> job) {
                                  // From the move's thread: queued onto the main thread's event
                                  // loop.
                                  QMetaObject::invokeMethod(QCoreApplication::instance(),
                                                            std::move(job), Qt::QueuedConnection);
                                },
                                p.background));
  // The sheets' model reaches the app only through these functions. The configuration is read anew
  // at each call, so a sheet opened after a switch does not work from old settings.
  OwnStorageSheetModel::Seams seams;
  seams.config = [&p] { return p.manager.config(); };
  seams.testBucket = [](const BucketDetails& details, const std::string& driveID) {
    return testBucket(
        details,
        [](const drive::S3Config& config, const drive::S3Credentials& keys) {
          testStorageConnection(config, keys);
        },
        driveID);
  };
  seams.start = [&p](drive::DriveMoveRecord::Kind kind, const drive::DriveConfig::Backend& to,
                     const drive::S3Credentials& keys) {
    p.move->start(kind, to, keys, std::nullopt);
  };
  seams.follow = [&p](const drive::DriveConfig::Backend& to, const drive::S3Credentials& keys) {
    p.move->follow(to, keys, std::nullopt);
  };
  seams.background = p.background;
  // The engine is dereferenced here and must already exist.
  r.moveWindows = std::make_shared<MoveWindows>(*r.engine, r.move, p.arguments, std::move(seams));
  r.move->changed = [&p] {
    if (p.moveWindows) p.moveWindows->follow();
  };
  // Resuming comes last, so that a change it reports already finds the windows connected.
  r.move->resumeAtLaunch();
}

}  // namespace brevanto
