/*
 * Turns queued, delayed and repeated actions into Qt events and timers tied to one context object,
 * and hands background work to two thread pools, one of them a single thread so that its jobs run
 * one at a time.
 */
#include "Brevanto/tray/QtTrayRunLoop.h"

#include <QDateTime>
#include <QMetaObject>
#include <QTimer>

namespace brevanto::tray {

QtTrayRunLoop::QtTrayRunLoop() {
  serial_.setMaxThreadCount(1);
  tasks_.setMaxThreadCount(4);
}

QtTrayRunLoop::~QtTrayRunLoop() {
  // Work still running reports through post(), which then finds no context and drops it.
  serial_.clear();
  tasks_.clear();
  // clear() has dropped the jobs not yet started, so these waits last only as long as the work
  // already running.
  serial_.waitForDone();
  tasks_.waitForDone();
}

double QtTrayRunLoop::now() const {
  return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

void QtTrayRunLoop::post(std::function<void()> action) {
  QMetaObject::invokeMethod(&context_, std::move(action), Qt::QueuedConnection);
}

void QtTrayRunLoop::after(double seconds, std::function<void()> action) {
  QTimer::singleShot(static_cast<int>(seconds * 1000 + 0.5), &context_, std::move(action));
}

std::shared_ptr<TrayRunLoop::Timer> QtTrayRunLoop::every(double seconds,
                                                         std::function<void()> action) {
  auto timer = std::make_shared<Timer>();
  auto* qtimer = new QTimer(&context_);
  qtimer->setInterval(static_cast<int>(seconds * 1000 + 0.5));
  std::weak_ptr<Timer> weak = timer;
  // The timer holds its handle weakly: once the caller lets go of it or makes it invalid, the next
  // timeout ends the repeats without running the action.
  QObject::connect(qtimer, &QTimer::timeout, qtimer, [qtimer, weak, action = std::move(action)] {
    auto alive = weak.lock();
    if (!alive || !alive->valid()) {
      qtimer->stop();
      qtimer->deleteLater();
      return;
    }
    action();
  });
  qtimer->start();
  return timer;
}

void QtTrayRunLoop::serial(std::function<void()> work) { serial_.start(std::move(work)); }

void QtTrayRunLoop::task(std::function<void()> work) { tasks_.start(std::move(work)); }

}  // namespace brevanto::tray
