// A 2 GiB file written at full speed through the engine into a local folder store on the
// same disk, four times in one run:
//   streaming:      the writer keeps the file open while it writes (1 MiB writes), so whole
//                   pieces behind it go up at once and become holes in the working copy;
//   nearly full:    the same, on a disk that looks nearly full: `freeDiskSpace` reports the
//                   real free bytes at the start less a margin that leaves exactly
//                   diskReserve + streamKeepFree + 256 MiB, lowered by what the staging folder
//                   allocates since; the writer then waits while uploads give space back;
//   fuller:         as nearly full, with streamKeepFree + 256 MiB left: a write waits once
//                   less than its size plus streamKeepFree is free, so 256 MiB of room;
//   not streaming:  the same writes with streaming switched off (streamThreshold 0): the whole
//                   file goes up after it is closed and quiet.
// Each run ends when the file's upload is committed. A sampler reads the working copy's
// allocated blocks (st_blocks * 512) every 2 ms; the peak is the local disk use. Worker tick
// 0.05 s, quiet time 0.1 s, the other options at their defaults. Prints the figures and the
// goals (peak <= 10% of the size while streaming, throughput >= 0.9x not streaming).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "ChunkPattern.h"
#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/engine/Drive.h"
#include "DriveCore/keys/MasterKey.h"
#include "DriveCore/stores/LocalFolderStore.h"
#include "Scratch.h"

namespace {

constexpr std::uint64_t kChunk = 1048576;
constexpr std::uint64_t kChunks = 2048;  // 2 GiB
constexpr double kMiB = 1048576.0;

using Clock = bench::SteadyClock;
using bench::randomBlock;
using bench::secondsSince;

// Blocks allocated by the files of a folder.
std::uint64_t allocatedIn(const std::string& folder) {
  std::uint64_t used = 0;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      struct stat info {};
      if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(info.st_mode)) {
        used += static_cast<std::uint64_t>(info.st_blocks) * 512;
      }
    }
    ::closedir(dir);
  }
  return used;
}

std::uint64_t realFreeSpace(const std::string& folder) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) throw std::runtime_error("statvfs failed");
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

struct Result {
  double writes = 0;  // until the last write returned
  double total = 0;   // until the upload was committed
  std::uint64_t peak = 0;
};

// `left`: the free space the disk seems to have at the start (none: the real free space).
Result runOnce(const bench::Scratch& scratch, const std::string& name, bool streaming,
               const drive::Bytes& block, std::optional<std::uint64_t> left = std::nullopt) {
  drive::DriveOptions options;
  options.quietInterval = 0.1;
  options.tick = 0.05;
  options.watchNetwork = false;
  if (!streaming) options.streamThreshold = 0;
  if (left) {
    const std::uint64_t real = realFreeSpace(scratch.path());
    const std::uint64_t margin = real > *left ? real - *left : 0;
    // The store's objects land on the same disk but count for nothing here: only what the
    // staging folder holds makes the disk look fuller.
    options.freeDiskSpace = [real, margin](const std::string& staging) {
      const std::uint64_t used = allocatedIn(staging) + margin;
      return real > used ? real - used : 0;
    };
  }
  auto store = std::make_shared<drive::LocalFolderStore>(scratch.file(name + "-store"));
  auto d = drive::Drive::open(scratch.file(name + "-drive"), store, drive::MasterKey::generate(),
                              options);
  auto record = d->create(drive::Catalog::rootID, "big", drive::ItemType::file, 0644, std::nullopt);
  const std::string copy = d->workingCopyPath(record.id);

  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> peak{0};
  std::thread sampler([&] {
    while (!done.load()) {
      struct stat info {};
      if (::stat(copy.c_str(), &info) == 0) {
        auto used = static_cast<std::uint64_t>(info.st_blocks) * 512;
        if (used > peak.load()) peak.store(used);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });

  Result result;
  auto start = Clock::now();
  d->opened(record.id, true);
  drive::Bytes bytes = block;
  for (std::uint64_t i = 0; i < kChunks; ++i) {
    bench::stampChunk(bytes, i);
    d->write(record.id, i * kChunk, bytes);
  }
  result.writes = secondsSince(start);
  d->closed(record.id, true);
  while (d->item(record.id).state != drive::ItemState::clean) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  result.total = secondsSince(start);
  done.store(true);
  sampler.join();
  result.peak = peak.load();
  d->shutdown();
  return result;
}

}  // namespace

int main() {
  try {
    auto block = randomBlock();
    const double size = static_cast<double>(kChunks * kChunk);
    Result streamed;
    Result pressed;
    Result pressedHard;
    Result whole;
    {
      bench::Scratch scratch("brevanto-bench-stream");
      streamed = runOnce(scratch, "streaming", true, block);
    }
    const drive::DriveOptions defaults;
    {
      bench::Scratch scratch("brevanto-bench-stream");
      pressed = runOnce(scratch, "pressed", true, block,
                        defaults.diskReserve + defaults.streamKeepFree + 256 * kChunk);
    }
    {
      // A write waits once less than its size plus streamKeepFree is free (the reserve is
      // not part of that mark): here 256 MiB of room lie above it.
      bench::Scratch scratch("brevanto-bench-stream");
      pressedHard =
          runOnce(scratch, "pressed-hard", true, block, defaults.streamKeepFree + 256 * kChunk);
    }
    {
      bench::Scratch scratch("brevanto-bench-stream");
      whole = runOnce(scratch, "whole", false, block);
    }
    auto line = [&](const char* name, const Result& r) {
      std::printf(
          "  %-14s writes %6.2f s, until stored %6.2f s (%5.0f MiB/s), peak local %7.1f MiB"
          " (%4.1f%%)\n",
          name, r.writes, r.total, size / kMiB / r.total, r.peak / kMiB, 100.0 * r.peak / size);
    };
    std::printf("Engine, 2 GiB written at full speed into a local folder store:\n");
    line("streaming", streamed);
    line("nearly full", pressed);
    line("fuller", pressedHard);
    line("not streaming", whole);
    std::printf(
        "Goals: peak while streaming %.1f%%, nearly full %.1f%%, fuller %.1f%% (<= 10%%); "
        "throughput %.2fx (>= 0.9x)\n",
        100.0 * streamed.peak / size, 100.0 * pressed.peak / size, 100.0 * pressedHard.peak / size,
        whole.total / streamed.total);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "engine_stream: %s\n", error.what());
    return 1;
  }
  return 0;
}
