/*
 * Starts each job on a tracked thread and, once it returns, queues its completion on the
 * application object's event loop.
 */
#include "Brevanto/setup/SetupWork.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <chrono>

#include "DriveCore/platform/ThreadTracker.h"

namespace brevanto {

SetupWork::SetupWork() : tracker_(std::make_unique<drive::ThreadTracker>()) {}

SetupWork::~SetupWork() = default;

void SetupWork::run(std::function<void()> work, std::function<void()> done) {
  tracker_->start("setup work", [work = std::move(work), done = std::move(done)]() mutable {
    work();
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object there is no event loop to post to, so `done` is dropped.
    if (app == nullptr) return;
    QMetaObject::invokeMethod(app, std::move(done), Qt::QueuedConnection);
  });
}

void SetupWork::close() { tracker_->close(std::chrono::seconds(10)); }

}  // namespace brevanto
