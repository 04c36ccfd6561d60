// The figures of the account pane's storage card and the texts made of them: how much the
// drive holds, how much lies in Recently Deleted, the limit and what is left. Recomputed from
// the account and the drive's report on every redraw; pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "DriveCore/account/Account.h"

namespace drive {
struct DriveStatus;
struct DriveConfig;
}  // namespace drive

namespace brevanto {

struct StorageFigures {
  std::uint64_t quota = 1;  // never 0, so the bar's fractions are defined
  std::uint64_t used = 0;
  std::uint64_t trash = 0;
  std::uint64_t files = 0;
  std::uint64_t available = 0;

  // Own storage: the account's storage is "own"; the limit is the drive configuration's.
  // Otherwise the account's limit and the larger of the account's and the drive's use.
  static StorageFigures of(const std::optional<drive::Account>& account,
                           const drive::DriveStatus& status, const drive::DriveConfig* config);

  double filesFraction() const { return static_cast<double>(files) / static_cast<double>(quota); }
  double trashFraction() const { return static_cast<double>(trash) / static_cast<double>(quota); }
  bool showsTrashRow() const { return trash > 0; }
  friend bool operator==(const StorageFigures&, const StorageFigures&) = default;
};

// What follows the used figure on the usage line: " in your bucket", " in the drive", or
// " of <quota> used".
std::string usageSuffix(const std::optional<drive::Account>& account, bool driveInBucket,
                        const StorageFigures& figures);
// "<files> of files, <trash> in Recently Deleted, <available> available".
std::string usageBarLabel(const StorageFigures& figures);

// The legend: a bucket's name and provider for own storage in a bucket; otherwise the two
// dot entries.
struct StorageLegend {
  std::optional<std::string> bucket;
  std::optional<std::string> provider;  // "on <provider>"
  std::optional<std::string> filesEntry;
  std::optional<std::string> trashEntry;
};
StorageLegend storageLegend(const std::optional<drive::Account>& account,
                            const drive::DriveConfig* config, const StorageFigures& figures);

// "Recently Deleted" is followed by this on its row: "  <trash>, still counted for 30 days".
std::string recentlyDeletedNote(const StorageFigures& figures);

}  // namespace brevanto
