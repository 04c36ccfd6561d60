/*
 * Reduces the account, the drive's status and its configuration to one set of byte figures, from
 * which the text functions build their wording. Own storage takes its quota from the
 * configuration; otherwise the quota comes from the account, whose usage count can also raise the
 * used figure. The figures are unsigned, so each subtraction is guarded against wrapping.
 */
#include "Brevanto/account/StorageSummary.h"

#include <algorithm>
#include <variant>

#include "Brevanto/manager/AppHelpers.h"
#include "DriveCore/config/DriveConfig.h"
#include "DriveCore/engine/DriveStatus.h"
#include "DriveCore/move/DriveMove.h"

namespace brevanto {

namespace {

constexpr std::uint64_t kNoDriveQuota = 1'099'511'627'776;  // 1 TiB

bool isOwn(const std::optional<drive::Account>& account) {
  return account && account->isOwnStorage();
}

}  // namespace

StorageFigures StorageFigures::of(const std::optional<drive::Account>& account,
                                  const drive::DriveStatus& status,
                                  const drive::DriveConfig* config) {
  StorageFigures figures;
  figures.used = status.usedBytes;
  if (isOwn(account)) {
    // At least 1, so a configured quota of zero does not become a zero figure.
    figures.quota = config ? std::max<std::uint64_t>(config->quotaBytes, 1) : kNoDriveQuota;
  } else {
    const std::int64_t quota = account ? account->quotaBytes : 0;
    // Missing, zero and negative account quotas all become 1.
    figures.quota = quota >= 2 ? static_cast<std::uint64_t>(quota) : 1;
    // The larger count wins. A negative account count is raised to 0 before the cast, which would
    // otherwise turn it into a huge number.
    if (account && account->usedBytes)
      figures.used = std::max<std::uint64_t>(
          figures.used, static_cast<std::uint64_t>(std::max<std::int64_t>(*account->usedBytes, 0)));
  }
  figures.trash = status.trashBytes.value_or(0);
  // With 70 used, 20 of it trash, and a quota of 100, this gives 50 of files and 30 available; 120
  // used leaves 0 available.
  figures.files = figures.used > figures.trash ? figures.used - figures.trash : 0;
  figures.available = figures.used < figures.quota ? figures.quota - figures.used : 0;
  return figures;
}

std::string usageSuffix(const std::optional<drive::Account>& account, bool driveInBucket,
                        const StorageFigures& figures) {
  if (isOwn(account)) return driveInBucket ? " in your bucket" : " in the drive";
  return " of " + byteCountText(figures.quota) + " used";
}

std::string usageBarLabel(const StorageFigures& figures) {
  return byteCountText(figures.files) + " of files, " + byteCountText(figures.trash) +
         " in Recently Deleted, " + byteCountText(figures.available) + " available";
}

StorageLegend storageLegend(const std::optional<drive::Account>& account,
                            const drive::DriveConfig* config, const StorageFigures& figures) {
  StorageLegend legend;
  // Own storage without a configuration, or with a backend other than S3, falls through to the two
  // size entries.
  if (isOwn(account) && config) {
    if (const auto* bucket = std::get_if<drive::S3Config>(&config->backend)) {
      legend.bucket = bucket->bucket;
      legend.provider = "on " + drive::DriveMove::provider(bucket->endpoint);
      return legend;
    }
  }
  legend.filesEntry = "Files, " + byteCountText(figures.files);
  legend.trashEntry = "Recently Deleted, " + byteCountText(figures.trash);
  return legend;
}

std::string recentlyDeletedNote(const StorageFigures& figures) {
  return "  " + byteCountText(figures.trash) + ", still counted for 30 days";
}

}  // namespace brevanto
