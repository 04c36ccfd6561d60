// Puts then gets 200 objects of 1 MiB against s3rver on loopback, with the S3 store and with
// s3cmd against the same server in the same run, and reports how much faster the store is.
// Needs scripts/install-deps.sh (s3rver, s3cmd). Run a Release build.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "../tests/support/ChildProcess.h"
#include "DriveCore/stores/s3/S3Store.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// s3cmd's get is checked against this same count, and start writes exactly this many files for its
// upload.
constexpr int kObjects = 200;
constexpr std::size_t kObjectSize = 1 << 20;
constexpr const char* kBucket = "bench";

// What the runs share. start fills it once before the first benchmark; the runs then only read its
// fields, though s3cmd also empties and refills a downloads folder under work.
struct Setup {
  fs::path work;
  std::unique_ptr<testing_support::ChildProcess> server;
  std::string endpoint;
  std::vector<drive::Bytes> objects;
  fs::path config;  // s3cmd's
};

// Points at the Setup that lives in main, since the benchmark functions are not handed one. It is
// null until start has succeeded, so store() may only be called after that.
Setup* setup = nullptr;
// Mean seconds per run of each benchmark, for the ratios at the end.
std::map<std::string, double> meanSeconds;

// Starting at 1000 keeps the number four digits wide: index 0 gives c/1000/0 and index 199 gives
// c/1199/0.
std::string keyOf(int index) { return "c/" + std::to_string(1000 + index) + "/0"; }

// Each benchmark builds its own store before its clock starts, so construction is not part of the
// measured time.
drive::S3Store store() {
  return drive::S3Store({setup->endpoint, "us-east-1", kBucket, "ours", true},
                        {"S3RVER", drive::SecretString("S3RVER")});
}

// total spans all iterations, so 6 s over 3 iterations is kept as 2 s. The name is the key main
// looks up for the ratios.
void record(benchmark::State& state, const std::string& name, Clock::duration total) {
  const double seconds = std::chrono::duration<double>(total).count();
  meanSeconds[name] = seconds / static_cast<double>(state.iterations());
  state.SetBytesProcessed(state.iterations() * kObjects * static_cast<int64_t>(kObjectSize));
}

void oursPut(benchmark::State& state) {
  drive::S3Store s3 = store();
  Clock::duration total{};
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int i = 0; i < kObjects; ++i) s3.put(keyOf(i), setup->objects[i]);
    total += Clock::now() - start;
  }
  record(state, "ours put", total);
}

// Reads the objects oursPut left under the same keys, so a put has to run first.
void oursGet(benchmark::State& state) {
  drive::S3Store s3 = store();
  Clock::duration total{};
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int i = 0; i < kObjects; ++i) benchmark::DoNotOptimize(s3.get(keyOf(i)));
    total += Clock::now() - start;
  }
  record(state, "ours get", total);
}

// The engine's way: several requests at once over the store's pooled connections.
void oursParallel(benchmark::State& state, bool put) {
  // One store is shared by all eight threads, so its put and get are called concurrently.
  drive::S3Store s3 = store();
  Clock::duration total{};
  for (auto _ : state) {
    const auto start = Clock::now();
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; ++w)
      workers.emplace_back([&] {
        // next++ hands each index to exactly one worker, so a quick worker simply takes more
        // objects. Each worker stops on its first index past the end, which leaves next at 208.
        for (int i; (i = next++) < kObjects;) {
          if (put)
            s3.put(keyOf(i), setup->objects[i]);
          else
            benchmark::DoNotOptimize(s3.get(keyOf(i)));
        }
      });
    // Joining before the clock is read makes the time run until the last object is done.
    for (auto& worker : workers) worker.join();
    total += Clock::now() - start;
  }
  record(state, put ? "ours put, 8 at once" : "ours get, 8 at once", total);
}

void s3cmd(benchmark::State& state, bool put) {
  const fs::path downloads = setup->work / "downloads";
  Clock::duration total{};
  for (auto _ : state) {
    // Emptied each round so the count after the loop sees only the last round's files. This stays
    // outside total, though the benchmark library's own time includes it.
    fs::remove_all(downloads);
    fs::create_directories(downloads);
    std::vector<std::string> command = {"s3cmd", "-c", setup->config.string(), "--no-progress",
                                        "--quiet"};
    if (put) {
      for (const char* arg : {"put", "--recursive"}) command.push_back(arg);
      // The trailing slash has s3cmd send the folder's contents rather than the folder itself.
      command.push_back((setup->work / "upload").string() + "/");
      command.push_back(std::string("s3://") + kBucket + "/s3cmd/");
    } else {
      for (const char* arg : {"get", "--recursive", "--force"}) command.push_back(arg);
      command.push_back(std::string("s3://") + kBucket + "/s3cmd/");
      command.push_back(downloads.string() + "/");
    }
    // The clock covers the whole s3cmd process, its start-up included.
    const auto start = Clock::now();
    std::string output;
    const int status = testing_support::ChildProcess::run(command, &output);
    total += Clock::now() - start;
    if (status != 0) {
      state.SkipWithError(("s3cmd failed: " + output).c_str());
      // Leaves before record, so this name gets no mean and main prints no ratio for the
      // direction.
      return;
    }
  }
  if (!put) {
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(downloads))
      files += entry.is_regular_file();
    if (files != kObjects) state.SkipWithError("s3cmd did not get every object");
  }
  record(state, put ? "s3cmd put" : "s3cmd get", total);
}

bool start(Setup& s) {
  char pattern[] = "/tmp/bench-s3-XXXXXX";
  if (!mkdtemp(pattern)) return false;
  s.work = pattern;
  // Found from this source file's path as compiled: up from bench to the folder that holds .tools.
  const fs::path root = fs::path(__FILE__).parent_path().parent_path();
  const fs::path package = root / ".tools/node_modules/s3rver";
  if (!fs::exists(package / "bin/s3rver.js")) {
    std::cerr << "s3rver is missing: run scripts/install-deps.sh\n";
    return false;
  }
  fs::create_directories(s.work / "data");
  // Port 0 lets the system pick a free port, so the real one is known only from the line the
  // server prints.
  s.server = std::make_unique<testing_support::ChildProcess>(std::vector<std::string>{
      "node", "--openssl-legacy-provider", (package / "bin/s3rver.js").string(), "-d",
      (s.work / "data").string(), "-a", "127.0.0.1", "-p", "0", "-s", "--configure-bucket",
      kBucket});
  const auto line = s.server->waitForLine("S3rver listening on", std::chrono::seconds(30));
  if (!line) {
    std::cerr << "s3rver did not start\n";
    return false;
  }
  // Takes what follows the last colon: a line ending in :45678 gives 45678.
  const std::string port = line->substr(line->rfind(':') + 1);
  s.endpoint = "http://127.0.0.1:" + port;

  // The fixed seed gives the same bytes on every run.
  std::mt19937_64 random(42);
  fs::create_directories(s.work / "upload");
  for (int i = 0; i < kObjects; ++i) {
    drive::Bytes object(kObjectSize);
    // Copies 8 bytes a step, so kObjectSize must stay a multiple of 8; 1 MiB takes 131,072 words.
    for (std::size_t k = 0; k < object.size(); k += 8) {
      const std::uint64_t word = random();
      std::memcpy(object.data() + k, &word, 8);
    }
    // The temporary stream closes at the end of the statement, so each file is complete before
    // s3cmd reads it.
    std::ofstream(s.work / "upload" / std::to_string(1000 + i), std::ios::binary)
        .write(reinterpret_cast<const char*>(object.data()),
               static_cast<std::streamsize>(object.size()));
    s.objects.push_back(std::move(object));
  }
  s.config = s.work / "s3cmd.cfg";
  std::ofstream(s.config) << "[default]\naccess_key = S3RVER\nsecret_key = S3RVER\n"
                          << "host_base = 127.0.0.1:" << port
                          << "\nhost_bucket = 127.0.0.1:" << port
                          << "\nuse_https = False\nsignature_v2 = False\n"
                          << "bucket_location = us-east-1\n";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Setup s;
  if (!start(s)) return 1;
  setup = &s;
  // Registered in the order they should run: each put comes before the get that reads its objects.
  // Real time is used because the work happens largely in the server and in child processes.
  for (auto* b : {benchmark::RegisterBenchmark("ours/put/200x1MiB", oursPut),
                  benchmark::RegisterBenchmark("ours/get/200x1MiB", oursGet),
                  benchmark::RegisterBenchmark("s3cmd/put/200x1MiB", s3cmd, true),
                  benchmark::RegisterBenchmark("s3cmd/get/200x1MiB", s3cmd, false),
                  benchmark::RegisterBenchmark("ours/put8/200x1MiB", oursParallel, true),
                  benchmark::RegisterBenchmark("ours/get8/200x1MiB", oursParallel, false)})
    b->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  for (const char* direction : {"put", "get"}) {
    const auto ours = meanSeconds.find(std::string("ours ") + direction);
    const auto theirs = meanSeconds.find(std::string("s3cmd ") + direction);
    // A direction is skipped when either side has no mean, as when a filter left it out.
    if (ours == meanSeconds.end() || theirs == meanSeconds.end()) continue;
    // With s3cmd at 6 s and ours at 2 s this prints 3. The eight-at-once runs have names of their
    // own and do not enter the ratio.
    std::cout << direction << ": s3cmd " << theirs->second << " s, ours " << ours->second
              << " s; ours is " << theirs->second / ours->second << " times as fast\n";
  }
  // The server is let go before the folder holding its data is deleted.
  s.server.reset();
  fs::remove_all(s.work);
  return 0;
}
