/*
 * Passes offloading questions and actions straight to the apps centre, and pieces the backup state
 * together from a backup centre asked for anew on each call. Nothing is cached here.
 */
#include "Brevanto/space/LiveApps.h"

#include "Brevanto/apps/AppBackupCenter.h"
#include "Brevanto/apps/AppsCenter.h"

namespace brevanto {

LiveApps::LiveApps(AppsCenter& apps, std::function<std::shared_ptr<AppBackupCenter>()> backups)
    : apps_(apps), backups_(std::move(backups)) {}

std::vector<AppsSectionPort::OffloadedApp> LiveApps::offloaded() const {
  std::vector<OffloadedApp> list;
  for (const drive::OffloadedApp& app : apps_.offloaded())
    list.push_back(OffloadedApp{app.path, app.name, app.bytes, app.offloadedAt});
  return list;
}

std::map<std::string, std::string> LiveApps::doing() const { return apps_.doing(); }
std::map<std::string, std::string> LiveApps::failed() const { return apps_.failed(); }
std::optional<std::string> LiveApps::problem() const { return apps_.problem(); }
// The centre says which app is on its way back; the page only needs to know that one is.
bool LiveApps::returning() const { return apps_.returning().has_value(); }
bool LiveApps::working() const { return apps_.working(); }

AppsSectionPort::Backup LiveApps::backup() const {
  Backup backup;
  const std::shared_ptr<AppBackupCenter> center = backups_ ? backups_() : nullptr;
  // The untouched default means disabled, with no count and no date.
  if (!center) return backup;
  backup.enabled = center->enabled();
  // Count and date are set together or not at all; enabled without them reads as a first backup
  // still to come.
  if (const auto& manifest = center->manifest()) {
    backup.apps = static_cast<int>(manifest->apps.size());
    backup.at = manifest->at;
  }
  return backup;
}

void LiveApps::refresh() { apps_.refresh(); }
void LiveApps::offload(const std::vector<drive::SpaceItem>& apps) { apps_.offload(apps); }
void LiveApps::stop() { apps_.stop(); }
void LiveApps::bringBack(const std::string& path) { apps_.bringBack(path); }

}  // namespace brevanto
