#include "Brevanto/shell/Updater.h"

#include <QMetaObject>
#include <QPointer>

#include "DriveCore/platform/Clock.h"
#include "DriveCore/platform/HttpClient.h"

namespace brevanto {

Updater::Updater(std::shared_ptr<drive::HttpClient> client, std::shared_ptr<drive::Clock> clock,
                 UpdateSettings settings, std::string currentVersion)
    : client_(std::move(client)),
      clock_(std::move(clock)),
      check_(std::make_unique<UpdateCheck>(*client_, *clock_, std::move(settings),
                                           std::move(currentVersion))) {
  daily_.setInterval(24 * 60 * 60 * 1000);
  connect(&daily_, &QTimer::timeout, this, &Updater::checkNow);
}

Updater::~Updater() {
  // A check waiting on the network would hold the quit for up to its time-out; the next start
  // checks again.
  check_->cancel();
  if (worker_.joinable()) worker_.join();
}

void Updater::start(bool commandRun) {
  if (commandRun || started_) return;
  started_ = true;
  if (check_->settings().checkAutomatically) {
    daily_.start();
    checkNow();
  }
}

void Updater::checkNow() {
  started_ = true;
  if (running_) return;
  running_ = true;
  if (worker_.joinable()) worker_.join();
  // The check blocks on the network; its result comes back to the main thread, unless this
  // object is gone by then (the destructor joins the thread first, so `this` stays valid).
  worker_ = std::thread([this] {
    UpdateCheck::Result result = check_->check();
    QMetaObject::invokeMethod(
        this, [this, result] { finish(result); }, Qt::QueuedConnection);
  });
}

void Updater::finish(UpdateCheck::Result result) {
  running_ = false;
  lastChecked_ = check_->lastChecked();  // the worker has ended its writes: it posted this
  // A check that did not get through says why where the status is read (a build with no
  // feed would otherwise answer "Check for Updates…" with nothing at all).
  const bool through = result.outcome == UpdateCheck::Outcome::newer ||
                       result.outcome == UpdateCheck::Outcome::upToDate;
  lastProblem_ = through ? std::string() : result.text;
  emit checked(static_cast<int>(result.outcome), QString::fromStdString(result.text));
}

std::string Updater::statusText() const {
  const std::string line = UpdateCheck::statusText(lastChecked_, clock_->wallNanoseconds());
  return lastProblem_.empty() ? line : lastProblem_ + " " + line;
}

}  // namespace brevanto
