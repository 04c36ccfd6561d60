// The engine's tunables, handed to Drive::open and fixed for the engine's life. A plain
// value; DriveOptions() gives every default. Times are in seconds, sizes in bytes. Each field
// says its default and what moving it away from that costs. The drive's configuration sets
// cacheBudget, quotaBytes and enforceQuota; tests set the rest; the app changes the upload
// limit, gentle uploading and the cache budget of a running engine through DriveSettings.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace drive {

struct DriveOptions {
  DriveOptions();

  // Default 2 s. Seconds without writes before a changed file may upload; a file still open
  // for writing waits 15 times as long, and at least 30 s. Shorter: files reach the store
  // sooner, but a program that saves in bursts uploads each burst again.
  double quietInterval = 2.0;
  // Default 0.5 s. Seconds between two worker passes (status, settings, upload scheduling,
  // maintenance); finite and not negative. Shorter: quicker reactions, more wake-ups.
  double tick = 0.5;
  // Default 0.01 s. Longest time, in seconds, that creates and changes of the catalog wait
  // to share one commit (0: each commits before it returns; more than 1 s counts as 1 s).
  // fsync commits at once. Longer: fewer syncs of the catalog's log under many small changes,
  // and a crash may lose the record of the changes made in that time.
  double catalogGroupWindow = 0.01;
  // Default 2 GiB. Budget of the chunk cache at open, and the fallback when the settings
  // have none (applied settings raise it to at least 256 MiB). More: more of the drive
  // readable without the store, for the disk it takes.
  std::uint64_t cacheBudget = 2147483648ull;
  // Default 32. Plain chunks (1 MiB each) held in memory for reads. More: repeated reads of
  // a working set skip the disk cache and its decryption, for the memory.
  int memoryChunks = 32;
  // Default 4. Pieces of one file sealed and put at the same time. More: a faster upload
  // over a slow, distant link, for a 1 MiB piece of memory and an open request each.
  int uploadParallelism = 4;
  // Default 2. Files uploaded at the same time (0: none). More: many small files go up
  // sooner; each upload holds a worker thread and its pieces' memory.
  int concurrentFileUploads = 2;
  // Default 10 s. Seconds without catalog changes before they are published. Shorter: the
  // other machines see changes sooner, for more catalog uploads during bursts of work.
  double snapshotDelay = 10.0;
  // Longest wait, in seconds, from the first change not yet published to its publication,
  // however busy the drive: a program that writes every few seconds keeps snapshotDelay from
  // ever running out, and the other machines would see nothing while it runs. 60 s: they are
  // at most about a minute behind, for one catalog upload a minute while writes never pause
  // (shorter: fresher for them, more uploads; longer: fewer uploads, older views).
  double snapshotMaxDelay = 60.0;
  // Default 1 TiB. What the account may hold: shown in the status, and the limit when
  // enforceQuota is set.
  std::uint64_t quotaBytes = 1099511627776ull;
  // Default false; set for drives in the account's storage. Refuses creates, writes and
  // replacements that would go past quotaBytes (reaching it exactly is allowed). Each growing
  // write then reads the drive's totals from the catalog (one row, kept with every change) and
  // adds what the checks of the last 2 s let through, which the totals may not hold yet.
  bool enforceQuota = false;
  // Default 0 s. Least age of a content that nothing names any more before it is deleted
  // from the store. Longer: it stays readable that much longer for a catalog that still
  // names it, for the storage it holds meanwhile.
  double garbageRetention = 0.0;
  // Default 2. Chunks asked for ahead of a sequential reader at first; the count doubles as
  // the run goes on, up to readAheadMax (0 turns read-ahead off). More: smoother streaming,
  // more bytes fetched that a reader who stops never needs.
  int readAhead = 2;
  // Default 12. Most chunks read ahead of a long sequential run.
  int readAheadMax = 12;
  // Default 1. Chunks read ahead after a jump, which may start a new run or be a lone read.
  int readAheadAfterSeek = 1;
  // Default 30 days. Seconds removed items stay in "Recently Deleted"; 0 or less switches
  // the trash off (the folder is then not set up at open).
  double trashRetention = 2592000.0;
  // Default 3600 s. A file that a rename replaces is kept in "Recently Deleted" as an
  // earlier version at most once per this for the same folder and name (0: every time;
  // negative: never; never either while the trash is off). Shorter: more versions of files
  // that programs save by renaming, for their storage.
  double versionInterval = 3600.0;
  // Default 1 GiB. Free space kept on this computer's disk (0 turns the guard off): new data
  // waits for it, and chunks are cached and kept files brought down only above it. Less:
  // more of the disk for the drive, less room for everything else when it fills.
  std::uint64_t diskReserve = 1073741824ull;
  // Default 300 s. Wait before an upload is tried again while the storage is full. Shorter:
  // uploads carry on sooner once room is made, for more refused attempts.
  double fullRetryInterval = 300.0;
  // Default 10 s. Spacing of the clean-up jobs (trash, garbage, publishing) while the
  // storage is full and no upload runs: they may give room back.
  double fullCleanInterval = 10.0;
  // Default 15 s. Wait before an upload is tried again while this computer is signed out.
  double signedOutRetryInterval = 15.0;
  // Default 20 s. How long new data waits for disk space, while uploads give space back,
  // before it fails with ENOSPC; each space given back starts the wait again. Longer: fewer
  // failed writes on a full disk, a writer held longer.
  double lowSpaceWait = 20.0;
  // Default none: the file system is asked. Free bytes of the file system holding a folder;
  // tests set it to play a full disk.
  std::function<std::uint64_t(const std::string& folder)> freeDiskSpace;
  // Default 20 ms. How long one look at the free space serves the writes that follow, less what
  // they wrote, before the disk is asked again; a write the rest may not hold always asks.
  // 0: every write asks.
  double freeSpaceLookAge = 0.02;
  // Default true. Watch the network path (the routing table) while the store uses the
  // network, so that reads and uploads carry on as soon as the link is back. False: only the
  // offline checks below notice.
  bool watchNetwork = true;
  // Default 5 s. While the network was marked down less than this ago, reads of chunks on no
  // cache fail at once and keeping pauses; an upload that finds it down tries again after 3
  // times this (1 to 15 s), and the store is probed every 3 times this. Shorter: a quicker
  // return, more requests that fail.
  double offlineProbeInterval = 5.0;
  // Default 64 MiB. Once this much of a file still being written is written from its start,
  // it uploads in pieces before it is closed (0: never). Lower: large recordings and
  // downloads give their disk space back sooner, for patches of pieces written again.
  std::uint64_t streamThreshold = 67108864ull;
  // Default 8. Pieces at the start of a streamed file held back until it is finished, since
  // writers often come back to a file's header. More: fewer patches, more disk held.
  int streamHeadHold = 8;
  // Default 4. Whole pieces just before the written end held back while the file is written
  // (none while its writer waits for disk space). More: fewer patches for a writer that goes
  // back a little, more disk held.
  int streamTailHold = 4;
  // Default 8. Pieces a stream round chooses at once, and stored pieces committed together.
  // More: fewer syncs of the stream record, more disk held until a commit gives it back.
  int streamBatch = 8;
  // Default 5 GiB. While streaming is on, new data first waits for this much free space
  // (or bytes plus diskReserve, when more), so that a large file streams out before the disk
  // fills; it goes ahead with only the reserve once no stream work is left or the wait ran
  // out. 0: only the reserve.
  std::uint64_t streamKeepFree = 5368709120ull;
  // Default 0 (none). The upload limit, in bytes per second, at open; the settings file
  // replaces it.
  std::uint64_t uploadLimit = 0;
  // Default false. Gentle uploading at open: without a limit, uploads keep to half the
  // measured rate (at least 64 KiB/s), leaving the link to other programs, with a short
  // full-speed phase every 15 minutes to measure it again. The settings file replaces it.
  bool uploadGentle = false;
  // Default 4 s. The window over which the upload rate is measured. Shorter: it follows a
  // changing link sooner, from noisier samples.
  double rateWindow = 4.0;
  // Default 5 s. Least spacing of the scans for kept files not yet on this computer, once
  // the catalog changed. Shorter: kept files start to come down sooner, for walks of every
  // kept folder.
  double keepScanInterval = 5.0;
  // Default 20 s. Spacing of the looks at the published head for the other machines'
  // changes; the first comes this long after open. Shorter: their changes arrive sooner, for
  // one small request more per look.
  double syncInterval = 20.0;
  // Default 120 s. While files keep uploading, the catalog is published at most this often
  // (unless a change has waited snapshotMaxDelay), so that its uploads do not crowd out the
  // files'.
  double busySyncInterval = 120.0;
  // Default: the host name, or "Computer" without one. This machine's name in the published
  // head, which the other machines show; empty: not listed there.
  std::string deviceName;
};

// The host name as the system reports it, or "Computer" when it has none.
std::string defaultDeviceName();

}  // namespace drive
