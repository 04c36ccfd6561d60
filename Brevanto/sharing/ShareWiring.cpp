/*
 * Connects the sharing controller to the rest of the app. makeShareCenter() fills in its fixed
 * places and the hooks through which it reads drive facts, reaches the shell and collects files
 * from the web inbox. sharingForPeople() goes the other way: its callbacks hold the controller
 * weakly, so they do not keep it alive, and once it is gone they return an empty answer, do
 * nothing or throw.
 */
#include "Brevanto/sharing/ShareWiring.h"

#include <syslog.h>

#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/manager/MountTable.h"
#include "DriveCore/people/EnginePeopleShares.h"
#include "DriveCore/platform/Siblings.h"
#include "DriveCore/sharing/ShareManifest.h"
#include "DriveCore/sharing/WebInbox.h"

namespace brevanto::sharing {

namespace fs = std::filesystem;

fs::path sharePages() { return drive::siblingPath(drive::Sibling::sharePages); }

SharingForPeople sharingForPeople(const std::shared_ptr<ShareCenter>& center) {
  const std::weak_ptr<ShareCenter> weak = center;
  // One view per engine, so the people engine keeps talking to the engine it was made with.
  auto made = std::make_shared<std::shared_ptr<drive::EnginePeopleShares>>();
  SharingForPeople forPeople;
  // The view is made on the first call that finds an engine and kept in `made`, which copies of
  // this callback share. It is replaced only when the centre holds a different engine.
  forPeople.engine = [weak, made]() -> std::shared_ptr<drive::PeopleShares> {
    const auto live = weak.lock();
    if (!live || !live->engine()) return nullptr;
    if (!*made || (*made)->engine() != live->engine())
      *made = std::make_shared<drive::EnginePeopleShares>(live->engine());
    return *made;
  };
  forPeople.start = [weak] {
    if (const auto live = weak.lock()) live->start();
  };
  forPeople.problem = [weak]() -> std::optional<std::string> {
    if (const auto live = weak.lock()) return live->problem();
    return std::nullopt;
  };
  forPeople.itemFor = [weak](const fs::path& path) -> std::uint64_t {
    const auto live = weak.lock();
    // Unlike the other callbacks, this one throws when the centre is gone, so callers must be
    // ready for ShareProblem.
    if (!live) throw drive::ShareProblem("Set up the drive first.");
    return live->item(path).id;
  };
  forPeople.recordsChanged = [weak] {
    if (const auto live = weak.lock()) live->reload();
  };
  return forPeople;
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
  // Facts are gathered anew on each call, so a later mount or sign-in is seen. With nobody signed
  // in, accountStorageOwn keeps its DriveFacts default.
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
  // The line is passed as an argument, not as the format, so percent signs in it are printed as
  // they are.
  hooks.log = [](const std::string& line) { syslog(LOG_INFO, "%s", line.c_str()); };
  // What the user sent into the drive through the web site, filed only while the mount table
  // shows the drive at its folder.
  hooks.collectFromBrowsers = [](const ShareCenter::BrowserFiles& job) {
    drive::WebInbox::Filing filing;
    // A new mount table is made for each check, and only the number of collected entries goes back
    // to the centre.
    filing.isMounted = [](const std::string& folder) { return ProcMountTable().isDriveMounted(folder); };
    return drive::WebInbox::collect(*job.store, *job.key, job.drive.string(), job.staging.string(),
                                    job.mac, filing)
        .size();
  };
  return ShareCenter::make(std::move(environment), std::move(hooks));
}

}  // namespace brevanto::sharing
