// Offloading one app: pack it into the drive, wait until the drive has stored the archive,
// test it, and only then put a stand-in in the app's place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "DriveCore/appbackup/OffloadAdmin.h"
#include "DriveCore/space/DesktopEntries.h"
#include "DriveCore/appbackup/OffloadShared.h"
#include "DriveCore/appbackup/Offloader.h"
#include "DriveCore/appbackup/ZipArchive.h"
#include "DriveCore/common/ByteCount.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Uuid.h"
#include "DriveCore/platform/CancellationToken.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/space/SpaceCleaner.h"
#include "DriveCore/space/SpaceScanner.h"

namespace drive {
namespace {

std::string sizeText(std::uint64_t bytes) { return byteCountText(bytes); }

// Whether anything is at the path, a link counted as itself.
bool entryAt(const std::string& path) {
  // The entry itself is asked about, so a link whose target is gone still counts as present; a
  // name taken by such a link is not free either.
  return FileSystem::standard().statusOrNone(AT_FDCWD, path).has_value();
}

// Whether what the menu entry starts is still there: the app was not touched by a removal
// that failed at once.
bool stillWhole(const std::string& app, const AppEntry* entry) {
  // Without a menu entry, or with one that lists no programs, only the app's folder itself is
  // looked at.
  if (entry)
    for (const std::string& program : entry->programs)
      if (!entryAt(program)) return false;
  return entryAt(app);
}

// The app is looked at after the failure, and what is found picks the sentence: untouched, or
// partly gone and to be brought back from the archive. Call it only once the archive is stored and
// tested, since the second sentence promises a whole copy.
[[noreturn]] void removalFailed(const std::string& name, const std::string& app, const AppEntry* entry, const std::string& text) {
  if (stillWhole(app, entry)) throw SpaceCleanError(name + " was not removed: " + text);
  throw SpaceCleanError(name + " was only partly removed: " + text +
                        ". It is whole in the drive; bring it back from Free Up Space › Apps.");
}

[[noreturn]] void standInNotInPlace(const std::string& name, const std::string& archive, const std::string& text) {
  throw SpaceCleanError(name + " is in the drive as " + archive + ", but its stand-in could not take its place: " +
                        text + ". Bring it back from Free Up Space › Apps.");
}

}  // namespace

// The order is what protects the app: refusals come first, then packing, the wait for storage, the
// test and a second count, and the app's folder is not touched before all of them pass. A failure
// up to there leaves the app in place; a later one throws a sentence that says what state the app
// is in.
OffloadedApp AppOffloader::offload(const std::string& app, const std::function<void(const std::string&)>& progress,
                                   const CancellationToken& cancel) const {
  const std::string place = detail::standardized(app);
  if (auto refused = refusal(place)) throw SpaceCleanError(*refused);
  const std::string apps = detail::standardized(options_.applications);
  const auto entries = appEntries(options_.entryFolders, {apps});
  const AppEntry* entry = entryFor(entries, place);
  // The name is for messages and the record; paths are built from folderName, because a menu
  // entry's name need not match the folder.
  const std::string name = entry ? entry->name : detail::lastComponent(place);
  const std::string folderName = detail::lastComponent(place);
  // Neither the packing nor the helper's way back takes deeper trees: refused before anything
  // is packed, whoever owns the app.
  constexpr int deepest = std::min(kZipDeepest, kAdminDeepest);
  if (detail::nestedDeeperThan(place, deepest))
    throw SpaceCleanError(name + " has folders nested more than " + std::to_string(deepest) +
                          " deep. The app was left alone.");
  FileSystem& files = FileSystem::standard();
  // The final link is followed, so a drive path that is a link to a folder is accepted.
  const auto driveStatus =
      files.statusOrNone(AT_FDCWD, options_.drive, FileSystem::FinalLink::followed);
  if (!driveStatus || driveStatus->kind != FileSystem::Kind::directory)
    throw SpaceCleanError("The drive is not in the file manager");

  // The owner is read while the app still stands here; it later decides between the direct swap
  // and the helper, and is kept in the record.
  const FileSystem::Status appStatus = files.status(AT_FDCWD, place);
  // This count and the change time below are the baseline for the comparison after the upload, so
  // they must be taken before packing starts.
  const SpaceCleaner::Census before = SpaceCleaner::census(place);
  const auto changedBefore = SpaceScanner::measure(place).changed;

  // The archive is assumed to need the app's full unpacked size, plus a reserve: an app of
  // 2,000,000,000 bytes needs 2,500,000,000 free. When the free space is unknown the check is
  // skipped.
  if (const auto free = options_.freeOnMac ? options_.freeOnMac() : std::nullopt;
      free && *free < before.bytes + 500'000'000)
    throw SpaceCleanError("Packing " + name + " needs " + sizeText(before.bytes + 500'000'000) +
                          " free on this computer, and there is " + sizeText(*free) +
                          ". Free some space first, then try again.");
  // No reserve is added here: room exactly equal to the app's size passes, and an unknown amount
  // skips the check.
  if (const auto room = options_.roomLeft ? options_.roomLeft() : std::nullopt; room && *room < before.bytes)
    throw SpaceCleanError(name + " is " + sizeText(before.bytes) + ", and your drive has " + sizeText(*room) + " left.");
  const std::optional<Bytes> icon = options_.badgeIcon ? options_.badgeIcon(place) : std::nullopt;

  FileSystem& fs = FileSystem::standard();
  const std::string folder = options_.drive + "/" + options_.folderName;
  fs.makeDirectories(AT_FDCWD, folder, 0755, FileSystem::Resolve::plain);
  std::string base = folderName;
  // Earlier archives are kept: with "Foo.app.zip" present the next base is "Foo 2", then "Foo 3".
  for (int n = 2; entryAt(folder + "/" + base + ".app.zip"); ++n)
    base = folderName + " " + std::to_string(n);
  const std::string final = folder + "/" + base + ".app.zip";
  const std::string partial = folder + "/." + base + ".app.zip.partial";
  // A partial file already under this name is removed first, so the packing starts on a free name.
  if (entryAt(partial)) SpaceCleaner::removeForGood(partial, options_.drive);

  if (progress) progress("Packing");
  packZip(place, partial, cancel);
  // The final name appears only once packing has finished. Replace::no makes the step fail rather
  // than overwrite an archive that took the name since the search above.
  fs.rename(AT_FDCWD, partial, AT_FDCWD, final, FileSystem::Replace::no);
  if (progress) progress("Uploading");
  // Seconds to whole milliseconds: 2 gives 2000, waited out below as 40 slices of 50.
  const auto poll = std::chrono::milliseconds(static_cast<long long>(options_.pollInterval * 1000));
  while (!(options_.isStored && options_.isStored(final))) {
    cancel.check();
    // The token is the caller's to cancel; waiting on it in slices keeps it read-only here.
    for (auto waited = std::chrono::milliseconds(0); waited < poll; waited += std::chrono::milliseconds(50)) {
      // The last slice is shortened to what remains: a poll of 120 ms sleeps 50, 50 and 20. A
      // cancel is therefore noticed after about 50 ms instead of a full poll.
      std::this_thread::sleep_for(std::min(std::chrono::milliseconds(50), poll - waited));
      cancel.check();
    }
    // Without this look, an archive deleted during the upload would keep the loop waiting for a
    // file that can no longer become stored.
    if (!entryAt(final))
      throw SpaceCleanError(name + " disappeared from the drive. The app was left alone.");
  }
  if (progress) progress("Checking");
  try {
    testZip(final, cancel);
  } catch (const std::exception&) {
    throw SpaceCleanError("The packed copy of " + name + " did not test whole. The app was left alone.");
  }
  // The upload can take long, so the app is counted again; a differing file count, byte count or
  // change time means the archive may no longer match what would be removed.
  const SpaceCleaner::Census after = SpaceCleaner::census(place);
  if (after.files != before.files || after.bytes != before.bytes || SpaceScanner::measure(place).changed != changedBefore)
    throw SpaceCleanError(name + " changed while it was being packed. The app was left alone; the copy stays in the drive.");
  // Asked last, right before the swap, because the app may have been started at any time during
  // the upload.
  if (options_.isRunning && options_.isRunning(place))
    throw SpaceCleanError(name + " was opened while it was being packed. It was left alone.");

  OffloadedApp record;
  record.path = place;
  record.name = name;
  if (entry) record.bundleID = entry->id;
  record.archive = final;
  record.bytes = before.bytes;
  record.files = before.files;
  // The trip through time_t drops the fraction of a second.
  record.offloadedAt = std::chrono::system_clock::from_time_t(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
  record.ownedBySystem = appStatus.owner == 0;

  // The hidden name lies in the same folder as the app, so the later rename stays within one
  // directory; the random part keeps it apart from earlier leftovers.
  const std::string hidden = apps + "/." + folderName + ".standin-" + newUUIDString().substr(0, 8);
  // Both conditions are needed: a root-owned app goes through the helper even when this process
  // could write to the folder.
  if (appStatus.owner != 0 && detail::mayChange(apps, place)) {
    try {
      writeStandIn(record, hidden, icon);
    } catch (const std::exception& error) {
      detail::removeQuietly(hidden);
      throw SpaceCleanError("Could not make a stand-in for " + name + ": " +
                            detail::errorText(error) + ". The app was left alone.");
    }
    try {
      fs.removeAll(AT_FDCWD, place);
    } catch (const std::exception& error) {
      detail::removeQuietly(hidden);
      removalFailed(name, place, entry, detail::errorText(error));
    }
    try {
      fs.rename(AT_FDCWD, hidden, AT_FDCWD, place, FileSystem::Replace::no);
    } catch (const std::exception& error) {
      standInNotInPlace(name, final, detail::errorText(error));
    }
  } else {
    // /opt is root's: the stand-in is first made in the cache, which shows it can be; then one
    // password prompt has the helper swap the app for an empty folder of ours, and the
    // stand-in is written into it.
    const std::string temporary = detail::makeTemporaryFolder(options_.temporary + "/com.orvane.drive/standin-XXXXXX");
    // Removes the trial folder on every way out of this branch, thrown errors included.
    struct Cleanup {
      std::string path;
      ~Cleanup() { detail::removeQuietly(path); }
    } cleanup{temporary};
    try {
      writeStandIn(record, temporary + "/" + folderName, icon);
    } catch (const std::exception& error) {
      throw SpaceCleanError("Could not make a stand-in for " + name + ": " +
                            detail::errorText(error) + ". The app was left alone.");
    }
    if (!options_.asAdmin)
      throw SpaceCleanError(name + " was not removed: " + folderName + " needs your computer's password to be moved");
    AdminOutcome outcome;
    try {
      outcome = options_.asAdmin({options_.adminHelper, kAdminOffload, place});
    } catch (const SpaceCleanError& error) {
      // The runner throws when the rights were not given or the command could not start, so the
      // swap has not begun.
      throw SpaceCleanError(name + " was not removed: " + error.description());
    }
    // A helper that printed nothing still gives a readable reason, such as "status 5".
    const std::string text = outcome.errorText.empty() ? "status " + std::to_string(outcome.status) : outcome.errorText;
    switch (outcome.status) {
      case 0: break;
      case 10:
        throw SpaceCleanError("Could not make a stand-in for " + name + ": " + text +
                              ". The app was left alone.");
      case 13:
        break;  // the place is ready; what is left of the app is said below
      default: removalFailed(name, place, entry, text);
    }
    try {
      // Written again from the record, this time into the app's place, rather than moved from the
      // trial folder.
      writeStandIn(record, place, icon);
    } catch (const std::exception& error) {
      standInNotInPlace(name, final, detail::errorText(error));
    }
    if (outcome.status == 13)
      throw SpaceCleanError(name + " was only partly removed: " + text +
                            ". It is whole in the drive; bring it back from Free Up Space › Apps.");
  }
  if (icon && options_.setIcon) options_.setIcon(*icon, place);
  return record;
}

}  // namespace drive
