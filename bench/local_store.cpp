// Put and get of 1 MiB objects in the local folder store beside plain file writes and
// reads of the same bytes (with and without the fsync that a durable write needs).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "DriveCore/stores/LocalFolderStore.h"
#include "Scratch.h"

namespace {

using drive::Bytes;
constexpr std::size_t kSize = 1 << 20;
constexpr int kObjects = 64;  // rotate over a few objects, as uploads of a file do


std::string keyOf(std::int64_t i) {
  return "c/00112233445566778899aabbccddeeff/" + std::to_string(i % kObjects);
}

void writePlain(const std::string& path, const Bytes& data, bool sync) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, data.data(), data.size()) != ssize_t(data.size())) {
    throw std::runtime_error("write failed");
  }
  if (sync) ::fsync(fd);
  ::close(fd);
}

void StorePut(benchmark::State& state) {
  bench::Scratch scratch;
  drive::LocalFolderStore store(scratch.path() + "/Drive");
  const Bytes data(kSize, 0x5a);
  std::int64_t i = 0;
  for (auto _ : state) store.put(keyOf(i++), data);
  state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(StorePut)->UseRealTime();

// Argument 1: each file is fsynced before it is closed, as the store's puts are.
void PlainWrite(benchmark::State& state) {
  bench::Scratch scratch;
  const Bytes data(kSize, 0x5a);
  const bool sync = state.range(0) != 0;
  std::int64_t i = 0;
  for (auto _ : state)
    writePlain(scratch.path() + "/" + std::to_string(i++ % kObjects), data, sync);
  state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(PlainWrite)->Arg(0)->Arg(1)->UseRealTime();

void StoreGet(benchmark::State& state) {
  bench::Scratch scratch;
  drive::LocalFolderStore store(scratch.path() + "/Drive");
  for (int i = 0; i < kObjects; ++i) store.put(keyOf(i), Bytes(kSize, 0x5a));
  std::int64_t i = 0;
  for (auto _ : state) {
    Bytes data = store.get(keyOf(i++));
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(StoreGet)->UseRealTime();

void PlainRead(benchmark::State& state) {
  bench::Scratch scratch;
  for (int i = 0; i < kObjects; ++i) {
    writePlain(scratch.path() + "/" + std::to_string(i), Bytes(kSize, 0x5a), false);
  }
  std::vector<std::uint8_t> buffer(kSize);
  std::int64_t i = 0;
  for (auto _ : state) {
    const std::string path = scratch.path() + "/" + std::to_string(i++ % kObjects);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::read(fd, buffer.data(), buffer.size()) != ssize_t(kSize)) {
      throw std::runtime_error("read failed");
    }
    ::close(fd);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(PlainRead)->UseRealTime();

// The same read into a new byte string each time, as get() returns one.
void PlainReadFresh(benchmark::State& state) {
  bench::Scratch scratch;
  for (int i = 0; i < kObjects; ++i) {
    writePlain(scratch.path() + "/" + std::to_string(i), Bytes(kSize, 0x5a), false);
  }
  std::int64_t i = 0;
  for (auto _ : state) {
    const std::string path = scratch.path() + "/" + std::to_string(i++ % kObjects);
    Bytes buffer(kSize);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::read(fd, buffer.data(), buffer.size()) != ssize_t(kSize)) {
      throw std::runtime_error("read failed");
    }
    ::close(fd);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(PlainReadFresh)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
