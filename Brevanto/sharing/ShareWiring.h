// The sharing controller's place in the app: its drive facts read from the drive manager and
// the account, its places, the mount table that witnesses the mount, and the page files
// beside the app. Main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Brevanto/sharing/ShareCenter.h"
#include "DriveCore/account/Account.h"

namespace brevanto {
class DriveManager;
}

namespace drive {
class PeopleShares;
}

namespace brevanto::sharing {

// What the shell gives: the main thread, its tracked work, its timer, the account and the
// file manager.
struct ShareShellLinks {
  std::function<void(std::function<void()>)> post;
  std::function<void(std::function<void()>)> background;
  std::function<void(double, std::function<void()>)> arm;
  std::function<std::optional<drive::Account>()> account;
  std::function<void(const std::filesystem::path&)> openFolder;
  std::function<void(const std::filesystem::path&)> reveal;
  std::function<void()> changed;
};

// `manager` must outlive the centre.
std::shared_ptr<ShareCenter> makeShareCenter(DriveManager& manager, ShareShellLinks links,
                                             const std::string& site, const std::string& appName);
// What the people controller asks of the sharing controller, answered from `center` while it
// lives: the people's view of its engine (none until the engine is open; the same object for
// the same engine), its start, its problem, the catalog id of a path in the mounted drive
// (ShareProblem when there is none) and the re-reading of its records after the people
// engine made or stopped one. Main thread; the engine's view may be used from any thread.
struct SharingForPeople {
  std::function<std::shared_ptr<drive::PeopleShares>()> engine;
  std::function<void()> start;
  std::function<std::optional<std::string>()> problem;
  std::function<std::uint64_t(const std::filesystem::path&)> itemFor;
  std::function<void()> recordsChanged;
};
SharingForPeople sharingForPeople(const std::shared_ptr<ShareCenter>& center);

// The page files where this program finds them (drive::Sibling::sharePages).
std::filesystem::path sharePages();

}  // namespace brevanto::sharing
