// The activity page of the running app: its timeline over the upload log, the drive manager's
// status and folder, and the controllers that tell of moves into the drive (the free-up
// model, with its message and Put Back), shares and file requests (the sharing and people
// controllers) and drops (the drop store). The controllers are made at different moments of
// the start, so the page asks for each when it reads; one not made yet gives no events.
// Main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Brevanto/activity/ActivityPage.h"

namespace brevanto {

class ActivityAdapter;
class DriveManager;
class PeopleCenter;
class SpaceModel;
class UploadLog;
namespace sharing {
class ShareCenter;
}
namespace tray {
class DropStore;
}

struct ActivityControllers {
  std::function<SpaceModel*()> space;
  std::function<sharing::ShareCenter*()> shares;
  std::function<PeopleCenter*()> people;
  std::function<tray::DropStore*()> drops;
  // The user default "PasswordLinks" (missing or not a Bool: true).
  std::function<bool()> passwordLinks;
};

// What the timeline reads of the controllers given; none gives no events of its kind.
ActivitySources activitySources(const SpaceModel* space, const sharing::ShareCenter* shares,
                                const PeopleCenter* people, const tray::DropStore* drops,
                                std::optional<bool> passwordLinks);

// The page's links over the controllers: their sources, the free-up model's message and Put
// Back, and the reading afresh when the page is shown.
ActivityPage::Links controllerLinks(ActivityControllers controllers);

// `manager` and `log` must outlive the adapter; `reveal` shows a path in the file manager.
std::unique_ptr<ActivityAdapter> liveActivity(DriveManager& manager, UploadLog& log,
                                              std::function<void(const std::string&)> reveal,
                                              ActivityControllers controllers = {});

}  // namespace brevanto
