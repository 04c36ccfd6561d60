// Listing every computer's backup, forgetting an app, and putting app data back.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "DriveCore/appbackup/AppBackup.h"
#include "DriveCore/appbackup/ZipArchive.h"
#include "DriveCore/engine/DriveStatus.h"
#include "DriveCore/space/SpaceCleanError.h"
#include "DriveCore/space/SpaceCleaner.h"

namespace drive {
namespace {

namespace fs = std::filesystem;

// The folders of the home that a backup holds; nothing else of an archive is put back.
const std::vector<std::vector<std::string>>& restoredRoots() {
  static const std::vector<std::vector<std::string>> roots = {
      {".config"},      {".local", "share"},
      {".var", "app"},  {".mozilla", "firefox"},
      {".thunderbird"}, {".steam", "debian-installation"}};
  return roots;
}

// Single files a backup holds outside those folders: editors' lists of their extensions.
const std::vector<std::vector<std::string>>& restoredFiles() {
  static const std::vector<std::vector<std::string>> files = {
      {".vscode", "extensions", "extensions.json"},
      {".vscode-oss", "extensions", "extensions.json"}};
  return files;
}

std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  for (const auto& part : fs::path(path))
    if (!part.empty()) parts.push_back(part.string());
  return parts;
}

// 1: at or below a root, or one of the single files; 0: a folder on the way to one; -1: neither.
int placeAmongRoots(const std::vector<std::string>& parts) {
  bool onTheWay = false;
  for (const auto& file : restoredFiles()) {
    if (parts == file) return 1;
    if (parts.size() < file.size() && std::equal(parts.begin(), parts.end(), file.begin()))
      onTheWay = true;
  }
  for (const auto& root : restoredRoots()) {
    const std::size_t common = std::min(root.size(), parts.size());
    if (!std::equal(root.begin(), root.begin() + common, parts.begin())) continue;
    if (parts.size() > root.size()) return 1;
    onTheWay = true;
  }
  return onTheWay ? 0 : -1;
}

// A bare archive name keeps the archive inside its computer's folder.
bool isBareName(const std::string& name) { return detail::isOneComponent(name); }

bool existsHere(const fs::path& path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0;
}

void copyItem(const fs::path& from, const fs::path& to) {
  struct stat status;
  if (::lstat(from.c_str(), &status) != 0)
    throw fs::filesystem_error("cannot read", from,
                               std::error_code(errno, std::generic_category()));
  if (S_ISLNK(status.st_mode)) {
    fs::copy_symlink(from, to);
    return;
  }
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  const timespec times[2] = {status.st_atim, status.st_mtim};
  ::utimensat(AT_FDCWD, to.c_str(), times, 0);
}

void moveAside(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::rename(from, to, error);
  if (!error) return;
  if (error != std::errc::cross_device_link)
    throw fs::filesystem_error("cannot keep", from, to, error);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  fs::remove_all(from);
}

}  // namespace

std::vector<AppBackupManifest> AppBackup::backups() const {
  std::vector<AppBackupManifest> found;
  std::error_code error;
  for (fs::directory_iterator listing(backupRoot(), error), end; !error && listing != end;
       listing.increment(error)) {
    const std::string name = listing->path().filename().string();
    if (name.empty() || name.front() == '.') continue;
    std::error_code kind;
    if (!fs::is_directory(fs::symlink_status(listing->path(), kind))) continue;
    if (auto manifest = detail::readManifest(listing->path()))
      found.push_back(std::move(*manifest));
  }
  std::stable_sort(
      found.begin(), found.end(),
      [](const AppBackupManifest& a, const AppBackupManifest& b) { return a.at > b.at; });
  return found;
}

void AppBackup::forget(const std::string& bundleID) const {
  const fs::path mac = macFolder(options_.macName);
  std::optional<AppBackupManifest> manifest = detail::readManifest(mac);
  if (!manifest) return;
  const auto first = std::find_if(manifest->apps.begin(), manifest->apps.end(),
                                  [&](const BackedUpApp& app) { return app.bundleID == bundleID; });
  if (first == manifest->apps.end()) return;
  if (isBareName(first->archive))
    SpaceCleaner::removeForGood((mac / first->archive).string(), options_.drive.string());
  std::erase_if(manifest->apps, [&](const BackedUpApp& app) { return app.bundleID == bundleID; });
  detail::writeManifest(mac, *manifest);
}

AppBackup::RestoreResult AppBackup::restore(const std::vector<BackedUpApp>& apps,
                                            const AppBackupManifest& from,
                                            const CancellationToken& cancel) const {
  RestoreResult result;
  if (apps.empty()) return result;
  const fs::path mac = macFolder(from.mac);
  std::string stamp = isoDate(options_.now());
  std::replace(stamp.begin(), stamp.end(), ':', '-');
  for (const BackedUpApp& app : apps) {
    cancel.check();
    if (options_.isRunning(app.bundleID)) {
      result.open.push_back(app.bundleID);
      continue;
    }
    const fs::path archive = mac / app.archive;
    if (!isBareName(app.archive) || !existsHere(archive))
      throw SpaceCleanError(app.name + "\u2019s backup is missing from the drive");
    const fs::path temporary = detail::makeTemporaryFolder(options_.temporary, "apprestore-");
    try {
      unpackZip(archive, temporary, cancel);
      const fs::path unpacked = temporary / fileName(app.bundleID);
      if (!fs::is_directory(fs::symlink_status(unpacked)))
        throw SpaceCleanError(app.name + "\u2019s backup is not readable");
      // A flatpak's archive puts back its own folder only, never what a packaged app of the
      // same name keeps in ~/.config (an archive made before flatpaks were told apart may hold it).
      const std::string own = ".var/app/" + app.bundleID;
      const bool flatpak = detail::isOneComponent(app.bundleID) &&
                           fs::is_directory(fs::symlink_status(unpacked / own));
      putBack(unpacked, "", options_.keepBefore / stamp / fileName(app.bundleID),
              flatpak ? own : std::string());
    } catch (...) {
      std::error_code ignored;
      fs::remove_all(temporary, ignored);
      throw;
    }
    result.restored.push_back(app.bundleID);
    std::error_code ignored;
    fs::remove_all(temporary, ignored);
  }
  return result;
}

void AppBackup::putBack(const fs::path& unpacked, const std::string& relative, const fs::path& keep,
                        const std::string& only) const {
  const fs::path folder = relative.empty() ? unpacked : unpacked / relative;
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  for (const std::string& name : names) {
    const std::string path = relative.empty() ? name : relative + "/" + name;
    const std::vector<std::string> parts = components(path);
    // Whole components, so ".configX" is not ".config"; ".." never reaches this far.
    if (std::find(parts.begin(), parts.end(), "..") != parts.end()) continue;
    const int place = placeAmongRoots(parts);
    if (place < 0) continue;
    // No archive writes into a flatpak's folder but that flatpak's own.
    if (only.empty() && parts.size() >= 3 && parts[0] == ".var" && parts[1] == "app") continue;
    if (!only.empty() &&
        !(path == only || path.starts_with(only + "/") || only.starts_with(path + "/")))
      continue;
    struct stat status;
    if (::lstat((unpacked / path).c_str(), &status) != 0) continue;
    if (S_ISDIR(status.st_mode)) {
      putBack(unpacked, path, keep, only);
      continue;
    }
    // A file where a root folder itself belongs is not the app's data.
    if (place == 0) continue;
    const fs::path destination = options_.home / path;
    fs::create_directories(destination.parent_path());
    if (existsHere(destination)) {
      fs::create_directories((keep / path).parent_path());
      moveAside(destination, keep / path);
    }
    copyItem(unpacked / path, destination);
  }
}

}  // namespace drive
