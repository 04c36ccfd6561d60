// Backing up app data into this computer's folder of the drive.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <system_error>

#include "DriveCore/appbackup/AppBackup.h"
#include "DriveCore/appbackup/ZipArchive.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/engine/DriveStatus.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/space/SpaceCleanError.h"
#include "DriveCore/space/SpaceCleaner.h"
#include "DriveCore/space/SpaceScanner.h"

namespace drive {
namespace {

namespace fs = std::filesystem;

// Copies each app's chosen paths from the home into a private staging folder, packs that into a
// zip on the drive and swaps the zip in for the app's previous archive. The manifest beside the
// archives is read before the first app and written once after the last, so an exception or a
// cancel midway leaves the file without that run's entries. Open apps are reported and not packed.
// The recursive copy asks AppBackup::judge() about each folder entry, while the manifest helpers
// in detail also serve listing and forgetting backups.
constexpr const char* kManifest = "manifest.json";

// Content, mode and change time, as a copy the user would call the same file.
void copyFile(const fs::path& from, const fs::path& to, const FileSystem::Status& status) {
  FileSystem& files = FileSystem::standard();
  files.copyFile(AT_FDCWD, from.string(), AT_FDCWD, to.string(), status.permissions);
  files.changeMode(AT_FDCWD, to.string(), status.permissions);
  // Set last, because writing the content moves the modification time.
  files.setTimes(AT_FDCWD, to.string(), status.accessed, status.modified);
}

// A path from a candidate stays below the home folder.
bool isSafeRelative(const std::string& path) {
  // An empty path is refused because home joined with it would name the whole home. Components are
  // compared whole, so "a..b" passes while "a/../b" is refused, even though it would stay inside.
  if (path.empty() || path.front() == '/') return false;
  for (const auto& part : fs::path(path))
    if (part == "..") return false;
  return true;
}

// Removes the staging folder's private parent.
void removeStaging(const fs::path& staging) {
  // The path must be a direct child of a folder from makeTemporaryFolder(), since its parent is
  // what gets deleted.
  try {
    FileSystem::standard().removeAll(AT_FDCWD, staging.parent_path().string());
  } catch (const DriveError&) {
    // Failures only leave litter in the cache.
  }
}

// A link is seen as itself and not followed, so one whose target is gone still counts as
// something.
bool anythingAt(const fs::path& path) {
  return FileSystem::standard().statusOrNone(AT_FDCWD, path.string()).has_value();
}

// FAT file systems do not allow a colon in a file name, so a time such as 10:20:30 becomes
// 10-20-30.
std::string stampText(BackupDate at) {
  std::string text = isoDate(at);
  for (char& c : text)
    if (c == ':') c = '-';
  return text;
}

}  // namespace

namespace detail {

// An empty result has two meanings, told apart by the flag: no manifest yet leaves it false, while
// a failed read or text that does not decode sets it. backUp() needs the difference, as it starts
// afresh in the first case and first moves the file away in the second.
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

// The folder must exist already: backUp() makes it beforehand, and forget() has just read a
// manifest from it.
void writeManifest(const fs::path& folder, const AppBackupManifest& manifest) {
  FileSystem& files = FileSystem::standard();
  UniqueFd dir = files.openDirectory(AT_FDCWD, folder.string(), FileSystem::Resolve::plain);
  files.writeAtomically(dir.get(), dir.get(), kManifest, bytesOf(toJson(manifest) + "\n"), 0644);
}

fs::path makeTemporaryFolder(const fs::path& parent, const std::string& prefix) {
  FileSystem::standard().makeDirectories(AT_FDCWD, parent.string(), 0777,
                                         FileSystem::Resolve::plain);
  // mkdtemp() overwrites the six X characters in place, so the pattern has to be a writable
  // string, and afterwards it holds the real path. The new folder is open to its owner only, and
  // the caller has to remove it.
  std::string pattern = (parent / (prefix + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data()))
    throw std::system_error(errno, std::generic_category(),
                            "cannot make a folder in " + parent.string());
  return pattern;
}

}  // namespace detail

namespace {

// The starting path is copied without being judged; only entries found inside folders are.
// Anything but a file, folder or link, such as a socket, is left out.
void copyJudged(const fs::path& from, const fs::path& to, AppBackup::Within within) {
  FileSystem& files = FileSystem::standard();
  const auto status = files.statusOrNone(AT_FDCWD, from.string());
  if (!status) return;  // gone since it was listed
  if (status->kind == FileSystem::Kind::file) {
    copyFile(from, to, *status);
  } else if (status->kind == FileSystem::Kind::directory) {
    files.makeDirectories(AT_FDCWD, to.string(), 0777, FileSystem::Resolve::plain);
    const std::vector<std::string> listed =
        files.list(files.openDirectory(AT_FDCWD, from.string(), FileSystem::Resolve::plain).get());
    // judge() gets the names of all siblings, so an entry can be decided by what lies beside it.
    const std::set<std::string> names(listed.begin(), listed.end());
    const std::string folderName = from.filename().string();
    for (const std::string& name : listed) {
      const auto entry = files.statusOrNone(AT_FDCWD, (from / name).string());
      if (!entry) continue;
      const auto verdict = AppBackup::judge(folderName, names, within, name,
                                            entry->kind == FileSystem::Kind::directory);
      if (verdict.kind == AppBackup::Verdict::Kind::keep)
        copyJudged(from / name, to / name, verdict.inner);
    }
  } else if (status->kind == FileSystem::Kind::link) {
    const std::string target = files.readSymbolicLink(AT_FDCWD, from.string());
    // An absolute link names something of this computer only.
    if (!target.empty() && target.front() != '/')
      files.makeSymbolicLink(target, AT_FDCWD, to.string());
  }
}

}  // namespace

// startOf() gives the state for the top level only; deeper levels take theirs from the verdict on
// the folder above.
void AppBackup::copyData(const fs::path& from, const fs::path& to) {
  copyJudged(from, to, startOf(from));
}

// Missing and unreadable manifests look the same here, as no flag is passed.
std::optional<AppBackupManifest> AppBackup::manifestHere() const {
  return detail::readManifest(macFolder(options_.macName));
}

AppBackup::BackUpResult AppBackup::backUp(const std::vector<AppDataCandidate>& apps,
                                          const CancellationToken& cancel) const {
  FileSystem& files = FileSystem::standard();
  // The final link is followed, so the drive may be given as a link to its folder. Without this
  // check, the folder creation below could build the path on the local disk while the drive is
  // away.
  const auto driveStatus =
      files.statusOrNone(AT_FDCWD, options_.drive.string(), FileSystem::FinalLink::followed);
  if (!driveStatus || driveStatus->kind != FileSystem::Kind::directory)
    throw SpaceCleanError("The drive is not in the file manager");
  const fs::path mac = macFolder(options_.macName);
  files.makeDirectories(AT_FDCWD, mac.string(), 0777, FileSystem::Resolve::plain);

  bool unreadable = false;
  std::optional<AppBackupManifest> read = detail::readManifest(mac, &unreadable);
  if (unreadable) {
    // Kept beside, so the entries it may still hold are not lost by the rewrite at the end.
    files.rename(AT_FDCWD, (mac / kManifest).string(), AT_FDCWD,
                 (mac / ("manifest.unreadable-" + stampText(options_.now()) + ".json")).string());
  }
  // Starting from the old entries keeps the apps that are not part of this run listed.
  AppBackupManifest manifest =
      read.value_or(AppBackupManifest{options_.macName, options_.now(), {}});

  BackUpResult result;
  for (const AppDataCandidate& app : apps) {
    cancel.check();
    // The identifier becomes a folder name below the temporary folder, so it must not contain a
    // path of its own.
    if (!detail::isOneComponent(app.bundleID))
      throw SpaceCleanError(app.name + " has a name that cannot be backed up");
    const std::string archive = fileName(app.bundleID) + ".zip";
    const fs::path final = mac / archive;
    const fs::path aside = mac / ("." + archive + ".old");
    // A run stopped between setting the old archive aside and moving the new one in.
    if (anythingAt(aside)) {
      // With no archive under the final name, the old one goes back. If both exist, the new one
      // did arrive and only the removal was left to do.
      if (!anythingAt(final))
        files.rename(AT_FDCWD, aside.string(), AT_FDCWD, final.string());
      else
        SpaceCleaner::removeForGood(aside.string(), options_.drive.string());
    }
    // Checked after the recovery above, so even an open app gets its set-aside archive back. Its
    // manifest entry stays as it was.
    if (options_.isRunning(app.bundleID)) {
      result.open.push_back(app.bundleID);
      continue;
    }
    const fs::path staging =
        detail::makeTemporaryFolder(options_.temporary, "appbackup-") / app.bundleID;
    try {
      files.makeDirectory(AT_FDCWD, staging.string(), 0777);
      for (const std::string& path : app.paths) {
        if (!isSafeRelative(path)) continue;
        // The layout below the home is kept: ".config/foo" lands in staging/.config/foo, and
        // putBack() later matches those same relative paths against its roots.
        const fs::path destination = staging / path;
        files.makeDirectories(AT_FDCWD, destination.parent_path().string(), 0777,
                              FileSystem::Resolve::plain);
        copyData(options_.home / path, destination);
      }
      // Packing under another name in the same folder means a half-written zip never bears the
      // final name, and the move into place stays a plain rename. A leftover from a failed run is
      // removed by the next one.
      const fs::path partial = mac / ("." + archive + ".partial");
      try {
        files.removeIfExists(AT_FDCWD, partial.string());
      } catch (const DriveError&) {
        // The packing below writes the file over, or fails itself.
      }
      packZip(staging, partial, cancel);

      // The old archive is set aside until the new one is in its place, so a failed move
      // leaves the app with its old archive rather than none.
      const bool hadOld = anythingAt(final);
      if (hadOld) files.rename(AT_FDCWD, final.string(), AT_FDCWD, aside.string());
      try {
        files.rename(AT_FDCWD, partial.string(), AT_FDCWD, final.string());
      } catch (...) {
        // A failure to put the old archive back is swallowed, so the caller sees the error of the
        // move itself.
        try {
          if (hadOld) files.rename(AT_FDCWD, aside.string(), AT_FDCWD, final.string());
        } catch (const DriveError&) {
          // Still aside: the next run puts it back before anything else.
        }
        throw;
      }
      if (hadOld) SpaceCleaner::removeForGood(aside.string(), options_.drive.string());

      // The old entry goes first, so each app is listed once. The size is that of the staged
      // files, not of the zip, and must be measured before staging is removed.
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
  // Renewed entries were appended at the end, so the order has to be restored before writing.
  detail::sortByName(manifest.apps);
  // backups() sorts computers by this time, newest first.
  manifest.at = options_.now();
  manifest.mac = options_.macName;
  detail::writeManifest(mac, manifest);
  result.manifest = std::move(manifest);
  return result;
}

}  // namespace drive
