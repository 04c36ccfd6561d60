#include "Brevanto/sharing/ShareWiring.h"

#include <syslog.h>

#include <system_error>

#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/manager/MountTable.h"
#include "DriveCore/sharing/WebInbox.h"

namespace brevanto::sharing {

namespace fs = std::filesystem;

fs::path sharePages() {
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  const fs::path beside = program.parent_path() / "ShareWeb";
  if (fs::exists(beside / "index.html", error)) return beside;
  return program.parent_path().parent_path() / "share/brevanto/ShareWeb";
}

std::shared_ptr<ShareCenter> makeShareCenter(DriveManager& manager, ShareShellLinks links,
                                             const std::string& site, const std::string& appName) {
  ShareCenter::Environment environment;
  environment.appFolder = manager.stateDir().parent_path();
  environment.pages = sharePages();
  environment.site = site;
  environment.mounts = std::make_shared<ProcMountTable>();
  environment.appName = appName;

  ShareCenter::Hooks hooks;
  hooks.drive = [&manager, account = links.account] {
    DriveFacts facts;
    facts.config = manager.config();
    facts.stateDir = manager.stateDir();
    facts.mounted = manager.mounted();
    facts.mountPoint = manager.mountPoint();
    if (account)
      if (const auto signedIn = account()) facts.accountStorageOwn = signedIn->isOwnStorage();
    return facts;
  };
  hooks.post = std::move(links.post);
  hooks.background = std::move(links.background);
  hooks.arm = std::move(links.arm);
  hooks.openFolder = std::move(links.openFolder);
  hooks.reveal = std::move(links.reveal);
  hooks.changed = std::move(links.changed);
  hooks.log = [](const std::string& line) { syslog(LOG_INFO, "%s", line.c_str()); };
  // What the user sent into the drive through the web site, filed only while the mount table
  // shows the drive at its folder.
  hooks.collectFromBrowsers = [](const ShareCenter::BrowserFiles& job) {
    drive::WebInbox::Filing filing;
    filing.isMounted = [](const std::string& folder) { return ProcMountTable().isDriveMounted(folder); };
    return drive::WebInbox::collect(*job.store, *job.key, job.drive.string(), job.staging.string(),
                                    job.mac, filing)
        .size();
  };
  return ShareCenter::make(std::move(environment), std::move(hooks));
}

}  // namespace brevanto::sharing
