#include "Brevanto/activity/ActivityLive.h"

#include <cstdlib>

#include "Brevanto/activity/ActivityAdapter.h"
#include "Brevanto/manager/DriveManager.h"

namespace brevanto {

std::unique_ptr<ActivityAdapter> liveActivity(DriveManager& manager, UploadLog& log,
                                              std::function<void(const std::string&)> reveal) {
  ActivityPage::Links links;
  links.bursts = [&log] { return log.bursts(); };
  links.pending = [&manager] { return manager.status().pending; };
  links.mountPoint = manager.mountPoint().string();
  const char* home = std::getenv("HOME");
  links.home = home != nullptr ? home : "";
  links.reveal = std::move(reveal);
  return std::make_unique<ActivityAdapter>(std::make_unique<ActivityPage>(std::move(links)));
}

}  // namespace brevanto
