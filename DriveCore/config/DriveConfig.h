// The configuration of one drive, kept as config.json in its state directory: which drive it
// is, the volume's name and which object store holds its objects. Written by the app, read by
// the file-system extension when it loads the drive; the atomic replace of the file is the
// only coordination between them. A plain value; load and save may run on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <variant>
#include <vector>

#include "DriveCore/common/StoredKeys.h"
#include "DriveCore/keys/MasterKey.h"
#include "DriveCore/stores/account/AccountStorageConfig.h"
#include "DriveCore/stores/s3/S3Config.h"

namespace drive {

class BlobStore;
class SecretStore;

struct DriveConfig {
  // A store in a folder of this machine, given relative to the state directory.
  struct Local {
    std::string folder;
    friend bool operator==(const Local&, const Local&) = default;
  };
  // In JSON an object with exactly one key, the case name: {"local": {"folder": ...}},
  // {"s3": {"_0": S3Config}} or {"account": {"_0": AccountStorageConfig}}.
  using Backend = std::variant<Local, S3Config, AccountStorageConfig>;

  // What openDrive hands to the engine, read in the order the engine's opening needs: the
  // master key first, then the store.
  struct Opening {
    MasterKey masterKey;
    std::shared_ptr<BlobStore> store;
  };

  static constexpr const char* fileName = "config.json";

  // Every key of the file, for each backend. A key added to it is optional, or every drive
  // set up before no longer mounts.
  static const std::vector<StoredKey> storedKeys;

  std::int64_t version = 1;  // stored and read back unchecked
  std::string driveID;       // upper-case UUID with dashes; names the keychain items
  std::string volumeName;    // the mount point's name in the home folder
  Backend backend;
  std::uint64_t cacheBudgetBytes = 0;
  std::uint64_t quotaBytes = 0;

  // A new record, version 1.
  DriveConfig(std::string driveID, std::string volumeName, Backend backend,
              std::uint64_t cacheBudgetBytes, std::uint64_t quotaBytes);

  static std::filesystem::path url(const std::filesystem::path& stateDir);

  // Reads config.json of `stateDir`. A missing or unreadable file throws DriveError with the
  // system's error number; bad content throws DecodingError (the keys storedKeys marks
  // required must be there, unknown keys are ignored, a drive id must be a UUID, a local
  // folder must stay inside the state directory and the volume name must name one folder).
  static DriveConfig load(const std::filesystem::path& stateDir);
  // Creates the state directory (0700) when missing and replaces config.json atomically:
  // pretty-printed, keys sorted. A record that load would refuse is not written
  // (DriveError EINVAL).
  void save(const std::filesystem::path& stateDir) const;

  // The record as it stands in the file, and back (throws DecodingError).
  std::string encoded() const;
  static DriveConfig decode(std::string_view text);

  // Whether the engine refuses writes beyond quotaBytes: only on the account's storage.
  bool enforcesQuota() const { return std::holds_alternative<AccountStorageConfig>(backend); }

  // The drive's object store. A bucket's keys are read from `secrets` (their absence throws
  // DriveError(kEAUTH) before any store exists); a local folder is created.
  std::shared_ptr<BlobStore> makeStore(const std::filesystem::path& stateDir,
                                       std::shared_ptr<const SecretStore> secrets) const;
  // The master key, then the store: a missing key fails before any store is made.
  Opening openParts(const std::filesystem::path& stateDir,
                    std::shared_ptr<const SecretStore> secrets) const;

  friend bool operator==(const DriveConfig&, const DriveConfig&) = default;
};

// The JSON form of a backend, shared with move.json. Reading throws DecodingError, with
// "Invalid number of keys found, expected one." unless exactly one case name is present.
void to_json(nlohmann::json& json, const DriveConfig::Backend& backend);
// `path`: the key path of the backend object in its file, for error messages.
DriveConfig::Backend decodeBackend(const nlohmann::json& json, const std::string& path);

// Refuses (DecodingError dataCorrupted) what a file may not name: a local folder that is
// empty, absolute or leaves the state directory, and a volume name that is empty, "." or
// "..", or holds "/" or NUL.
void checkLocalFolder(const std::string& folder, const std::string& path);
void checkVolumeName(const std::string& name, const std::string& path);

}  // namespace drive
