// Moves a drive of 2,000 objects (a quarter of 1 MiB, the rest of 4 KiB) from a local folder
// store into s3rver on loopback as the app does (plan, then copy 6 at a time), and in the
// same run copies the same folder to the same server with `rclone copy`; reports both
// throughputs. Needs scripts/install-deps.sh (s3rver, rclone). Run a Release build.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <random>

#include "../tests/support/ChildProcess.h"
#include "DriveCore/move/StoreMove.h"
#include "DriveCore/stores/LocalFolderStore.h"
#include "DriveCore/stores/s3/S3Store.h"
#include "Scratch.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// With a quarter large, that is 500 objects of 1 MiB and 1,500 of 4 KiB: 530,432,000 bytes, about
// 505.9 MiB for one copy.
constexpr int kObjects = 2000;
constexpr std::size_t kLarge = 1 << 20;
constexpr std::size_t kSmall = 4 << 10;
constexpr const char* kBucket = "bench";
constexpr const char* kDrive = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

// Members are destroyed from the last to the first, so the server goes before the scratch folder
// that holds its data.
struct Setup {
  std::unique_ptr<bench::Scratch> work;
  std::unique_ptr<testing_support::ChildProcess> server;
  std::string endpoint;
  fs::path drive;  // the local folder store's root
  std::uint64_t bytes = 0;
};

// Benchmark functions receive only the state, so they reach the prepared drive through this
// pointer. It points at a local of main, set once start has succeeded and before the benchmarks
// run.
Setup* setup = nullptr;
// Mean seconds of one copy under "ours" and "rclone". A name stays absent when its benchmark was
// filtered out or rclone failed, and main then prints no comparison.
std::map<std::string, double> meanSeconds;
// Shared by both benchmarks and never reset, so no prefix comes twice in a run. In a filled prefix
// rclone would skip the files already there and the time would mean nothing.
int run = 0;  // each iteration copies into a fresh prefix

void record(benchmark::State& state, const std::string& name, Clock::duration total) {
  meanSeconds[name] =
      std::chrono::duration<double>(total).count() / static_cast<double>(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(setup->bytes));
}

// Plan and copy are both inside the timed span, since rclone's time also includes listing and
// comparing. The S3 store is built before the clock starts.
void oursMove(benchmark::State& state) {
  drive::LocalFolderStore from(setup->drive);
  Clock::duration total{};
  for (auto _ : state) {
    drive::S3Store to(
        {setup->endpoint, "us-east-1", kBucket, "ours-" + std::to_string(++run), true},
        {"S3RVER", "S3RVER"});
    const auto start = Clock::now();
    const drive::StoreMove::Plan plan = drive::StoreMove::plan(from, to, kDrive, true);
    drive::StoreMove::copy(plan, from, to, kDrive, 6, nullptr, nullptr);
    total += Clock::now() - start;
    // 2,001 is expected: the 2,000 objects and catalog/head. A smaller plan would make our
    // throughput look better than it is, because the byte count is fixed beforehand.
    if (plan.copy.size() != kObjects + 1) state.SkipWithError("the plan missed objects");
  }
  record(state, "ours", total);
}

// The time spans the whole child process, its start included. With /dev/null as configuration no
// remote of the user's can interfere; "bench:" is defined by the environment that start sets. A
// failed run returns before record, so no mean is kept for it.
void rcloneCopy(benchmark::State& state) {
  Clock::duration total{};
  for (auto _ : state) {
    const std::vector<std::string> command = {
        "rclone",
        "copy",
        "--config",
        "/dev/null",
        setup->drive.string(),
        "bench:" + std::string(kBucket) + "/rclone-" + std::to_string(++run)};
    const auto start = Clock::now();
    std::string output;
    const int status = testing_support::ChildProcess::run(command, &output);
    total += Clock::now() - start;
    if (status != 0) {
      state.SkipWithError(("rclone failed: " + output).c_str());
      return;
    }
  }
  record(state, "rclone", total);
}

bool start(Setup& s) {
  s.work = std::make_unique<bench::Scratch>("bench-store-move");
  const fs::path work = s.work->path();
  // Two parents up from this source file is the repository's root, so the source tree must still
  // be where it was at compile time.
  const fs::path package =
      fs::path(__FILE__).parent_path().parent_path() / ".tools/node_modules/s3rver";
  if (!fs::exists(package / "bin/s3rver.js")) {
    std::cerr << "s3rver is missing: run scripts/install-deps.sh\n";
    return false;
  }
  fs::create_directories(work / "data");
  // Port 0 lets the system pick a free port, which is why the real one has to be read from the
  // server's output below.
  s.server = std::make_unique<testing_support::ChildProcess>(std::vector<std::string>{
      "node", "--openssl-legacy-provider", (package / "bin/s3rver.js").string(), "-d",
      (work / "data").string(), "-a", "127.0.0.1", "-p", "0", "-s", "--configure-bucket", kBucket});
  const auto line = s.server->waitForLine("S3rver listening on", std::chrono::seconds(30));
  if (!line) {
    std::cerr << "s3rver did not start\n";
    return false;
  }
  s.endpoint = "http://127.0.0.1:" + line->substr(line->rfind(':') + 1);

  // rclone reads its remote from the environment, so no configuration file is written.
  setenv("RCLONE_CONFIG_BENCH_TYPE", "s3", 1);
  setenv("RCLONE_CONFIG_BENCH_PROVIDER", "Other", 1);
  setenv("RCLONE_CONFIG_BENCH_ACCESS_KEY_ID", "S3RVER", 1);
  setenv("RCLONE_CONFIG_BENCH_SECRET_ACCESS_KEY", "S3RVER", 1);
  // Known only once the server listens, so the environment can't be set any earlier.
  setenv("RCLONE_CONFIG_BENCH_ENDPOINT", s.endpoint.c_str(), 1);
  setenv("RCLONE_CONFIG_BENCH_REGION", "us-east-1", 1);
  setenv("RCLONE_CONFIG_BENCH_FORCE_PATH_STYLE", "true", 1);
  // The server is plain http on loopback; a CA bundle set for the AWS SDK makes rclone fail.
  unsetenv("AWS_CA_BUNDLE");

  s.drive = work / "drive";
  drive::LocalFolderStore store(s.drive);
  // A fixed seed gives the same contents on every run; random words also keep the data from
  // compressing.
  std::mt19937_64 random(42);
  for (int i = 0; i < kObjects; ++i) {
    drive::Bytes object(i % 4 == 0 ? kLarge : kSmall);
    // The 8-byte steps need a size divisible by 8, as 1 MiB and 4 KiB are; otherwise the last
    // memcpy would run past the end.
    for (std::size_t k = 0; k < object.size(); k += 8) {
      const std::uint64_t word = random();
      std::memcpy(object.data() + k, &word, 8);
    }
    store.put("c/" + std::to_string(100000 + i) + "/0", object);
    s.bytes += object.size();
  }
  // Its 4 bytes are not counted in s.bytes, but it is the extra object that oursMove expects in
  // the plan.
  store.put("catalog/head", drive::bytesOf("head"));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Setup s;
  if (!start(s)) return 1;
  setup = &s;
  // The iteration count is fixed because each one copies the whole drive. Real time is used since
  // much of the work happens in the server and in the rclone child, where this process's CPU time
  // doesn't show it.
  for (auto* b : {benchmark::RegisterBenchmark("ours/move/2000 objects", oursMove),
                  benchmark::RegisterBenchmark("rclone/copy/2000 objects", rcloneCopy)})
    b->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const auto ours = meanSeconds.find("ours");
  const auto theirs = meanSeconds.find("rclone");
  // Both copies move the same bytes, so the ratio of the seconds is the ratio of the throughputs:
  // 10 s for rclone against 5 s for ours prints 2.
  if (ours != meanSeconds.end() && theirs != meanSeconds.end()) {
    const double megabytes = static_cast<double>(s.bytes) / (1 << 20);
    std::cout << "rclone copy " << megabytes / theirs->second << " MiB/s, our move "
              << megabytes / ours->second << " MiB/s: " << theirs->second / ours->second
              << " times rclone's throughput\n";
  }
  s.server.reset();
  return 0;
}
