/*
 * Measures the disk and frees space for the command line, printing as it goes. `runDiskMap` scans
 * on the caller's thread, while `runFreeUp` takes a SpaceModel through scan, choice and freeing,
 * calling `wait` until the phase changes. `CommandLoop` supplies the model's ports: work and
 * delays run on threads, and posted steps queue until `pump` runs them on its caller's thread.
 * With these ports `wait` has to pump, or the phase never moves on.
 */
#include "Brevanto/space/SpaceCommands.h"

#include <cstdio>
#include <set>
#include <sstream>

#include "DriveCore/appbackup/AppLaunchLog.h"
#include "DriveCore/common/ByteCount.h"
#include "DriveCore/platform/CancellationToken.h"

namespace brevanto {

std::string gigabyteText(std::uint64_t bytes) {
  char text[64];
  // Decimal gigabytes with one digit: 1,340,000,000 bytes give "1.3 GB", and 40,000,000 give "0.0
  // GB".
  std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
  return text;
}

drive::SpaceScanOptions spaceScanOptionsFor(const std::string& home, const std::string& mountPoint) {
  auto options = drive::SpaceScanOptions::forHome(home);
  // This assignment replaces the whole list, so the mount point is its only entry.
  options.excluded = {mountPoint};
  return options;
}

drive::DiskMapOptions diskMapOptionsFor(const std::string& home, const std::string& mountPoint) {
  auto options = drive::DiskMapOptions::forHome(home);
  options.excluded = {mountPoint};
  // The nested scan takes its own exclusion; without it the drive would be left out of the map but
  // not of the suggestions.
  options.spaceScan = spaceScanOptionsFor(home, mountPoint);
  // The app's own record of launches: an app it never saw open counts as unused only once the
  // record is older than the idle limit.
  options.lastOpened = [](const std::string& path) { return drive::AppLaunchLog::lastOpened(path); };
  options.launchesSince = drive::AppLaunchLog::shared().since();
  return options;
}

void runDiskMap(drive::DiskMapOptions options, const PrintLine& print) {
  drive::DiskMapper mapper(std::move(options));
  const drive::DiskReport report = mapper.scan([&](const std::string& text) { print("  \u2026 " + text); });
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.0f", report.seconds);
  print("disk " + gigabyteText(report.total) + " used " + gigabyteText(report.used()) + " free " +
        gigabyteText(report.free) + " purgeable " + gigabyteText(report.purgeable) + " full access " +
        (report.fullAccess ? "true" : "false") + " in " + seconds + " s");
  // Added up beside the report's own figure, so the last line shows how far the categories account
  // for the used space.
  std::uint64_t sum = 0;
  for (const drive::DiskUsage& row : report.categories) {
    sum += row.bytes;
    print(std::string(drive::rawValue(row.category)) + ": " + gigabyteText(row.bytes) + " \u00B7 " + row.detail +
          " \u00B7 can free " + gigabyteText(report.freeable(row.category)));
    for (std::size_t at = 0; at < row.entries.size() && at < 4; ++at)
      print("    " + gigabyteText(row.entries[at].bytes) + "  " + row.entries[at].name);
  }
  print("system data parts:");
  for (const drive::SystemPart& part : report.systemParts)
    print("    " + gigabyteText(part.bytes) + "  " + part.title + (part.group ? " [" + *part.group + "]" : ""));
  print("suggestions:");
  for (const drive::SpaceGroup& group : report.groups)
    print("    " + gigabyteText(group.bytes()) + "  " + group.id + " (" + drive::rawValue(group.action) + ", " +
          std::to_string(group.items.size()) + " items) \u00B7 " + group.note);
  for (const drive::SpaceItem& item : report.unrecordedApps)
    print("    " + gigabyteText(item.bytes) + "  no record of being opened: " + item.name);
  print("sum of categories " + gigabyteText(sum) + " vs used " + gigabyteText(report.used()));
}

void CommandLoop::join() {
  // The threads are taken out under the lock but joined without it: one still working may post a
  // step, which needs the same mutex, and would otherwise never end. Threads started after the
  // swap are left for another call.
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    threads.swap(threads_);
  }
  for (std::thread& thread : threads) thread.join();
}

void CommandLoop::wire(SpaceModel::Ports& ports) {
  ports.post = [this](std::function<void()> step) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(step));
    }
    posted_.notify_all();
  };
  ports.background = [this](std::function<void()> work) {
    std::lock_guard<std::mutex> lock(mutex_);
    threads_.emplace_back(std::move(work));
  };
  ports.after = [this](double seconds, std::shared_ptr<drive::CancellationToken> cancel, std::function<void()> then) {
    std::lock_guard<std::mutex> lock(mutex_);
    threads_.emplace_back([seconds, cancel = std::move(cancel), then = std::move(then)] {
      // A cancelled wait ends early but `then` still runs, on this thread, so it has to check for
      // itself whether to go on. Four seconds become 4000 ms.
      cancel->sleepFor(std::chrono::milliseconds(static_cast<long long>(seconds * 1000)));
      then();
    });
  };
}

void CommandLoop::pump(std::chrono::milliseconds most) {
  std::deque<std::function<void()>> steps;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Steps already queued are taken at once; otherwise this returns after `most` with nothing to
    // run.
    posted_.wait_for(lock, most, [this] { return !queue_.empty(); });
    steps.swap(queue_);
  }
  // Run without the lock, since a step may post or start work, which locks the mutex again. What
  // it posts waits for the next pump.
  for (auto& step : steps) step();
}

bool runFreeUp(const std::string& kinds, SpaceModel& model, const std::function<void()>& wait, const PrintLine& print) {
  static const std::set<std::string> allowed = {"derivedData", "nodeModules", "packageCaches", "deviceSupport",
                                                "homebrew"};
  // Repeated and empty pieces fall away: "homebrew,,homebrew" chooses one kind.
  std::set<std::string> chosen;
  std::stringstream pieces(kinds);
  for (std::string piece; std::getline(pieces, piece, ',');)
    if (!piece.empty()) chosen.insert(piece);
  for (const std::string& kind : chosen) {
    // One unknown kind refuses the whole command before anything is scanned or freed.
    if (!allowed.count(kind)) {
      print("--free-up takes only: derivedData, nodeModules, packageCaches, deviceSupport, homebrew");
      return false;
    }
  }
  model.scan();
  while (model.phase().kind != SpaceModel::PhaseKind::ready) wait();
  if (model.report())
    for (const drive::SpaceGroup& group : model.report()->groups) {
      const bool on = chosen.count(group.id) > 0;
      // Groups not asked for are unticked explicitly, so that no tick the model set by itself gets
      // freed.
      model.choose(group, on);
      if (on)
        for (const drive::SpaceItem& item : group.items)
          print("  " + drive::byteCountText(item.bytes) + "  " + item.path);
    }
  print("freeing " + drive::byteCountText(model.chosenBytes()));
  model.free();
  while (model.phase().kind == SpaceModel::PhaseKind::working) wait();
  print("freed " + drive::byteCountText(model.freedBytes()) + ", " + std::to_string(model.failures()) +
        " not freed");
  for (const auto& [path, progress] : model.progress())
    if (progress.kind == SpaceModel::ProgressKind::failed) print("  FAILED " + path + ": " + progress.text);
  // The run's 4-second pause before its rescan ends at once: the command is done.
  model.stop();
  // One item that could not be freed makes the result false, even when the others were.
  return model.failures() == 0;
}

}  // namespace brevanto
