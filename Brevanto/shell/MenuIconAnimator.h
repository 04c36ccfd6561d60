// Turns the engine's status into the menu-bar cloud's looks: water that rises with the share
// of the busy period's files uploaded, a finish pop after uploads end, and a gulp when the drop
// tray takes files. Plain logic with an injected clock; the Qt adapter runs `tick` from a
// 30-per-second timer while `timerRunning()` and redraws on `onLookChanged`. Main thread only.
#pragma once

#include <functional>
#include <optional>

#include "Brevanto/look/MenuIconLook.h"
#include "DriveCore/platform/Clock.h"

namespace drive {
struct DriveStatus;
}

namespace brevanto {

class MenuIconAnimator {
 public:
  static constexpr double kDoneSeconds = 2.2;
  static constexpr double kGulpSeconds = 0.7;

  // `clock` must outlive the animator.
  explicit MenuIconAnimator(const drive::Clock& clock);

  // A new engine status: sets the target level, the busy period and its peak, and starts the
  // timer when there is something to animate.
  void update(const drive::DriveStatus& status);
  // The drop tray took files in (the caller skips this when motion is reduced).
  void gulp();
  // Starts the timer unless it runs, and runs one tick at once.
  void startTimer();
  // One frame. Stops the timer once the cloud is idle.
  void tick();

  // The drive needs attention: the image carries the orange dot. Redraws at once.
  void setFull(bool full);
  bool full() const { return full_; }
  // Reduce motion: the water still rises but its surface stands still.
  void setReduceMotion(bool reduce) { reduceMotion_ = reduce; }

  const MenuIconLook& look() const { return look_; }
  bool timerRunning() const { return timerRunning_; }
  double level() const { return level_; }
  double target() const { return target_; }
  double phase() const { return phase_; }
  long long peak() const { return peak_; }
  bool busy() const { return busy_; }
  bool finishing() const { return doneSince_.has_value(); }
  bool gulping() const { return gulpSince_.has_value(); }

  // Called after every change of the look or of `full` (the image must be redrawn).
  std::function<void()> onLookChanged;
  // Called when the timer is to start (true) or stop (false).
  std::function<void(bool running)> onTimer;

 private:
  void setLook(const MenuIconLook& look);
  void stopTimer();
  double secondsSince(drive::Clock::TimePoint start) const;

  const drive::Clock& clock_;
  MenuIconLook look_;
  bool full_ = false;
  bool reduceMotion_ = false;
  bool timerRunning_ = false;
  double level_ = 0;
  double target_ = 0;
  double phase_ = 0;
  long long peak_ = 0;
  bool busy_ = false;
  std::optional<drive::Clock::TimePoint> doneSince_;
  std::optional<drive::Clock::TimePoint> gulpSince_;
};

}  // namespace brevanto
