// The engine's tunables, handed to Drive::open and fixed for the engine's life. A plain
// value; DriveOptions() gives every default.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace drive {

struct DriveOptions {
  DriveOptions();

  // Seconds without writes before a changed file may upload.
  double quietInterval = 2.0;
  // Seconds between two worker passes; finite and not negative.
  double tick = 0.5;
  // Longest time, in seconds, that creates and changes of the catalog wait to share one commit
  // (0: each commits before it returns). fsync commits at once.
  double catalogGroupWindow = 0.01;
  std::uint64_t cacheBudget = 2147483648ull;
  int memoryChunks = 32;
  int uploadParallelism = 4;
  int concurrentFileUploads = 2;
  // Seconds without catalog changes before they are published.
  double snapshotDelay = 10.0;
  // Longest wait, in seconds, from the first change not yet published to its publication,
  // however busy the drive: a program that writes every few seconds keeps snapshotDelay from
  // ever running out, and the other machines would see nothing while it runs. 60 s: they are
  // at most about a minute behind, for one catalog upload a minute while writes never pause
  // (shorter: fresher for them, more uploads; longer: fewer uploads, older views).
  double snapshotMaxDelay = 60.0;
  std::uint64_t quotaBytes = 1099511627776ull;
  bool enforceQuota = false;
  double garbageRetention = 0.0;
  int readAhead = 2;
  int readAheadMax = 12;
  int readAheadAfterSeek = 1;
  // Seconds removed items stay in "Recently Deleted"; 0 or less switches the trash off.
  double trashRetention = 2592000.0;
  double versionInterval = 3600.0;
  std::uint64_t diskReserve = 1073741824ull;
  double fullRetryInterval = 300.0;
  double fullCleanInterval = 10.0;
  double signedOutRetryInterval = 15.0;
  double lowSpaceWait = 20.0;
  // Free bytes of the file system holding a folder; without it the file system is asked.
  std::function<std::uint64_t(const std::string& folder)> freeDiskSpace;
  bool watchNetwork = true;
  double offlineProbeInterval = 5.0;
  std::uint64_t streamThreshold = 67108864ull;
  int streamHeadHold = 8;
  int streamTailHold = 4;
  int streamBatch = 8;
  std::uint64_t streamKeepFree = 5368709120ull;
  std::uint64_t uploadLimit = 0;
  bool uploadGentle = false;
  double rateWindow = 4.0;
  double keepScanInterval = 5.0;
  double syncInterval = 20.0;
  double busySyncInterval = 120.0;
  // This machine's name in the published head: the host name, or "Computer" without one.
  std::string deviceName;
};

// The host name as the system reports it, or "Computer" when it has none.
std::string defaultDeviceName();

}  // namespace drive
