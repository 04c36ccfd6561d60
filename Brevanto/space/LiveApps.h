// The Apps page's port over the app's own offloading and app-data backup centres: what the
// page lists and shows comes from them, and its buttons go to them. Main thread only.
#pragma once

#include <functional>
#include <memory>

#include "Brevanto/space/FreeUpView.h"

namespace brevanto {

class AppBackupCenter;
class AppsCenter;

class LiveApps : public AppsSectionPort {
 public:
  // `apps` must outlive this; `backups` answers the backup centre, none while there is none.
  LiveApps(AppsCenter& apps, std::function<std::shared_ptr<AppBackupCenter>()> backups);

  std::vector<OffloadedApp> offloaded() const override;
  std::map<std::string, std::string> doing() const override;
  std::map<std::string, std::string> failed() const override;
  std::optional<std::string> problem() const override;
  bool returning() const override;
  bool working() const override;
  Backup backup() const override;
  void refresh() override;
  void offload(const std::vector<drive::SpaceItem>& apps) override;
  void stop() override;
  void bringBack(const std::string& path) override;

 private:
  AppsCenter& apps_;
  std::function<std::shared_ptr<AppBackupCenter>()> backups_;
};

}  // namespace brevanto
