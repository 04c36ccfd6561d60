// Keeping items on this computer, and the drive's settings (upload speed, cache budget) saved
// for the engine to read.
#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>

#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/manager/DriveManagerDetail.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/engine/Drive.h"
#include "DriveCore/files/KeepCheck.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/platform/UniqueFd.h"

namespace brevanto {

namespace fs = std::filesystem;

using detail::errorText;
using detail::kDefaultCacheBudget;
using detail::kGiB;

std::optional<std::string> DriveManager::keep(const fs::path& item, bool on) {
  static const std::string notOnDrive = "That is not on the drive.";
  if (!mounted_) return notOnDrive;
  // The path is resolved first, so that a link from elsewhere into the drive still names its
  // item; a link out of it resolves outside and is refused.
  const auto resolved = insideDrive(item, true);
  if (!resolved) return notOnDrive;
  std::error_code failure;
  const fs::path root = fs::canonical(mountPoint(), failure);
  if (failure) return notOnDrive;
  std::string relative = resolved->lexically_relative(root).string();
  if (relative.empty()) relative = ".";
  // Between the resolving and the marking a link may take the item's place: the item is
  // opened beneath the mount with no link on the way, and the mark goes on what was opened.
  drive::FileSystem& files = drive::FileSystem::standard();
  drive::UniqueFd opened;
  try {
    drive::UniqueFd mount = files.open(AT_FDCWD, root.string(), O_PATH | O_DIRECTORY);
    opened = relative == "." ? std::move(mount) : files.openBeneath(mount.get(), relative, O_PATH);
    // Where openat2 is missing the walk may hand back the link itself.
    if (files.status(opened.get(), "").kind == drive::FileSystem::Kind::link) return notOnDrive;
  } catch (const drive::DriveError& error) {
    if (error.code() == ELOOP || error.code() == EXDEV) return notOnDrive;
    return std::string(std::strerror(error.code()));
  }
  // A descriptor opened for its path takes no attribute calls; its name under /proc leads to
  // the very item it holds, links not followed again.
  const std::string held = "/proc/self/fd/" + std::to_string(opened.get());
  const std::string name = std::string("user.") + drive::Drive::keepAttribute;
  const int result = on ? ::setxattr(held.c_str(), name.c_str(), "1", 1, 0)
                        : ::removexattr(held.c_str(), name.c_str());
  if (result != 0 && (on || errno != ENODATA)) return std::string(std::strerror(errno));
  return std::nullopt;
}

std::optional<fs::path> DriveManager::insideDrive(const fs::path& item, bool folderCounts) const {
  std::error_code error;
  const fs::path root = fs::canonical(mountPoint(), error);
  if (error) return std::nullopt;
  const fs::path resolved = fs::canonical(fs::absolute(item, error), error);
  if (error) return std::nullopt;
  const std::string rootText = root.string(), path = resolved.string();
  if (path == rootText) return folderCounts ? std::optional<fs::path>(resolved) : std::nullopt;
  if (path.rfind(rootText == "/" ? rootText : rootText + "/", 0) != 0) return std::nullopt;
  return resolved;
}

void DriveManager::keepChosen(const std::vector<fs::path>& items, const Confirm& confirm) {
  for (const fs::path& item : items) {
    const std::uint64_t bytes = itemSize(item);
    // The plain available space of the disk that holds the state directory (its parent when
    // the folder does not exist yet); 0 when unknown.
    std::uint64_t free = 0;
    struct statvfs volume {};
    fs::path disk = stateDir_;
    while (!disk.empty() && ::statvfs(disk.c_str(), &volume) != 0 && disk != disk.root_path())
      disk = disk.parent_path();
    if (::statvfs(disk.c_str(), &volume) == 0) free = volume.f_bavail * volume.f_frsize;
    const std::string name = item.filename().string();
    const drive::KeepCheck::Answer answer =
        drive::KeepCheck::answer(name, bytes, free, byteCountText);
    // With no one to ask, an item that needs the question is not kept.
    if (answer.kind == drive::KeepCheck::Answer::Kind::ask &&
        (!confirm || !confirm(KeepQuestion{answer.title, answer.text, answer.got})))
      continue;
    if (auto refusal = keep(item, true)) message_ = name + ": " + *refusal;
  }
  refreshStatus();
}

std::string DriveManager::UploadSpeed::label() const {
  switch (kind) {
    case SpeedKind::full:
      return "As fast as possible";
    case SpeedKind::gentle:
      return "Gentle (about half speed)";
    case SpeedKind::limit:
      return std::to_string(megabits) + " Mbit/s";
  }
  return {};
}

DriveManager::UploadSpeed DriveManager::uploadSpeed() const {
  if (settings_.uploadLimit == 0)
    return UploadSpeed{settings_.uploadGentle ? SpeedKind::gentle : SpeedKind::full, 0};
  return UploadSpeed{SpeedKind::limit, (settings_.uploadLimit * 8 + 500000) / 1000000};
}

bool DriveManager::setUploadSpeed(const UploadSpeed& speed) {
  return changeSettings(
      [&speed](drive::DriveSettings& next) {
        next.uploadLimit = speed.kind == SpeedKind::limit ? speed.megabits * 1000000 / 8 : 0;
        next.uploadGentle = speed.kind == SpeedKind::gentle;
      },
      "The upload speed");
}

int DriveManager::cacheBudgetGB() const {
  const std::uint64_t budget =
      settings_.cacheBudget.value_or(config_ ? config_->cacheBudgetBytes : kDefaultCacheBudget);
  const std::uint64_t gib = (budget + kGiB / 2) / kGiB;
  return gib < 1 ? 1 : static_cast<int>(gib);
}

void DriveManager::setCacheBudget(int gibibytes) {
  changeSettings(
      [gibibytes](drive::DriveSettings& next) {
        next.cacheBudget = static_cast<std::uint64_t>(gibibytes) * kGiB;
      },
      "The setting");
}

bool DriveManager::changeSettings(const std::function<void(drive::DriveSettings&)>& change,
                                  const std::string& what) {
  drive::DriveSettings next = settings_;
  change(next);
  try {
    next.save(stateDir_.string());
    // Assigned once saved: a failed save leaves what the app shows as the engine has it.
    settings_ = next;
    return true;
  } catch (const std::exception& error) {
    message_ = what + " could not be saved: " + errorText(error);
    return false;
  }
}

}  // namespace brevanto
