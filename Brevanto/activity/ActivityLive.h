// The activity page of the running app: its timeline over the upload log and the drive
// manager's status and folder. The free-up-space, sharing, people and drop controllers do not
// exist in this build, so their events and the Put Back are left out. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace brevanto {

class ActivityAdapter;
class DriveManager;
class UploadLog;

// `manager` and `log` must outlive the adapter; `reveal` shows a path in the file manager.
std::unique_ptr<ActivityAdapter> liveActivity(DriveManager& manager, UploadLog& log,
                                              std::function<void(const std::string&)> reveal);

}  // namespace brevanto
