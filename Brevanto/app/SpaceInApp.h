// The free-up model and its section in the running app, over the drive manager and the apps'
// centres; the home page, the sidebar, the timeline and the panel follow it (each listens to
// center()). Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "Brevanto/app/AppShared.h"

namespace brevanto {

class AppsInApp;
class LiveApps;
class SpaceCenter;
class SpaceModel;

class SpaceInApp {
 public:
  // A normal start with a GUI, after the apps' centres.
  SpaceInApp(AppShared& shared, AppsInApp& apps);
  ~SpaceInApp();
  SpaceInApp(const SpaceInApp&) = delete;
  SpaceInApp& operator=(const SpaceInApp&) = delete;

  SpaceCenter& center() { return *center_; }
  SpaceModel& model();
  // The chosen figure for the panel; none while the figures are not ready.
  std::optional<std::uint64_t> chosenBytes();

 private:
  // The section's Apps page over the two centres; goes before them.
  std::unique_ptr<LiveApps> liveApps_;
  std::unique_ptr<SpaceCenter> center_;
  Lifetime lifetime_;
};

}  // namespace brevanto
