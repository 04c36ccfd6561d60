// Backing up app data into this computer's folder of the drive.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <system_error>

#include "DriveCore/appbackup/AppBackup.h"
#include "DriveCore/appbackup/ZipArchive.h"
#include "DriveCore/engine/DriveStatus.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/space/SpaceCleanError.h"
#include "DriveCore/space/SpaceCleaner.h"
#include "DriveCore/space/SpaceScanner.h"

namespace drive {
namespace {

namespace fs = std::filesystem;

constexpr const char* kManifest = "manifest.json";

// Content, mode and change time, as a copy the user would call the same file.
void copyFile(const fs::path& from, const fs::path& to, const struct stat& status) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  const timespec times[2] = {status.st_atim, status.st_mtim};
  ::utimensat(AT_FDCWD, to.c_str(), times, 0);
}

// A path from a candidate stays below the home folder.
bool isSafeRelative(const std::string& path) {
  if (path.empty() || path.front() == '/') return false;
  for (const auto& part : fs::path(path))
    if (part == "..") return false;
  return true;
}

// Removes the staging folder's private parent; failures only leave litter in the cache.
void removeStaging(const fs::path& staging) {
  std::error_code ignored;
  fs::remove_all(staging.parent_path(), ignored);
}

std::string stampText(BackupDate at) {
  std::string text = isoDate(at);
  for (char& c : text)
    if (c == ':') c = '-';
  return text;
}

}  // namespace

namespace detail {

std::optional<AppBackupManifest> readManifest(const fs::path& folder, bool* unreadable) {
  if (unreadable) *unreadable = false;
  std::optional<Bytes> bytes;
  try {
    bytes = FileSystem::standard().readFile(AT_FDCWD, (folder / kManifest).string(),
                                            FileSystem::Resolve::plain);
  } catch (const std::exception&) {
    if (unreadable) *unreadable = true;
    return std::nullopt;
  }
  if (!bytes) return std::nullopt;
  auto manifest = manifestFromJson(stringOf(*bytes));
  if (!manifest && unreadable) *unreadable = true;
  return manifest;
}

void writeManifest(const fs::path& folder, const AppBackupManifest& manifest) {
  FileSystem& files = FileSystem::standard();
  UniqueFd dir = files.openDirectory(AT_FDCWD, folder.string(), FileSystem::Resolve::plain);
  files.writeAtomically(dir.get(), dir.get(), kManifest, bytesOf(toJson(manifest) + "\n"), 0644);
}

fs::path makeTemporaryFolder(const fs::path& parent, const std::string& prefix) {
  fs::create_directories(parent);
  std::string pattern = (parent / (prefix + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data()))
    throw std::system_error(errno, std::generic_category(),
                            "cannot make a folder in " + parent.string());
  return pattern;
}

}  // namespace detail

namespace {

void copyJudged(const fs::path& from, const fs::path& to, AppBackup::Within within) {
  struct stat status;
  if (::lstat(from.c_str(), &status) != 0) return;  // gone since it was listed
  if (S_ISREG(status.st_mode)) {
    copyFile(from, to, status);
  } else if (S_ISDIR(status.st_mode)) {
    fs::create_directories(to);
    std::vector<std::string> listed;
    for (const fs::directory_entry& entry : fs::directory_iterator(from))
      listed.push_back(entry.path().filename().string());
    const std::set<std::string> names(listed.begin(), listed.end());
    const std::string folderName = from.filename().string();
    for (const std::string& name : listed) {
      struct stat entry;
      if (::lstat((from / name).c_str(), &entry) != 0) continue;
      const auto verdict =
          AppBackup::judge(folderName, names, within, name, S_ISDIR(entry.st_mode));
      if (verdict.kind == AppBackup::Verdict::Kind::keep)
        copyJudged(from / name, to / name, verdict.inner);
    }
  } else if (S_ISLNK(status.st_mode)) {
    const fs::path target = fs::read_symlink(from);
    // An absolute link names something of this computer only.
    if (!target.empty() && target.string().front() != '/') fs::create_symlink(target, to);
  }
}

}  // namespace

void AppBackup::copyData(const fs::path& from, const fs::path& to) {
  copyJudged(from, to, startOf(from));
}

std::optional<AppBackupManifest> AppBackup::manifestHere() const {
  return detail::readManifest(macFolder(options_.macName));
}

AppBackup::BackUpResult AppBackup::backUp(const std::vector<AppDataCandidate>& apps,
                                          const CancellationToken& cancel) const {
  std::error_code error;
  if (!fs::is_directory(options_.drive, error))
    throw SpaceCleanError("The drive is not in the file manager");
  const fs::path mac = macFolder(options_.macName);
  fs::create_directories(mac);

  bool unreadable = false;
  std::optional<AppBackupManifest> read = detail::readManifest(mac, &unreadable);
  if (unreadable) {
    // Kept beside, so the entries it may still hold are not lost by the rewrite at the end.
    fs::rename(mac / kManifest,
               mac / ("manifest.unreadable-" + stampText(options_.now()) + ".json"));
  }
  AppBackupManifest manifest =
      read.value_or(AppBackupManifest{options_.macName, options_.now(), {}});

  BackUpResult result;
  for (const AppDataCandidate& app : apps) {
    cancel.check();
    if (!detail::isOneComponent(app.bundleID))
      throw SpaceCleanError(app.name + " has a name that cannot be backed up");
    const std::string archive = fileName(app.bundleID) + ".zip";
    const fs::path final = mac / archive;
    const fs::path aside = mac / ("." + archive + ".old");
    // A run stopped between setting the old archive aside and moving the new one in.
    if (fs::exists(fs::symlink_status(aside, error))) {
      if (!fs::exists(fs::symlink_status(final, error)))
        fs::rename(aside, final);
      else
        SpaceCleaner::removeForGood(aside.string(), options_.drive.string());
    }
    if (options_.isRunning(app.bundleID)) {
      result.open.push_back(app.bundleID);
      continue;
    }
    const fs::path staging =
        detail::makeTemporaryFolder(options_.temporary, "appbackup-") / app.bundleID;
    try {
      fs::create_directory(staging);
      for (const std::string& path : app.paths) {
        if (!isSafeRelative(path)) continue;
        const fs::path destination = staging / path;
        fs::create_directories(destination.parent_path());
        copyData(options_.home / path, destination);
      }
      const fs::path partial = mac / ("." + archive + ".partial");
      fs::remove(partial, error);
      packZip(staging, partial, cancel);

      // The old archive is set aside until the new one is in its place, so a failed move
      // leaves the app with its old archive rather than none.
      const bool hadOld = fs::exists(fs::symlink_status(final, error));
      if (hadOld) fs::rename(final, aside);
      try {
        fs::rename(partial, final);
      } catch (...) {
        if (hadOld) fs::rename(aside, final, error);
        throw;
      }
      if (hadOld) SpaceCleaner::removeForGood(aside.string(), options_.drive.string());

      std::erase_if(manifest.apps,
                    [&](const BackedUpApp& held) { return held.bundleID == app.bundleID; });
      manifest.apps.push_back(BackedUpApp{app.bundleID, app.name,
                                          SpaceScanner::measure(staging.string()).bytes,
                                          options_.now(), archive});
    } catch (...) {
      removeStaging(staging);
      throw;
    }
    removeStaging(staging);
  }
  detail::sortByName(manifest.apps);
  manifest.at = options_.now();
  manifest.mac = options_.macName;
  detail::writeManifest(mac, manifest);
  result.manifest = std::move(manifest);
  return result;
}

}  // namespace drive
