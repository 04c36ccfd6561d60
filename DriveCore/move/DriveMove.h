// The steps with which the app moves a drive from one object store to another while the
// drive stays in use: the store of either side with the right bucket keys, copy rounds that
// keep the move's record, the check for another drive in the destination, removing the old
// copies after the switch, and the texts of the time left and the provider. No state between
// calls; the record and the keychain slots carry the move. Blocking; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "DriveCore/config/DriveConfig.h"
#include "DriveCore/config/DriveSecrets.h"
#include "DriveCore/move/DriveMoveRecord.h"
#include "DriveCore/move/StoreMove.h"
#include "DriveCore/platform/SecretStore.h"

namespace drive {

class BlobStore;

class DriveMove {
 public:
  static constexpr const char* nextSlot = DriveSecrets::nextSlot;
  static constexpr const char* oldSlot = DriveSecrets::oldSlot;

  // Bytes done and bytes in all; from several threads at once.
  using CopyProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;
  // Old copies removed and to remove in all.
  using RemoveProgress = std::function<void(std::int64_t removed, std::int64_t count)>;

  // The store of a backend as DriveConfig::makeStore builds it, with a bucket's keys read from
  // `slot` ("" for the current keys). Missing keys throw DriveError(kEAUTH).
  static std::shared_ptr<BlobStore> store(const DriveConfig::Backend& backend,
                                          const std::string& slot, const std::string& driveID,
                                          const std::filesystem::path& stateDir,
                                          std::shared_ptr<const SecretStore> secrets);

  // Whether a round's plan left so little (64 objects, or 64 MiB) that the drive may switch.
  static bool readyToSwitch(const StoreMove::Plan& plan);

  // One round: plans (others allowed), sets the record's totals, copies what is missing and
  // reports progress continuing from the bytes already there. On success the record is
  // complete and its problem cleared; a failure is thrown with the record's totals kept.
  // The record is changed only before and after the copy, never from its threads. The plan
  // is kept in `folder` (DriveMoveRecord::workFolder), as StoreMove::plan says.
  static StoreMove::Plan copyRound(DriveMoveRecord& record, BlobStore& from, BlobStore& to,
                                   const std::string& driveID, int parallel,
                                   const StoreMove::Write& write, const CopyProgress& progress,
                                   const std::filesystem::path& folder = {});

  // Removes the drive's objects from the store the drive left, chunks first and the head
  // last, `batch` (>= 1) keys per deleteMany. Only objects the keeping store lists with the
  // same key and size are removed, whatever `checkedAtSwitch` says: a check at the switch
  // compares a sample, not every object. The two listings are matched in a scratch file in
  // `folder`. Returns the number removed.
  static std::int64_t removeOld(BlobStore& from, BlobStore& keeping, bool checkedAtSwitch,
                                int batch, const RemoveProgress& progress,
                                const std::filesystem::path& folder = {});

  // Whether the destination holds another drive: its drive objects without a marker, or a
  // marker that names another drive. This drive's own unfinished move is no obstacle. Looks
  // only as far as it needs: the marker and the head by their keys, then the first pages of
  // the chunks' listing; a listing whose first pages hold no chunk and that goes on fails
  // with BlobError::invalidResponse rather than walk on.
  static bool holdsAnotherDrive(BlobStore& store, const std::string& driveID);

  // The seconds the copy still needs at this run's rate; none until 3 s of it are measured.
  static std::optional<double> secondsLeft(std::uint64_t doneBytes, std::uint64_t totalBytes,
                                           std::uint64_t copiedThisRun, double elapsed);
  // "Less than a minute left", "About N minutes left", ... ; none for none.
  static std::optional<std::string> timeLeftText(std::optional<double> seconds);
  // The provider's name for a bucket's endpoint, else its host in lower case.
  static std::string provider(const std::string& endpoint);
};

}  // namespace drive
