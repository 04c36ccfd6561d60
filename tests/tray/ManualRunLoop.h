// A run loop whose time moves only when the test advances it. Work for the serial queue and
// for tasks runs at once on the calling thread (its results still come back through post()).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "Brevanto/tray/TrayRunLoop.h"

namespace tray_test {

class ManualRunLoop : public brevanto::tray::TrayRunLoop {
 public:
  explicit ManualRunLoop(double start = 1'767'225'600) : now_(start), start_(start) {}

  double now() const override { return now_; }
  void post(std::function<void()> action) override { after(0, std::move(action)); }
  void after(double seconds, std::function<void()> action) override {
    due_.emplace(std::make_pair(now_ + seconds, next_++), std::move(action));
  }
  std::shared_ptr<Timer> every(double seconds, std::function<void()> action) override {
    auto timer = std::make_shared<Timer>();
    ++timers_;
    repeat(timer, seconds, std::move(action));
    return timer;
  }
  void serial(std::function<void()> work) override { work(); }
  void task(std::function<void()> work) override { work(); }

  // Runs everything due within `seconds`, in time order, the clock following each action.
  void advance(double seconds) {
    const double end = now_ + seconds;
    while (!due_.empty() && due_.begin()->first.first <= end + 1e-9) {
      auto item = due_.extract(due_.begin());
      now_ = std::max(now_, item.key().first);
      item.mapped()();
    }
    now_ = end;
  }
  // Runs what is due now (the next turns of the main queue).
  void turn() { advance(0); }
  // Seconds since the loop started.
  double elapsed() const { return now_ - start_; }
  int timersStarted() const { return timers_; }
  bool idle() const { return due_.empty(); }

 private:
  void repeat(std::shared_ptr<Timer> timer, double seconds, std::function<void()> action) {
    after(seconds, [this, timer, seconds, action = std::move(action)] {
      if (!timer->valid()) return;
      action();
      if (timer->valid()) repeat(timer, seconds, action);
    });
  }

  double now_;
  double start_;
  long next_ = 0;
  int timers_ = 0;
  std::map<std::pair<double, long>, std::function<void()>> due_;
};

}  // namespace tray_test
