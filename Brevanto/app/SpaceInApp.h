// The free-up model and its section in the running app, over the drive manager and the apps'
// centres; its page of the main window, the home page's figures and the Activity badge; the
// timeline and the panel follow it too (each listens to center()). Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "Brevanto/app/AppShared.h"

namespace brevanto {

class AppsInApp;
class DriveManager;
class LiveApps;
struct MainWindowParts;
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
  // The Free Up Space page, the home page's figures and moves, the Activity badge's count.
  void giveMainWindow(MainWindowParts& parts);

 private:
  // The section's Apps page over the two centres; goes before them.
  DriveManager& manager_;
  std::unique_ptr<LiveApps> liveApps_;
  std::unique_ptr<SpaceCenter> center_;
  Lifetime lifetime_;
};

}  // namespace brevanto
