// The two launch commands of the space features, without windows: "--disk-map" prints the
// disk report of the home's disk, "--free-up" frees the named kinds of the space scan and
// prints what happened. Plain C++; they run on the caller's thread and print through `print`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DriveCore/space/DiskMapper.h"
#include "Brevanto/space/SpaceModel.h"
#include "DriveCore/space/SpaceCleaner.h"

namespace brevanto {

using PrintLine = std::function<void(const std::string& line)>;

// "12.3 GB": decimal gigabytes, one decimal.
std::string gigabyteText(std::uint64_t bytes);

// Prints the progress as it comes, then the report.
void runDiskMap(drive::DiskMapOptions options, const PrintLine& print);

// The free-up model's world in a command run: the calling thread is the main thread, and what
// the model's background work hands back waits in a queue until `pump` runs it there. Threads
// it starts are joined when it goes.
class CommandLoop {
 public:
  CommandLoop() = default;
  CommandLoop(const CommandLoop&) = delete;
  CommandLoop& operator=(const CommandLoop&) = delete;
  ~CommandLoop() { join(); }
  // Waits for every thread it started; call it before the model they work for goes.
  void join();
  // `post`, `background` and `after` over this loop.
  void wire(SpaceModel::Ports& ports);
  // Waits up to `most` for handed-back work, then runs all of it on the calling thread.
  void pump(std::chrono::milliseconds most);

 private:
  std::mutex mutex_;  // guards queue_ and threads_
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
};

// "--free-up" through the free-up model, as its window would: scan, tick only the named kinds,
// free, and say what happened. `wait` lets 0.2 s pass (and the model's handed-back work run).
// Answers whether every named kind was freed without a failure.
bool runFreeUp(const std::string& kinds, SpaceModel& model, const std::function<void()>& wait, const PrintLine& print);

// The options both commands use for this user: the home, the drive's mount point left out.
drive::DiskMapOptions diskMapOptionsFor(const std::string& home, const std::string& mountPoint);
drive::SpaceScanOptions spaceScanOptionsFor(const std::string& home, const std::string& mountPoint);

}  // namespace brevanto
