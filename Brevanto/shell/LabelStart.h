// The menu-bar label's start task: at launch, when this machine has no drive or no signed-in
// account, the set-up window opens a short wait after the account was brought up to date; a
// command run never opens it. Plain logic over an injected clock: `begin` decides, `poll` (run
// by the Qt side when the wait is over) opens. Main thread only.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "DriveCore/platform/Clock.h"

namespace brevanto {

class LabelStart {
 public:
  static constexpr std::chrono::milliseconds kWait{400};

  // `clock` must outlive this object; `openSetup` opens window "setup" and activates the app.
  LabelStart(const drive::Clock& clock, std::function<void()> openSetup);

  // Called once the account refresh has finished. Returns the wait before `poll` should run,
  // or none when no window is to open.
  std::optional<std::chrono::milliseconds> begin(bool commandRun, bool hasDrive, bool signedIn);
  // Opens the set-up window once the wait is over; true when it did (it opens at most once).
  bool poll();

 private:
  const drive::Clock& clock_;
  std::function<void()> openSetup_;
  std::optional<drive::Clock::TimePoint> due_;
};

}  // namespace brevanto
