// The sharing controller's place in the app: its drive facts read from the drive manager and
// the account, its places, the mount table that witnesses the mount, and the page files
// beside the app. Main thread.
#pragma once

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
// The page files: ShareWeb beside the running program, else in the installed data folder.
std::filesystem::path sharePages();

}  // namespace brevanto::sharing
