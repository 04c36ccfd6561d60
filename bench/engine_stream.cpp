// A 2 GiB file written at full speed through the engine into a local folder store on the
// same disk, twice in one run:
//   streaming:      the writer keeps the file open while it writes (1 MiB writes), so whole
//                   pieces behind it go up at once and become holes in the working copy;
//   not streaming:  the same writes with streaming switched off (streamThreshold 0): the whole
//                   file goes up after it is closed and quiet.
// Each run ends when the file's upload is committed. A sampler reads the working copy's
// allocated blocks (st_blocks * 512) every 2 ms; the peak is the local disk use. Worker tick
// 0.05 s, quiet time 0.1 s, the other options at their defaults. Prints the figures and the
// goals (peak <= 10% of the size while streaming, throughput >= 0.9x not streaming).
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/engine/Drive.h"
#include "DriveCore/keys/MasterKey.h"
#include "DriveCore/stores/LocalFolderStore.h"
#include "Scratch.h"

namespace {

constexpr std::uint64_t kChunk = 1048576;
constexpr std::uint64_t kChunks = 2048;  // 2 GiB
constexpr double kMiB = 1048576.0;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

drive::Bytes randomBlock() {
  drive::Bytes block(kChunk);
  std::uint32_t x = 2463534242u;
  for (auto& byte : block) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    byte = static_cast<std::uint8_t>(x);
  }
  return block;
}

struct Result {
  double writes = 0;  // until the last write returned
  double total = 0;   // until the upload was committed
  std::uint64_t peak = 0;
};

Result runOnce(const bench::Scratch& scratch, const std::string& name, bool streaming,
               const drive::Bytes& block) {
  drive::DriveOptions options;
  options.quietInterval = 0.1;
  options.tick = 0.05;
  options.watchNetwork = false;
  if (!streaming) options.streamThreshold = 0;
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
    for (int b = 0; b < 8; ++b) bytes[b] = static_cast<std::uint8_t>(i >> (8 * b));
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
    Result whole;
    {
      bench::Scratch scratch("brevanto-bench-stream");
      streamed = runOnce(scratch, "streaming", true, block);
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
    line("not streaming", whole);
    std::printf("Goals: peak while streaming %.1f%% (<= 10%%); throughput %.2fx (>= 0.9x)\n",
                100.0 * streamed.peak / size, whole.total / streamed.total);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "engine_stream: %s\n", error.what());
    return 1;
  }
  return 0;
}
