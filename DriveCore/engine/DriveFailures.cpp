// What a failed upload leaves behind: the item's wait before its next attempt, the drive-wide
// marks (offline, storage full, signed out) and the sentence the app shows.
#include <algorithm>
#include <cmath>

#include "DriveCore/common/Errors.h"
#include "DriveCore/engine/DriveImpl.h"
#include "DriveCore/engine/FileState.h"
#include "DriveCore/engine/UploadErrorText.h"
#include "DriveCore/platform/Clock.h"
#include "DriveCore/platform/HttpError.h"
#include "DriveCore/stores/StorageProblemText.h"

namespace drive {

using detail::DriveImpl;

namespace {

bool isHttpStatus(const std::exception& error, int status) {
  auto* blob = dynamic_cast<const BlobError*>(&error);
  return blob && blob->kind() == BlobError::Kind::http && blob->status() == status;
}

}  // namespace

std::string uploadErrorText(const std::exception& error) {
  if (isHttpStatus(error, 507)) return DriveImpl::storageFullMessage;
  if (isHttpStatus(error, 401)) return DriveImpl::signedOutMessage;
  if (auto* driveError = dynamic_cast<const DriveError*>(&error)) return driveError->description();
  // The storage's refusals and the transport's failures in the words of the storage problems,
  // never a raw key, status page or transport code: wrong settings read as such.
  if (dynamic_cast<const BlobError*>(&error) || dynamic_cast<const HttpError*>(&error))
    return storageProblemText(error);
  return error.what();
}

void DriveImpl::uploadFailed(ItemID id, std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    auto* driveError = dynamic_cast<const DriveError*>(&failure);
    if (driveError && driveError->code() == EAGAIN) {
      noteStoppedByChange(id);
      return;
    }
    bool offline = isNetworkDown(failure);
    Held held = hold();
    uploadFailed(held, id, failure, offline);
  } catch (...) {
    Held held = hold();
    uploadFailed(held, id, DriveError(EIO, "upload failed"), false);
  }
}

void DriveImpl::noteStoppedByChange(ItemID id) {
  std::shared_ptr<FileState> state;
  {
    Held held = hold();
    auto found = states_.byItem.find(id);
    if (found != states_.byItem.end()) state = found->second;
  }
  std::optional<std::uint64_t> generation;
  if (state) {
    auto guard = state->hold();
    generation = state->generation;
  }
  Held held = hold();
  uploading_.progress.erase(id);
  if (stopped_ || !generation) return;
  // A change of the file moves its generation. An upload that stops "changed" again with the
  // file as it was when the last one stopped waits for no change: planned again at once, it
  // would go round for ever and keep the slots from every other file.
  auto [entry, first] = uploading_.stoppedUnchanged.try_emplace(id, *generation);
  if (first || entry->second != *generation) {
    entry->second = *generation;
    return;
  }
  uploadFailed(held, id, DriveError(EIO, stoppedUnchangedMessage), false);
}

void DriveImpl::uploadFailed(const Held& held, ItemID id, const std::exception& error,
                             bool offline) {
  uploading_.progress.erase(id);
  auto* driveError = dynamic_cast<const DriveError*>(&error);
  // The file changed under the upload or the engine is stopping: planned again once quiet.
  if (driveError && driveError->code() == EAGAIN) return;
  auto now = clock_->now();
  if (offline) {
    health_.networkDownAt = now;
    uploading_.retryAfter[id] =
        now + Clock::fromSeconds(std::min(std::max(3 * options_.offlineProbeInterval, 1.0), 15.0));
    setLastError(held, noConnectionMessage);
  } else if (isHttpStatus(error, 507)) {
    health_.storageFullAt = now;
    uploading_.retryAfter[id] = now + Clock::fromSeconds(options_.fullRetryInterval);
    setLastError(held, storageFullMessage);
  } else if (isHttpStatus(error, 401)) {
    health_.signedOutAt = now;
    uploading_.retryAfter[id] = now + Clock::fromSeconds(options_.signedOutRetryInterval);
    setLastError(held, signedOutMessage);
  } else {
    int count = ++uploading_.failures[id];
    double wait = count >= 9 ? 300.0 : std::min(std::ldexp(1.0, count), 300.0);
    uploading_.retryAfter[id] = now + Clock::fromSeconds(wait);
    setLastError(held, uploadErrorText(error));
  }
}

}  // namespace drive
