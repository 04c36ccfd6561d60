// The engine's report to the app: written by the engine to "status.json" in the state
// directory whenever its encoded bytes change, read by the app about once a second. Plain
// values; the JSON form is compact with sorted keys, dates as ISO 8601 UTC whole seconds, and
// optional fields left out when they have no value.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace drive {

using StatusDate = std::chrono::system_clock::time_point;

struct UploadStatus {
  std::uint64_t id = 0;
  std::string path;
  std::uint64_t size = 0;
  std::uint64_t uploaded = 0;
  friend bool operator==(const UploadStatus&, const UploadStatus&) = default;
};

struct RecentItem {
  std::uint64_t id = 0;
  std::string path;
  std::uint64_t size = 0;
  bool kept = false;
  bool uploaded = false;
  friend bool operator==(const RecentItem&, const RecentItem&) = default;
};

// One machine that writes to the drive, as the published head lists it.
struct DriveDevice {
  std::uint64_t id = 0;
  std::string name;
  StatusDate seen;
  friend bool operator==(const DriveDevice&, const DriveDevice&) = default;
};

struct FolderChange {
  std::uint64_t serial = 0;
  std::string path;
  friend bool operator==(const FolderChange&, const FolderChange&) = default;
};

struct DriveStatus {
  std::uint64_t usedBytes = 0;
  std::uint64_t quotaBytes = 0;
  std::uint64_t itemCount = 0;
  std::int64_t pending = 0;
  std::vector<UploadStatus> uploading;
  std::uint64_t cacheBytes = 0;
  std::optional<std::uint64_t> cacheLimit;
  std::optional<std::string> lastError;
  std::optional<StatusDate> lastSnapshot;
  std::optional<std::uint64_t> trashBytes;
  std::optional<std::uint64_t> trashItems;
  std::optional<bool> offline;
  std::optional<bool> lowDiskSpace;
  std::optional<std::uint64_t> keptBytes;
  std::optional<std::int64_t> keepingFiles;
  std::optional<bool> keepWaitingForSpace;
  std::optional<bool> storageFull;
  std::optional<bool> signedOut;
  std::optional<std::uint64_t> uploadLimit;
  std::optional<std::vector<RecentItem>> recent;
  std::optional<std::vector<DriveDevice>> devices;
  std::optional<std::uint64_t> deviceID;
  std::optional<StatusDate> lastSync;
  std::optional<std::vector<std::string>> conflictCopies;
  std::optional<std::vector<FolderChange>> folderChanges;
  // In the last report of a stopped engine: it ended with changes the other machines do not
  // have yet, which go out at the next mount.
  std::optional<bool> unpublished;

  // The file's bytes.
  std::string encode() const;
  // None when a required key is missing or a value has the wrong type; unknown keys pass.
  static std::optional<DriveStatus> decode(const std::string& json);

  friend bool operator==(const DriveStatus&, const DriveStatus&) = default;
};

// "2026-12-15T10:16:15Z"; fractions of a second are dropped.
std::string isoDate(StatusDate date);
std::optional<StatusDate> parseIsoDate(const std::string& text);

}  // namespace drive
