// The command-line move of a drive from its own bucket into the account's storage. The bucket
// is only read: whatever happens, the drive can go on from it with config.before-account.json.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>

#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/manager/MountTable.h"
#include "Brevanto/manager/MovePrinter.h"
#include "DriveCore/account/AccountClient.h"
#include "DriveCore/account/AccountRefusal.h"
#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Hex.h"
#include "DriveCore/common/Uuid.h"
#include "DriveCore/config/DriveSecrets.h"
#include "DriveCore/engine/Drive.h"
#include "DriveCore/keys/MasterKey.h"
#include "DriveCore/move/CheckedPut.h"
#include "DriveCore/move/DriveMoveRecord.h"
#include "DriveCore/move/LaterPublisher.h"
#include "DriveCore/move/StoreMove.h"
#include "DriveCore/platform/Clock.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/platform/HttpClient.h"
#include "DriveCore/platform/SecretStore.h"
#include "DriveCore/stores/account/AccountStore.h"
#include "DriveCore/stores/s3/S3Config.h"

namespace brevanto {

namespace fs = std::filesystem;
using drive::StoreMove;

namespace {

constexpr const char* kBeforeAccount = "config.before-account.json";

ToolAnswer stopped(const std::string& error) {
  return ToolAnswer::notDone("stopped: " + error +
                             ". Nothing was switched, and the bucket was not changed.");
}

std::vector<std::string> pieces(const std::string& key) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= key.size()) {
    const std::size_t slash = std::min(key.find('/', start), key.size());
    if (slash > start) parts.push_back(key.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// The objects outside the drive, grouped by where they lie: "(top)", "share/<name>" or
// "<first folder>/", in ascending order of the group's name.
std::string leftText(const StoreMove::Objects& left) {
  if (left.empty()) return "nothing";
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> groups;
  left.forEach([&](std::vector<drive::BlobInfo>& objects) {
    for (const drive::BlobInfo& object : objects) {
      const std::vector<std::string> parts = pieces(object.key);
      std::string group;
      if (parts.size() <= 1)
        group = "(top)";
      else if (parts[0] == "share")
        group = "share/" + parts[1];
      else
        group = parts[0] + "/";
      ++groups[group].first;
      groups[group].second += object.size;
    }
  });
  std::string text;
  for (const auto& [name, counts] : groups) {
    if (!text.empty()) text += "; ";
    text += name + " " + std::to_string(counts.first) + " objects " +
            std::to_string(counts.second) + " bytes";
  }
  return text;
}

// The move's working folder while the command runs: planning and checking keep their lists
// there. Left in place when something else still uses it.
class WorkFolder {
 public:
  explicit WorkFolder(fs::path path) : path_(std::move(path)) {}
  ~WorkFolder() {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The signed-in account straight from the account server, for runs without the account
// centre; none when there is no session or the server no longer knows it.
std::optional<drive::Account> accountFromServer(const std::string& site,
                                                const drive::SecretStore& secrets) {
  const std::optional<drive::SecretBytes> item = secrets.get(drive::AccountStore::tokenName);
  if (!item || item->empty()) return std::nullopt;
  const drive::SecretString token(
      std::string_view(reinterpret_cast<const char*>(item->data()), item->size()));
  // The device fields go only with sign-in calls, which this client never makes. A client
  // of its own: the run's connections end with it.
  const drive::AccountClient client(
      site, "", "", drive::AccountClient::transportOver(std::make_shared<drive::HttpClient>()));
  try {
    return client.account(token);
  } catch (const drive::AccountRefusal& refusal) {
    if (refusal.reason() == drive::AccountRefusal::Reason::signedOut ||
        refusal.reason() == drive::AccountRefusal::Reason::signedOutRemotely)
      return std::nullopt;
    throw;
  }
}

// The temporary folder of the restored catalog, removed on every way out.
class CheckFolder {
 public:
  // Made here, never taken over: an existing entry (a planted link) fails with EEXIST.
  CheckFolder() : path_(fs::temp_directory_path() / ("move-check-" + drive::newUUIDString())) {
    if (::mkdir(path_.c_str(), 0700) != 0) drive::throwSystemError(errno);
  }
  ~CheckFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  CheckFolder(const CheckFolder&) = delete;
  CheckFolder& operator=(const CheckFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

ToolAnswer DriveManager::moveToAccount(MoveMode mode) {
  // 1. Preconditions.
  if (!config_) return ToolAnswer::notDone("no drive is set up");
  if (!std::holds_alternative<drive::S3Config>(config_->backend))
    return ToolAnswer::notDone("this drive is not in a bucket of its own: nothing to move");
  const drive::DriveConfig config = *config_;
  const bool switching = mode == MoveMode::copyCheckAndSwitch;
  const WorkFolder work(drive::DriveMoveRecord::workFolder(stateDir_));
  const auto print = [this](const std::string& line) { environment_.print(line); };

  std::optional<drive::Account> account;
  try {
    account = environment_.refreshAccount
                  ? environment_.refreshAccount()
                  : accountFromServer(environment_.site, *environment_.secrets);
  } catch (const std::exception& error) {
    return stopped(error.what());
  }
  if (!account)
    return ToolAnswer::notDone("not signed in: sign in to the account the drive should move to");

  const drive::AccountStorageConfig target{environment_.site, account->id};
  std::shared_ptr<drive::BlobStore> source;
  std::shared_ptr<drive::AccountStore> destination;
  std::optional<drive::MasterKey> key;
  try {
    source = config.makeStore(stateDir_, environment_.secrets);
    destination = std::make_shared<drive::AccountStore>(target, environment_.secrets);
    key = drive::DriveSecrets(*environment_.secrets, config.driveID).masterKey();
  } catch (const std::exception& error) {
    return stopped(error.what());
  }

  // Another machine that still publishes to the bucket would go on there after the switch,
  // and the drive would be split in two.
  const auto otherUser = [&]() -> std::optional<std::string> {
    std::uint64_t self = 0;
    try {
      self = drive::Catalog((stateDir_ / "catalog.sqlite").string(), drive::Catalog::Mode::readOnly)
                 .deviceID();
    } catch (const std::exception&) {
      // Without a catalog this machine never published: any other machine's publication
      // is newer.
    }
    const std::optional<drive::HeadDevice> other = drive::laterPublisher(*source, *key, self);
    if (!other) return std::nullopt;
    const std::string name = other->name.empty() ? "" : " (\u201c" + other->name + "\u201d)";
    return "refused: another computer" + name +
           " saved changes to the bucket after this computer's last ones, so it may still use it. "
           "Nothing was switched, and the bucket was not changed.";
  };

  if (switching) {
    if (environment_.mounts->isDriveMounted(mountPoint()))
      return ToolAnswer::notDone("refused: eject the drive first");
    refreshStatus();
    if (status_.pending != 0 || !status_.uploading.empty())
      return ToolAnswer::notDone("refused: files are still waiting to upload");
    try {
      if (auto refusal = otherUser()) return ToolAnswer::notDone(*refusal);
    } catch (const std::exception& error) {
      return stopped(error.what());
    }
  }

  // 2.-3. Usage and plan.
  drive::AccountStore::Usage usage;
  StoreMove::Plan plan;
  try {
    usage = destination->usage();
    plan = StoreMove::plan(*source, *destination, config.driveID, false, work.path());
  } catch (const std::exception& error) {
    return stopped(error.what());
  }

  // 4. The plan.
  const std::uint64_t allBytes = plan.allBytes();
  print("account: " + byteCountText(usage.usedBytes) + " used of " +
        byteCountText(usage.quotaBytes));
  print("the drive: " + std::to_string(plan.all.size()) + " objects, " + std::to_string(allBytes) +
        " bytes (" + byteCountText(allBytes) + ")");
  print("to copy: " + std::to_string(plan.copy.size()) + " objects, " +
        std::to_string(plan.copyBytes()) + " bytes; already there: " + std::to_string(plan.there) +
        " objects, " + std::to_string(plan.thereBytes) +
        " bytes; there but no longer the drive's: " + std::to_string(plan.extra.size()));
  print("left where it is (not part of the drive): " + leftText(plan.left));

  // 5.-6. Room, and the end of a dry run. The account's present use does not count: what the
  // drive already copied there is part of it.
  if (usage.quotaBytes < allBytes + 1048576)
    return ToolAnswer::notDone("refused: the drive (" + byteCountText(allBytes) +
                               ") does not fit the account's plan (" +
                               byteCountText(usage.quotaBytes) + ")");
  if (mode == MoveMode::dryRun) return ToolAnswer::done("dry run: nothing was copied or changed");

  // 7. The marker names the drive, so no other drive's move can take this storage over.
  bool tagsChecked = false;
  try {
    tagsChecked =
        drive::putChecked(*destination, StoreMove::marker, drive::bytesOf(config.driveID));
  } catch (const std::exception& error) {
    return stopped(error.what());
  }
  print(tagsChecked ? "every piece is checked against what the storage says it received"
                    : "the storage's tags cannot be checked; relying on sizes and the sample");

  // 8. Copy.
  const drive::Clock::TimePoint started = environment_.clock->now();
  MovePrinter printer(static_cast<std::int64_t>(plan.copy.size()), plan.copyBytes(), started,
                      environment_.clock, print);
  const StoreMove::Write write = [&](const std::string& objectKey, const drive::Bytes& data) {
    if (tagsChecked)
      drive::putChecked(*destination, objectKey, data);
    else
      destination->put(objectKey, data);
  };
  try {
    StoreMove::copy(plan, *source, *destination, config.driveID, 6, write,
                    [&](std::int64_t done, std::uint64_t bytes) { printer.progress(done, bytes); });
  } catch (const std::exception& error) {
    return stopped(error.what());
  }
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(environment_.clock->now() - started).count();
  print("copied " + std::to_string(plan.copy.size()) + " objects in " + std::to_string(seconds) +
        " s");

  // 9. Before a switch: nothing may still differ, and what the drive dropped goes.
  if (switching) {
    StoreMove::Plan again;
    try {
      again = StoreMove::plan(*source, *destination, config.driveID, false, work.path());
    } catch (const std::exception& error) {
      return stopped(error.what());
    }
    // The plan always lists the head.
    if (again.copy.size() > 1)
      return ToolAnswer::notDone("stopped: " + std::to_string(again.copy.size()) +
                                 " objects still differ after copying; run it again");
    try {
      StoreMove::tidy(again, *destination, config.driveID);
    } catch (const std::exception& error) {
      return stopped(error.what());
    }
    if (!again.extra.empty())
      print("removed " + std::to_string(again.extra.size()) +
            " pieces from the copy that the drive no longer has");
  }

  // 10.-11. Check.
  try {
    const StoreMove::Check check =
        StoreMove::check(*source, *destination, switching ? 80 : 40, {}, work.path());
    print("checked: " + std::to_string(check.objects) + " objects, " + std::to_string(check.bytes) +
          " bytes are in both with the same sizes; " + std::to_string(check.compared) +
          " fetched from both and the same byte for byte");
  } catch (const std::exception& error) {
    return stopped(error.what());
  }
  if (!switching)
    return ToolAnswer::done(
        "copied and checked. The drive still uses its bucket; nothing was switched.");

  // 12. The copy must open with the drive's key and hold every content its files use.
  std::optional<CheckFolder> folder;
  try {
    folder.emplace();
    drive::Drive::restoreCatalog(folder->path().string(), *destination, *key);
    drive::Catalog::Totals restored, local;
    std::set<std::string> files, referenced;
    {
      drive::Catalog copy((folder->path() / "catalog.sqlite").string(),
                          drive::Catalog::Mode::readOnly);
      restored = copy.totals();
      for (const drive::Bytes& id : copy.fileContentIDs()) files.insert(drive::hexString(id));
      for (const drive::Bytes& id : copy.referencedContentIDs())
        referenced.insert(drive::hexString(id));
    }
    local = drive::Catalog((stateDir_ / "catalog.sqlite").string(), drive::Catalog::Mode::readOnly)
                .totals();
    // Which of them the copy holds, noted as its chunks' listing passes: no more is kept
    // than the catalog names.
    std::set<std::string> present;
    drive::walkListing(
        *destination, "c/", drive::Keeping::nothing, [&](std::vector<drive::BlobInfo>& page) {
          for (const drive::BlobInfo& object : page) {
            const std::vector<std::string> parts = pieces(object.key);
            if (parts.size() >= 2 && (files.count(parts[1]) || referenced.count(parts[1])))
              present.insert(parts[1]);
          }
        });
    std::size_t missingFiles = 0, missingReferences = 0;
    for (const std::string& id : files) missingFiles += present.count(id) ? 0 : 1;
    for (const std::string& id : referenced) missingReferences += present.count(id) ? 0 : 1;
    print("opened from the account's storage with the drive's key: " +
          std::to_string(restored.items) + " items, " + std::to_string(restored.bytes) +
          " bytes (this computer's list: " + std::to_string(local.items) + " items, " +
          std::to_string(local.bytes) + " bytes); files are made of " +
          std::to_string(files.size()) + " contents, " + std::to_string(missingFiles) +
          " missing; " +
          std::to_string(missingReferences - std::min(missingReferences, missingFiles)) +
          " more were waiting to be deleted and are gone");
    if (restored.items == 0 || missingFiles > 0)
      return ToolAnswer::notDone(
          "stopped: the copy does not hold everything the catalog refers to. Nothing was "
          "switched.");
  } catch (const std::exception& error) {
    return stopped(error.what());
  }

  // 13. Switch. Checked again: another machine may have published while this one copied.
  try {
    if (auto refusal = otherUser()) return ToolAnswer::notDone(*refusal);
    drive::FileSystem& files = drive::FileSystem::standard();
    const drive::UniqueFd state =
        files.openDirectory(AT_FDCWD, stateDir_.string(), drive::FileSystem::Resolve::plain);
    const std::optional<drive::Bytes> before = files.readFile(
        state.get(), drive::DriveConfig::fileName, drive::FileSystem::Resolve::plain);
    if (!before) drive::throwSystemError(ENOENT);
    try {
      // The first switch's copy stays: it is the configuration from before any switch.
      files.writeAtomically(state.get(), state.get(), kBeforeAccount, *before, 0600,
                            drive::FileSystem::Replace::no);
    } catch (const drive::DriveError& error) {
      if (error.code() != EEXIST) throw;
    }
    drive::DriveConfig next = config;
    next.backend = target;
    if (account->quotaBytes > 0) next.quotaBytes = static_cast<std::uint64_t>(account->quotaBytes);
    updateConfig(next);
  } catch (const std::exception& error) {
    return stopped(error.what());
  }
  try {
    StoreMove::finish(*destination, config.driveID);
  } catch (const std::exception& error) {
    // The switch stands, but the marker left behind still claims the storage for a move: the
    // run is not done until a person has looked.
    return ToolAnswer::notDone(
        std::string("switched, but tidying up afterwards failed: ") + error.what() +
        ". The drive uses the account's storage; the bucket was not changed.");
  }
  std::string figures;
  try {
    const drive::AccountStore::Usage after = destination->usage();
    figures = byteCountText(after.usedBytes) + " used of " + byteCountText(after.quotaBytes);
  } catch (const std::exception& error) {
    figures = std::string("its usage could not be read: ") + error.what();
  }
  return ToolAnswer::done(
      "switched: the drive now uses the account's storage (" + figures +
      "). The bucket was not changed; the old settings are in config.before-account.json.");
}

}  // namespace brevanto
