#include "DriveCore/move/DriveMove.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>

#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/SecretStore.h"
#include "DriveCore/platform/Url.h"
#include "DriveCore/stores/LocalFolderStore.h"
#include "DriveCore/stores/account/AccountStore.h"
#include "DriveCore/stores/s3/S3Store.h"

namespace drive {

namespace {

constexpr std::size_t kSwitchObjects = 64;
constexpr std::uint64_t kSwitchBytes = 64ull << 20;
constexpr double kShortestMeasure = 3;

struct Provider {
  const char* domain;
  const char* name;
};
constexpr Provider kProviders[] = {
    {"r2.cloudflarestorage.com", "Cloudflare R2"},
    {"backblazeb2.com", "Backblaze B2"},
    {"amazonaws.com", "Amazon S3"},
    {"wasabisys.com", "Wasabi"},
    {"digitaloceanspaces.com", "DigitalOcean Spaces"},
};

std::string count(double value, const char* one, const char* many) {
  const long long n = std::llround(value);
  if (n == 1) return one;
  return "About " + std::to_string(n) + " " + many + " left";
}

}  // namespace

std::shared_ptr<BlobStore> DriveMove::store(const DriveConfig::Backend& backend,
                                            const std::string& slot, const std::string& driveID,
                                            const std::filesystem::path& stateDir,
                                            std::shared_ptr<const SecretStore> secrets) {
  if (const auto* local = std::get_if<DriveConfig::Local>(&backend)) {
    checkLocalFolder(local->folder, "folder");
    return std::make_shared<LocalFolderStore>(stateDir / local->folder);
  }
  if (const auto* s3 = std::get_if<S3Config>(&backend))
    return std::make_shared<S3Store>(*s3, secrets->s3Credentials(driveID, slot));
  return std::make_shared<AccountStore>(std::get<AccountStorageConfig>(backend),
                                        std::move(secrets));
}

bool DriveMove::readyToSwitch(const StoreMove::Plan& plan) {
  return plan.copy.size() <= kSwitchObjects || plan.copyBytes() <= kSwitchBytes;
}

StoreMove::Plan DriveMove::copyRound(DriveMoveRecord& record, BlobStore& from, BlobStore& to,
                                     const std::string& driveID, int parallel,
                                     const StoreMove::Write& write, const CopyProgress& progress) {
  StoreMove::Plan plan = StoreMove::plan(from, to, driveID, true);
  const std::uint64_t total = plan.allBytes();
  const std::uint64_t toCopy = plan.copyBytes();
  const std::uint64_t already = toCopy > total ? 0 : total - toCopy;
  record.totalBytes = total;
  record.doneBytes = already;

  StoreMove::copy(plan, from, to, driveID, parallel, write, [&](std::int64_t, std::uint64_t bytes) {
    if (progress) progress(std::min(already + bytes, total), total);
  });
  record.doneBytes = record.totalBytes;
  record.problem.reset();
  return plan;
}

std::int64_t DriveMove::removeOld(BlobStore& from, BlobStore& keeping, bool /*checkedAtSwitch*/,
                                  int batch, const RemoveProgress& progress) {
  if (batch < 1) throw DriveError(EINVAL, "at least one key must go in a delete request");
  std::map<std::string, std::uint64_t> kept;
  keeping.listEach("", [&](std::vector<BlobInfo>& page) {
    for (BlobInfo& object : page)
      if (StoreMove::isDrives(object.key)) kept[std::move(object.key)] = object.size;
  });

  std::vector<std::string> keys;
  bool head = false;
  from.listEach("", [&](std::vector<BlobInfo>& page) {
    for (BlobInfo& object : page) {
      if (!StoreMove::isDrives(object.key)) continue;
      auto found = kept.find(object.key);
      if (found == kept.end() || found->second != object.size) continue;
      if (object.key == StoreMove::head)
        head = true;
      else
        keys.push_back(std::move(object.key));
    }
  });
  // The old head goes last: until then the old store still describes a whole drive.
  if (head) keys.push_back(StoreMove::head);

  const auto total = static_cast<std::int64_t>(keys.size());
  if (progress) progress(0, total);
  std::int64_t removed = 0;
  for (std::size_t start = 0; start < keys.size(); start += static_cast<std::size_t>(batch)) {
    const std::size_t end = std::min(keys.size(), start + static_cast<std::size_t>(batch));
    from.deleteMany(std::vector<std::string>(keys.begin() + static_cast<std::ptrdiff_t>(start),
                                             keys.begin() + static_cast<std::ptrdiff_t>(end)));
    removed += static_cast<std::int64_t>(end - start);
    if (progress) progress(removed, total);
  }
  return removed;
}

bool DriveMove::holdsAnotherDrive(BlobStore& store, const std::string& driveID) {
  bool marker = false, drives = false;
  store.listEach("", [&](std::vector<BlobInfo>& page) {
    for (const BlobInfo& object : page) {
      if (object.key == StoreMove::marker) marker = true;
      if (StoreMove::isDrives(object.key)) drives = true;
    }
  });
  if (marker) return StoreMove::markerDrive(store) != driveID;
  return drives;
}

std::optional<double> DriveMove::secondsLeft(std::uint64_t doneBytes, std::uint64_t totalBytes,
                                             std::uint64_t copiedThisRun, double elapsed) {
  if (doneBytes < totalBytes && copiedThisRun > 0 && elapsed >= kShortestMeasure)
    return static_cast<double>(totalBytes - doneBytes) /
           (static_cast<double>(copiedThisRun) / elapsed);
  if (doneBytes >= totalBytes && totalBytes > 0) return 0.0;
  return std::nullopt;
}

std::optional<std::string> DriveMove::timeLeftText(std::optional<double> seconds) {
  if (!seconds) return std::nullopt;
  const double s = *seconds;
  if (s < 60) return "Less than a minute left";
  if (std::llround(s / 60) <= 59) return count(s / 60, "About 1 minute left", "minutes");
  if (std::llround(s / 3600) <= 47) return count(s / 3600, "About 1 hour left", "hours");
  // Past 47 hours the days round to 2 or more.
  return "About " + std::to_string(std::llround(s / 86400)) + " days left";
}

std::string DriveMove::provider(const std::string& endpoint) {
  std::optional<UrlParts> url = parseUrl(endpoint);
  std::string host = url ? url->host : std::string();
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (host.empty()) return endpoint;
  for (const Provider& provider : kProviders) {
    const std::string domain = provider.domain;
    // Whole labels only: "notamazonaws.com" is not Amazon's.
    if (host == domain || (host.size() > domain.size() && host.ends_with("." + domain)))
      return provider.name;
  }
  return host;
}

}  // namespace drive
