// Listing every computer's backup, forgetting an app, and putting app data back.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "DriveCore/appbackup/AppBackup.h"
#include "DriveCore/appbackup/ZipArchive.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/engine/DriveStatus.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/platform/UniqueFd.h"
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
  return FileSystem::standard().statusOrNone(AT_FDCWD, path.string()).has_value();
}

bool isFolderHere(const fs::path& path) {
  const auto status = FileSystem::standard().statusOrNone(AT_FDCWD, path.string());
  return status && status->kind == FileSystem::Kind::directory;
}

// A file with its mode and times, or a link as a link. Throws DriveError.
void copyItem(const fs::path& from, const fs::path& to) {
  FileSystem& files = FileSystem::standard();
  const FileSystem::Status status = files.status(AT_FDCWD, from.string());
  if (status.kind == FileSystem::Kind::link) {
    files.makeSymbolicLink(files.readSymbolicLink(AT_FDCWD, from.string()), AT_FDCWD, to.string());
    return;
  }
  files.copyFile(AT_FDCWD, from.string(), AT_FDCWD, to.string(), status.permissions);
  files.changeMode(AT_FDCWD, to.string(), status.permissions);
  files.setTimes(AT_FDCWD, to.string(), status.accessed, status.modified);
}

// copyItem() for a whole tree; links are copied as links, never followed.
void copyTreeAside(const fs::path& from, const fs::path& to) {
  FileSystem& files = FileSystem::standard();
  const FileSystem::Status status = files.status(AT_FDCWD, from.string());
  if (status.kind != FileSystem::Kind::directory) return copyItem(from, to);
  files.makeDirectory(AT_FDCWD, to.string(), 0700);
  const UniqueFd folder = files.open(AT_FDCWD, from.string(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  for (const std::string& name : files.list(folder.get())) copyTreeAside(from / name, to / name);
  files.changeMode(AT_FDCWD, to.string(), status.permissions);
}

void moveAside(const fs::path& from, const fs::path& to) {
  FileSystem& files = FileSystem::standard();
  try {
    files.rename(AT_FDCWD, from.string(), AT_FDCWD, to.string());
    return;
  } catch (const DriveError& error) {
    if (error.code() != EXDEV) throw;
  }
  // Kept on another file system: copied over, then removed here.
  copyTreeAside(from, to);
  files.removeAll(AT_FDCWD, from.string());
}

// Removes an unpacked archive's folder.
void removeUnpacked(const fs::path& temporary) {
  try {
    FileSystem::standard().removeAll(AT_FDCWD, temporary.string());
  } catch (const DriveError&) {
    // Only litter in the temporary folder is left.
  }
}

}  // namespace

std::vector<AppBackupManifest> AppBackup::backups() const {
  std::vector<AppBackupManifest> found;
  FileSystem& files = FileSystem::standard();
  std::vector<std::string> names;
  try {
    names = files.list(
        files.openDirectory(AT_FDCWD, backupRoot().string(), FileSystem::Resolve::plain).get());
  } catch (const DriveError&) {
    // No backups can be read: none are listed.
  }
  for (const std::string& name : names) {
    if (name.empty() || name.front() == '.') continue;
    const fs::path folder = backupRoot() / name;
    if (!isFolderHere(folder)) continue;
    if (auto manifest = detail::readManifest(folder)) found.push_back(std::move(*manifest));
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
      if (!isFolderHere(unpacked))
        throw SpaceCleanError(app.name + "\u2019s backup is not readable");
      // A flatpak's archive puts back its own folder only, never what a packaged app of the
      // same name keeps in ~/.config (an archive made before flatpaks were told apart may hold it).
      const std::string own = ".var/app/" + app.bundleID;
      const bool flatpak = detail::isOneComponent(app.bundleID) && isFolderHere(unpacked / own);
      putBack(unpacked, "", options_.keepBefore / stamp / fileName(app.bundleID),
              flatpak ? own : std::string());
    } catch (...) {
      removeUnpacked(temporary);
      throw;
    }
    result.restored.push_back(app.bundleID);
    removeUnpacked(temporary);
  }
  return result;
}

void AppBackup::putBack(const fs::path& unpacked, const std::string& relative, const fs::path& keep,
                        const std::string& only) const {
  const fs::path folder = relative.empty() ? unpacked : unpacked / relative;
  FileSystem& files = FileSystem::standard();
  const std::vector<std::string> names =
      files.list(files.openDirectory(AT_FDCWD, folder.string(), FileSystem::Resolve::plain).get());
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
    const auto status = files.statusOrNone(AT_FDCWD, (unpacked / path).string());
    if (!status) continue;
    if (status->kind == FileSystem::Kind::directory) {
      putBack(unpacked, path, keep, only);
      continue;
    }
    // A file where a root folder itself belongs is not the app's data.
    if (place == 0) continue;
    const fs::path destination = options_.home / path;
    files.makeDirectories(AT_FDCWD, destination.parent_path().string(), 0777,
                          FileSystem::Resolve::plain);
    if (existsHere(destination)) {
      files.makeDirectories(AT_FDCWD, (keep / path).parent_path().string(), 0777,
                            FileSystem::Resolve::plain);
      moveAside(destination, keep / path);
    }
    copyItem(unpacked / path, destination);
  }
}

}  // namespace drive
