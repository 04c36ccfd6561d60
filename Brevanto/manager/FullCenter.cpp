/*
 * Turns drive status into notices and a menu icon flag. Until watch has been called, update does
 * nothing; after that it runs the sign-in step before the fullness step, whose icon refresh reads
 * the flag the first one set. The told flags outlive a single update and keep a notice from
 * repeating while its condition lasts. Effects outside the class go through links_, where a
 * missing callback or notifier is skipped.
 */
#include "Brevanto/manager/FullCenter.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/manager/Notifier.h"
#include "DriveCore/common/Errors.h"

namespace brevanto {

namespace {

constexpr std::uint64_t kLeastMargin = 16777216;  // 16 MiB

bool onAccountStorage(const std::optional<drive::DriveConfig>& config) {
  return config && std::holds_alternative<drive::AccountStorageConfig>(config->backend);
}

bool isSpaceCode(int code) { return code == ENOSPC || code == EDQUOT; }

}  // namespace

FullCenter::FullCenter(Links links) : links_(std::move(links)) {
  // signedOutStep calls the clock without a null check, so one has to be set here.
  if (!links_.clock) links_.clock = drive::Clock::system();
}

// True for the first call alone, which lets a caller start its watching once.
bool FullCenter::watch() {
  if (watching_) return false;
  watching_ = true;
  return true;
}

void FullCenter::update(const std::optional<drive::DriveConfig>& config,
                        const drive::DriveStatus& status,
                        const std::optional<drive::Account>& account) {
  if (!watching_) return;
  signedOutStep(config, status, account);
  fullnessStep(config, status);
}

std::optional<DriveFull> FullCenter::fullness(const std::optional<drive::DriveConfig>& config,
                                              const drive::DriveStatus& status) {
  if (!onAccountStorage(config)) return std::nullopt;
  const std::uint64_t quota = config->quotaBytes;
  if (quota == 0) return std::nullopt;
  const std::uint64_t used = status.usedBytes;
  // A reported full storage counts at once, whatever the byte counts say.
  if (!status.storageFull.value_or(false)) {
    // One percent of the quota, but at least 16 MiB: a quota of 1000000000 gives 10000000, so the
    // floor applies, while 10000000000 gives 100000000. A quota no larger than the floor always
    // counts as full.
    const std::uint64_t margin = std::max(kLeastMargin, quota / 100);
    // used + margin < quota, without overflow for any used.
    if (used < quota && quota - used > margin) return std::nullopt;
  }
  return DriveFull{used, quota, status.trashBytes.value_or(0),
                   static_cast<std::int64_t>(status.trashItems.value_or(0)), std::nullopt};
}

bool FullCenter::waitsForSignIn(const std::optional<drive::DriveConfig>& config,
                                const drive::DriveStatus& status,
                                const std::optional<drive::Account>& account) {
  return onAccountStorage(config) && (!account || status.signedOut.value_or(false));
}

bool FullCenter::isOutOfSpace(const std::exception& error) {
  if (const auto* driveError = dynamic_cast<const drive::DriveError*>(&error))
    if (isSpaceCode(driveError->code())) return true;
  // Error numbers have meaning only within their category, so a matching number from another one
  // is not taken for lack of space.
  if (const auto* system = dynamic_cast<const std::system_error*>(&error))
    if (system->code().category() == std::generic_category() ||
        system->code().category() == std::system_category())
      if (isSpaceCode(system->code().value())) return true;
  // The underlying error, as std::throw_with_nested carries it.
  try {
    // Returns normally when nothing is nested, and the search ends with false; otherwise each
    // recursion goes one error deeper.
    std::rethrow_if_nested(error);
  } catch (const std::exception& inner) {
    return isOutOfSpace(inner);
  } catch (...) {
    return false;
  }
  return false;
}

// The identifiers must stay equal to those given to tell, or a click on the notice does nothing.
std::optional<FullCenter::Click> FullCenter::clickAction(const std::string& identifier) {
  if (identifier == "drive-full" || identifier == "drive-nearly-full") return Click::showMainWindow;
  if (identifier == "signed-out") return Click::showSignIn;
  return std::nullopt;
}

void FullCenter::signedOutStep(const std::optional<drive::DriveConfig>& config,
                               const drive::DriveStatus& status,
                               const std::optional<drive::Account>& account) {
  const bool waits = waitsForSignIn(config, status, account);
  if (waits != waitsForSignIn_) waitsForSignIn_ = waits;
  if (!waits) {
    // Signing in again rearms the notice for the next sign-out.
    toldSignedOut_ = false;
    return;
  }
  if (account) {
    // Only the engine reports the sign-out: the server tells whether it is real, asked at
    // most once a minute however often the status changes.
    const drive::Clock::TimePoint now = links_.clock->now();
    if (!askedWho_ || now - *askedWho_ > std::chrono::seconds(60)) {
      askedWho_ = now;
      if (links_.refreshAccount) links_.refreshAccount();
    }
    return;
  }
  if (toldSignedOut_) return;
  // Set before the check below, so a sign-out made here stays silent for as long as it lasts.
  toldSignedOut_ = true;
  if (links_.signedOutHere && links_.signedOutHere()) return;
  tell({"signed-out", appDisplayName() + " is signed out",
        "Files you add wait on this computer, and upload when you sign in again."});
}

void FullCenter::fullnessStep(const std::optional<drive::DriveConfig>& config,
                              const drive::DriveStatus& status) {
  const std::optional<DriveFull> now = fullness(config, status);
  if (now != full_) full_ = now;
  // Runs before the early return, so the icon also clears when the drive has no quota or is not on
  // account storage.
  updateMenuIcon();
  if (!onAccountStorage(config) || config->quotaBytes == 0) return;
  const double ratio =
      static_cast<double>(status.usedBytes) / static_cast<double>(config->quotaBytes);
  if (now) {
    if (!toldFull_) {
      // Marking both keeps a drive that drops from full to 95 percent from being announced as
      // nearly full.
      toldFull_ = toldNearly_ = true;
      tell({"drive-full", "Your drive is full", std::nullopt});
    }
    return;
  }
  if (ratio >= 0.9) {
    if (!toldNearly_) {
      toldNearly_ = true;
      tell({"drive-nearly-full", "Your drive is nearly full",
            byteCountText(status.usedBytes) + " of " + byteCountText(config->quotaBytes) +
                " used."});
    }
  } else if (ratio < 0.85) {
    // The gap between 0.85 and 0.9 stops repeats around the threshold: told at 90 percent, a drive
    // that falls to 88 and climbs to 91 stays quiet, but one that fell to 84 is told again.
    toldFull_ = toldNearly_ = false;
  }
  // The full notice rearms sooner, so going from full to 96 percent and back to full tells again,
  // without a second nearly-full notice.
  if (ratio < 0.97) toldFull_ = false;
}

// The told flags are set but not consulted, so each item that failed to copy gets its own notice.
void FullCenter::tellNotCopied(const std::string& name, std::uint64_t size) {
  // The watcher must not add its own full notice on top of this one.
  toldFull_ = toldNearly_ = true;
  std::string body = "\u201c" + name + "\u201d";
  if (size != 0) body += " (" + byteCountText(size) + ")";
  tell({"drive-full", "Your drive is full", body + " was not copied."});
}

void FullCenter::updateMenuIcon() {
  setIconAttention(preview_ || full_ || waitsForSignIn_ || previewSignedOut_);
}

void FullCenter::setPreview(std::optional<DriveFull> preview) {
  preview_ = std::move(preview);
  // The signed-out flags take no part in this refresh.
  setIconAttention(preview_ || full_);
}

void FullCenter::setIconAttention(bool attention) {
  if (!links_.menuIconFull || !links_.setMenuIconFull) return;
  // Sets the icon only on a change, since updates may come often with the same answer.
  if (links_.menuIconFull() != attention) links_.setMenuIconFull(attention);
}

void FullCenter::tell(const Notice& notice) {
  // Callers have already set their told flags, so a notice dropped here is not made up for later.
  if (links_.commandRun || !links_.notifier) return;
  links_.notifier->show(notice);
}

}  // namespace brevanto
