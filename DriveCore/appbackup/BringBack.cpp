// Bringing an offloaded app back: unpack its archive next to it, check that all of it came
// back, swap it with the stand-in, and remove the archive from the drive.
#include <fcntl.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "DriveCore/appbackup/OffloadAdmin.h"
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

// Reports the bytes unpacked so far every half second, from a thread of its own, until it goes.
class UnpackProgress {
 public:
  UnpackProgress(std::string folder, std::function<void(std::uint64_t)> report)
      : folder_(std::move(folder)), report_(std::move(report)) {
    if (!report_) return;
    thread_ = std::thread([this] {
      std::unique_lock<std::mutex> held(lock_);
      do {
        held.unlock();
        report_(SpaceScanner::measure(folder_).bytes);
        held.lock();
      } while (!wake_.wait_for(held, std::chrono::milliseconds(500), [this] { return stopping_; }));
    });
  }
  ~UnpackProgress() { stop(); }
  void stop() {
    {
      std::lock_guard<std::mutex> held(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  const std::string folder_;
  const std::function<void(std::uint64_t)> report_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by lock_
  std::thread thread_;
};

bool insideFolder(const std::filesystem::path& item, const std::filesystem::path& folder) {
  return item.parent_path() == folder && !item.filename().empty();
}

}  // namespace

OffloadedApp AppOffloader::bringBack(const std::string& app, const std::function<void(std::uint64_t)>& progress,
                                     const CancellationToken& cancel) const {
  const std::string place = detail::standardized(app);
  const auto found = findStandIn(place);
  // The record is read from the stand-in: it must name the place it stands at, or the app
  // would be put (and a password asked) somewhere else.
  if (!found || found->record.path != place)
    throw SpaceCleanError(detail::lastComponent(place) + " is not an app this computer offloaded");
  const OffloadedApp& r = found->record;

  // The record is outside input: only an archive straight inside the drive's apps folder, once
  // links and ".." are resolved, is read and later removed.
  std::error_code failed;
  const auto apps = std::filesystem::weakly_canonical(std::filesystem::path(options_.drive) / options_.folderName, failed);
  const auto archive = std::filesystem::weakly_canonical(r.archive, failed);
  if (failed || r.archive.empty() || r.archive[0] != '/' || !insideFolder(archive, apps))
    throw SpaceCleanError(r.name + "’s copy is not in the drive");
  const auto archiveStatus = FileSystem::standard().statusOrNone(AT_FDCWD, archive.string(),
                                                                 FileSystem::FinalLink::followed);
  if (!archiveStatus || archiveStatus->kind != FileSystem::Kind::file)
    throw SpaceCleanError(r.name + " is no longer in the drive");
  if (const auto free = options_.freeOnMac ? options_.freeOnMac() : std::nullopt; free && *free < r.bytes + 1'000'000'000)
    throw SpaceCleanError(r.name + " needs " + byteCountText(r.bytes + 1'000'000'000) +
                          " free on this computer to come back, and there is " + byteCountText(*free) + ".");

  const std::string appsFolder = detail::standardized(options_.applications);
  const std::string folderName = detail::lastComponent(r.path);
  const bool direct = !r.ownedBySystem && detail::mayChange(appsFolder, found->at);
  // Unpacked beside the stand-in when this process may write there (one rename puts it in
  // place); otherwise inside the stand-in, which is ours, where the helper takes it from.
  std::string temporary;
  if (direct) {
    temporary = detail::makeTemporaryFolder(appsFolder + "/." + folderName + ".back-XXXXXX");
  } else {
    temporary = found->at + "/" + kAdminBackFolder;
    detail::removeQuietly(temporary);
    FileSystem::standard().makeDirectory(AT_FDCWD, temporary, 0700);
  }
  struct Cleanup {
    std::string path;
    ~Cleanup() {
      if (!path.empty()) detail::removeQuietly(path);
    }
  } cleanup{temporary};
  UnpackProgress reporter(temporary, progress);

  unpackZip(archive, temporary, cancel);
  const std::string unpacked = temporary + "/" + folderName;
  const SpaceCleaner::Census census = SpaceCleaner::census(unpacked);
  if (census.files != r.files || census.bytes != r.bytes)
    throw SpaceCleanError(r.name + " did not come back whole (" + std::to_string(census.files) + " of " +
                          std::to_string(r.files) + " files). It is still in the drive.");
  cancel.check();
  const auto again = findStandIn(place);
  if (!again || !(again->record == r) || again->at != found->at) throw SpaceCleanError("Something else is now at " + r.path);

  FileSystem& fs = FileSystem::standard();
  const std::string aside = appsFolder + "/." + folderName + ".standin-" + newUUIDString().substr(0, 8);
  if (direct) {
    fs.rename(AT_FDCWD, found->at, AT_FDCWD, aside, FileSystem::Replace::no);
    // What was moved aside must still be that stand-in: a copy put there since the check
    // above goes back and stays.
    if (const auto moved = standIn(aside); !moved || !(*moved == r)) {
      fs.rename(AT_FDCWD, aside, AT_FDCWD, found->at, FileSystem::Replace::no);
      throw SpaceCleanError("Something else is now at " + r.path);
    }
    try {
      fs.rename(AT_FDCWD, unpacked, AT_FDCWD, r.path, FileSystem::Replace::no);
    } catch (const std::exception& error) {
      detail::removeQuietly(aside);
      try {
        writeStandIn(r, found->at, std::nullopt);
      } catch (const std::exception&) {
        // The archive stays in the drive and the hidden-stand-in rule no longer applies: the
        // apps section still lists nothing to bring back, but nothing of the app is lost.
      }
      throw SpaceCleanError("Could not put " + r.name + " back: " + detail::errorText(error) + ". It is still in the drive.");
    }
    detail::removeQuietly(aside);
  } else {
    if (!options_.asAdmin) throw SpaceCleanError(folderName + " needs your computer's password to be moved");
    // Once the helper has swapped them, the unpacking folder's path lies inside the real app.
    reporter.stop();
    const AdminOutcome outcome = options_.asAdmin(
        {options_.adminHelper, r.ownedBySystem ? kAdminBringBackSystem : kAdminBringBack, r.path});
    const std::string text = outcome.errorText.empty() ? "status " + std::to_string(outcome.status) : outcome.errorText;
    // 13: the app is in place and only what the helper set aside stayed; every other failure
    // left the stand-in where it was.
    if (outcome.status != 0 && outcome.status != 13)
      throw SpaceCleanError("Could not put " + r.name + " back: " + text + ". It is still in the drive.");
    // The unpacking folder's path now lies inside the real app.
    cleanup.path.clear();
  }
  reporter.stop();
  if (progress) progress(census.bytes);
  SpaceCleaner::removeForGood(archive.string(), options_.drive);
  return r;
}

}  // namespace drive
