// The engine's file road beside gocryptfs, on the same disk, with 1 GiB of data:
//   write+upload: 1 MiB writes into a new file, closed, then waiting until its upload into
//                 a local folder store is committed (quiet time 0.1 s, worker tick 0.05 s);
//   read cold:    1 MiB reads after the chunk caches were emptied (chunks come from the store);
//   read warm:    the same reads again (chunks from the caches).
// gocryptfs writes the same bytes through its mount (1 MiB writes, then close) and reads them
// after a fresh mount (cold) and again (warm). Then the parts of an upload are timed alone:
// sealing every piece on one thread, putting every sealed piece into the folder store (one
// thread, then four), into a chunk cache that syncs (the kept cache) and one that does not
// (the ordinary cache), and the catalog's commit. Run as root (FUSE); prints the times and
// the ratios. With --engine-only, only the engine's four times are printed.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ChunkPattern.h"
#include "DriveCore/cache/ChunkCache.h"
#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/engine/Drive.h"
#include "DriveCore/keys/ChunkCipher.h"
#include "DriveCore/keys/ContentRef.h"
#include "DriveCore/keys/MasterKey.h"
#include "DriveCore/stores/LocalFolderStore.h"
#include "Scratch.h"

namespace {

constexpr std::uint64_t kChunk = 1048576;
constexpr std::uint64_t kChunks = 1024;  // 1 GiB
constexpr double kGiB = 1073741824.0;

using Clock = bench::SteadyClock;
using bench::chunkBytes;
using bench::randomBlock;
using bench::secondsSince;

void run(const std::vector<std::string>& argv) {
  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(argv[0] + " failed: " + argv[1]);
  }
}

struct Times {
  double write = 0;
  double writeOnly = 0;  // the engine's writes into the working copy, before the upload
  double cold = 0;
  double warm = 0;
};

Times engineRun(const bench::Scratch& scratch, const drive::Bytes& block) {
  drive::DriveOptions options;
  options.quietInterval = 0.1;
  options.tick = 0.05;
  options.watchNetwork = false;
  auto store = std::make_shared<drive::LocalFolderStore>(scratch.file("store"));
  auto d = drive::Drive::open(scratch.file("drive"), store, drive::MasterKey::generate(), options);
  Times times;

  auto start = Clock::now();
  auto record = d->create(drive::Catalog::rootID, "big", drive::ItemType::file, 0644, std::nullopt);
  d->opened(record.id, true);
  for (std::uint64_t i = 0; i < kChunks; ++i) d->write(record.id, i * kChunk, chunkBytes(block, i));
  d->closed(record.id, true);
  times.writeOnly = secondsSince(start);
  while (d->item(record.id).state != drive::ItemState::clean) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  times.write = secondsSince(start);

  d->clearCache();
  start = Clock::now();
  for (std::uint64_t i = 0; i < kChunks; ++i) {
    if (d->read(record.id, i * kChunk, kChunk).size() != kChunk) throw std::runtime_error("short");
  }
  times.cold = secondsSince(start);
  start = Clock::now();
  for (std::uint64_t i = 0; i < kChunks; ++i) d->read(record.id, i * kChunk, kChunk);
  times.warm = secondsSince(start);
  d->shutdown();
  return times;
}

void readAll(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("open failed");
  std::vector<std::uint8_t> buffer(kChunk);
  std::uint64_t total = 0;
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n <= 0) break;
    total += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  if (total != kChunks * kChunk) throw std::runtime_error("short read");
}

Times gocryptfsRun(const bench::Scratch& scratch, const drive::Bytes& block) {
  const std::string cipher = scratch.file("cipher");
  const std::string mount = scratch.file("mnt");
  std::filesystem::create_directories(cipher);
  std::filesystem::create_directories(mount);
  const std::vector<std::string> pass = {"-extpass", "echo bench-password"};
  std::vector<std::string> init = {"gocryptfs", "-init", "-q", "-scryptn", "10"};
  init.insert(init.end(), pass.begin(), pass.end());
  init.push_back(cipher);
  run(init);
  auto mountIt = [&] {
    std::vector<std::string> argv = {"gocryptfs", "-q", "-nosyslog"};
    argv.insert(argv.end(), pass.begin(), pass.end());
    argv.push_back(cipher);
    argv.push_back(mount);
    run(argv);
  };
  auto unmount = [&] { run({"fusermount", "-u", mount}); };
  Times times;
  mountIt();
  try {
    auto start = Clock::now();
    int fd = ::open((mount + "/big").c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create in the mount");
    for (std::uint64_t i = 0; i < kChunks; ++i) {
      auto bytes = chunkBytes(block, i);
      if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error("short write");
      }
    }
    ::close(fd);
    times.write = secondsSince(start);
    unmount();
    mountIt();
    start = Clock::now();
    readAll(mount + "/big");
    times.cold = secondsSince(start);
    start = Clock::now();
    readAll(mount + "/big");
    times.warm = secondsSince(start);
  } catch (...) {
    unmount();
    throw;
  }
  unmount();
  return times;
}

// The parts of an upload alone: sealing on one thread, putting into the folder store, and
// the catalog's commit of 1,000 small files.
void parts(const bench::Scratch& scratch, const drive::Bytes& block) {
  auto key = drive::SymmetricKey::random();
  auto id = drive::ContentRef::newID();
  std::vector<drive::Bytes> sealed;
  sealed.reserve(kChunks);
  auto start = Clock::now();
  for (std::uint64_t i = 0; i < kChunks; ++i) {
    sealed.push_back(drive::ChunkCipher::seal(chunkBytes(block, i), key, id, i, i + 1 == kChunks));
  }
  double seal = secondsSince(start);
  drive::LocalFolderStore store(scratch.file("parts-store"));
  start = Clock::now();
  for (std::uint64_t i = 0; i < kChunks; ++i) store.put(drive::chunkKey(id, i), sealed[i]);
  double put = secondsSince(start);
  auto cachePuts = [&](const std::string& name, drive::ChunkCache::Durability durability) {
    drive::ChunkCache cache(scratch.file(name), 4 * kChunks * kChunk, durability);
    auto begun = Clock::now();
    for (std::uint64_t i = 0; i < kChunks; ++i) {
      cache.put(id, static_cast<std::int64_t>(i), sealed[i]);
    }
    return secondsSince(begun);
  };
  double cached = cachePuts("parts-cache", drive::ChunkCache::Durability::full);
  double cachedUnsynced = cachePuts("parts-cache-copies", drive::ChunkCache::Durability::none);
  // Four threads at once, as the pieces of one upload go: each put syncs its file, and puts
  // into one folder share the folder's sync.
  drive::LocalFolderStore parallelStore(scratch.file("parts-store-4"));
  start = Clock::now();
  std::vector<std::thread> threads;
  for (std::uint64_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (std::uint64_t i = t; i < kChunks; i += 4) {
        parallelStore.put(drive::chunkKey(id, i), sealed[i]);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  double putParallel = secondsSince(start);

  drive::DriveOptions options;
  options.watchNetwork = false;
  auto d = drive::Drive::open(scratch.file("parts-drive"),
                              std::make_shared<drive::LocalFolderStore>(scratch.file("ps2")),
                              drive::MasterKey::generate(), options);
  auto& catalog = d->catalog();
  std::vector<drive::ItemRecord> records;
  for (int i = 0; i < 1000; ++i) {
    records.push_back(catalog.insert(drive::Catalog::rootID, "f" + std::to_string(i),
                                     drive::ItemType::file, 0644, std::nullopt,
                                     drive::ItemState::dirty));
  }
  start = Clock::now();
  for (auto& record : records) {
    record.contentID = drive::ContentRef::newID();
    record.wrappedKey = drive::Bytes(60, 1);
    record.state = drive::ItemState::clean;
    catalog.finishUpload(record, std::nullopt);
  }
  double commit = secondsSince(start) / 1000;
  d->shutdown();

  std::printf("\nParts of an upload of 1 GiB (one thread unless said):\n");
  std::printf("  sealing           %7.3f s  (%6.0f MiB/s)\n", seal, 1024 / seal);
  std::printf("  store puts        %7.3f s  (%6.0f MiB/s)\n", put, 1024 / put);
  std::printf("  store puts, 4 at once %7.3f s  (%6.0f MiB/s)\n", putParallel, 1024 / putParallel);
  std::printf("  kept cache puts   %7.3f s  (%6.0f MiB/s)\n", cached, 1024 / cached);
  std::printf("  ordinary cache puts (no sync) %7.3f s  (%6.0f MiB/s)\n", cachedUnsynced,
              1024 / cachedUnsynced);
  std::printf("  catalog commit    %7.3f ms per file\n", commit * 1000);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    auto block = randomBlock();
    bench::Scratch scratch("brevanto-bench-files");
    Times engine = engineRun(scratch, block);
    if (argc > 1 && std::string(argv[1]) == "--engine-only") {
      std::printf("write+upload %.3f s (writes %.3f s), read cold %.3f s, read warm %.3f s\n",
                  engine.write, engine.writeOnly, engine.cold, engine.warm);
      return 0;
    }
    Times other = gocryptfsRun(scratch, block);
    auto line = [](const char* name, double seconds) {
      std::printf("  %-16s %7.3f s  (%6.0f MiB/s)\n", name, seconds, kGiB / seconds / kChunk);
    };
    std::printf("Engine, 1 GiB through a local folder store:\n");
    line("write+upload", engine.write);
    line("  of it writes", engine.writeOnly);
    line("read cold", engine.cold);
    line("read warm", engine.warm);
    std::printf("gocryptfs, 1 GiB through its mount:\n");
    line("write", other.write);
    line("read cold", other.cold);
    line("read warm", other.warm);
    std::printf("Ratios (engine speed / gocryptfs speed):\n");
    std::printf("  write+upload / write  %.2f (goal >= 1.0)\n", other.write / engine.write);
    std::printf("  read cold             %.2f\n", other.cold / engine.cold);
    std::printf("  read warm             %.2f (goal >= 1.5)\n", other.warm / engine.warm);
    parts(scratch, block);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "engine_files: %s\n", error.what());
    return 1;
  }
  return 0;
}
