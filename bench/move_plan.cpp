// Plans a move out of a bucket of ten million objects as the app does, and reports the time and
// the peak resident memory each plan takes, beside the listing gathered whole in memory (as
// planning held it before, twice over). The bucket is the tests' fake S3 on loopback, which
// makes the objects up as it lists them (the drive's chunk keys, 1,000 a page) and so holds
// none itself. Two plans: into an empty bucket, and resumed into one that already holds half
// of the drive and the move's marker. BREVANTO_BENCH_OBJECTS sets the number of objects
// (10,000,000 by default: exactly the page bound of a walk). Run a Release build.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "DriveCore/move/StoreMove.h"
#include "DriveCore/stores/s3/S3Store.h"
#include "Scratch.h"
#include "support/FakeS3Server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing_support::FakeS3Server;

constexpr const char* kDrive = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
constexpr std::uint64_t kChunk = 1'048'592;

std::size_t objectCount() {
  const char* text = getenv("BREVANTO_BENCH_OBJECTS");
  return text && *text ? std::stoul(text) : 10'000'000;
}

// A line of /proc/self/status in bytes: "VmRSS", "VmHWM".
std::uint64_t statusBytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
  return 0;
}

// Starts the peak resident size afresh at the present one.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The disk taken by the scratch files the process holds open (unlinked, so found by descriptor).
std::uint64_t scratchBytes() {
  std::uint64_t total = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (error || target.find("/scratch-") == std::string::npos) continue;
    struct stat info;
    if (::stat(entry.path().c_str(), &info) == 0)
      total += static_cast<std::uint64_t>(info.st_blocks) * 512;
  }
  return total;
}

struct Bucket {
  FakeS3Server server;
  drive::S3Store store;
  Bucket()
      : store({server.address(), "us-east-1", server.bucket(), "drive", true},
              {FakeS3Server::accessKey, drive::SecretString(FakeS3Server::secretKey)}) {
    // Ten thousand requests kept would count as the plan's memory.
    server.setRecordsRequests(false);
  }
};

// The drive's objects: its chunks and its head.
void layOut(Bucket& bucket, std::size_t chunks) {
  bucket.server.setGeneratedObjects("drive/", chunks, kChunk);
  bucket.server.putObject("drive/catalog/head", std::string(4096, 'h'));
}

void report(benchmark::State& state, std::size_t objects, Clock::duration took,
            std::uint64_t before, std::uint64_t scratch) {
  const double seconds = std::chrono::duration<double>(took).count();
  const std::uint64_t peak = statusBytes("VmHWM");
  state.SetIterationTime(seconds);
  state.counters["objects"] = static_cast<double>(objects);
  state.counters["objects/s"] = static_cast<double>(objects) / seconds;
  state.counters["peak_RSS_growth_MB"] = static_cast<double>(peak - std::min(peak, before)) / 1e6;
  state.counters["scratch_disk_MB"] = static_cast<double>(scratch) / 1e6;
}

void plan(benchmark::State& state, bool resumed) {
  const std::size_t chunks = objectCount() - 1;
  bench::Scratch work("bench-move-plan");
  Bucket from, to;
  layOut(from, chunks);
  if (resumed) {
    to.server.setGeneratedObjects("drive/", chunks / 2, kChunk);
    to.server.putObject("drive/move/started", kDrive);
  }
  for (auto _ : state) {
    const std::uint64_t before = statusBytes("VmRSS");
    resetPeak();
    const auto start = Clock::now();
    const drive::StoreMove::Plan plan =
        drive::StoreMove::plan(from.store, to.store, kDrive, true, work.path());
    const auto took = Clock::now() - start;
    const std::uint64_t scratch = scratchBytes();
    report(state, chunks + 1, took, before, scratch);
    state.counters["to_copy"] = static_cast<double>(plan.copy.size());
    state.counters["there"] = static_cast<double>(plan.there);
    if (plan.all.size() != static_cast<std::int64_t>(chunks + 1))
      state.SkipWithError("the plan missed objects");
  }
}

void wholeListing(benchmark::State& state) {
  const std::size_t chunks = objectCount() - 1;
  Bucket from;
  layOut(from, chunks);
  for (auto _ : state) {
    const std::uint64_t before = statusBytes("VmRSS");
    resetPeak();
    const auto start = Clock::now();
    const std::vector<drive::BlobInfo> all = from.store.list("");
    const auto took = Clock::now() - start;
    report(state, all.size(), took, before, 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (auto* b : {benchmark::RegisterBenchmark("plan/into an empty bucket", plan, false),
                  benchmark::RegisterBenchmark("plan/resumed, half of it there", plan, true),
                  benchmark::RegisterBenchmark("listing gathered whole in memory", wholeListing)})
    b->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
