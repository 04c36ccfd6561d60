#include "Brevanto/space/SpaceCenter.h"

#include <QMetaObject>
#include <filesystem>

#include "Brevanto/space/SpaceCommands.h"
#include "DriveCore/platform/CancellationToken.h"

namespace brevanto {

SpaceCenter::SpaceCenter(Links links, QObject* parent) : QObject(parent), links_(std::move(links)) {
  SpaceModel::Ports ports;
  ports.post = [this](std::function<void()> step) {
    QMetaObject::invokeMethod(
        this,
        [this, step = std::move(step)] {
          step();
          changed();
        },
        Qt::QueuedConnection);
  };
  ports.background = [this](std::function<void()> work) { start(std::move(work)); };
  ports.after = [this](double seconds, std::shared_ptr<drive::CancellationToken> cancel, std::function<void()> then) {
    start([seconds, cancel = std::move(cancel), then = std::move(then)] {
      cancel->sleepFor(std::chrono::milliseconds(static_cast<long long>(seconds * 1000)));
      then();
    });
  };
  ports.now = [] { return std::chrono::system_clock::now(); };
  const std::string home = links_.home;
  auto mountPoint = links_.mountPoint;
  ports.scanDisk = [home, mountPoint, stopping = stopping_](const drive::ProgressText& progress) {
    drive::DiskMapOptions options = diskMapOptionsFor(home, mountPoint ? mountPoint() : std::string());
    options.stopped = [stopping] { return stopping->load(); };
    drive::DiskMapper mapper(std::move(options));
    return mapper.scan(progress);
  };
  ports.makeCleaner = [home, stateDir = links_.stateDir, roomLeft = links_.roomLeft](const std::string& drive) {
    const std::string journal =
        (std::filesystem::path(stateDir ? stateDir() : std::string()).parent_path() / "moves.json").string();
    auto options = drive::SpaceCleanOptions::make(home, drive, journal);
    if (roomLeft) options.roomLeft = roomLeft;
    return makeSpaceCleaning(std::move(options));
  };
  ports.mountPoint = [mountPoint] { return mountPoint ? mountPoint() : std::string(); };
  ports.mounted = links_.mounted;
  ports.hasDrive = links_.hasDrive;
  ports.isCommandRun = links_.isCommandRun;
  // Linux has no gate that a user grants: a folder the scan could not read is kept from it by
  // the file system's permissions, and opening the window again must not scan again for it.
  ports.hasFullAccess = [] { return false; };
  ports.refreshStatus = links_.refreshStatus;
  model_ = std::make_unique<SpaceModel>(std::move(ports));
}

SpaceCenter::~SpaceCenter() {
  // A run stops before its next item and its 4-second wait ends at once; a scan stops at its
  // next folder or file, so that quitting never waits for a walk of the whole disk.
  stopping_->store(true);
  model_->stop();
  std::vector<Worker> threads;
  {
    std::lock_guard<std::mutex> lock(threadsMutex_);
    threads.swap(threads_);
  }
  for (Worker& worker : threads)
    if (worker.thread.joinable()) worker.thread.join();
}

void SpaceCenter::start(std::function<void()> work) {
  std::lock_guard<std::mutex> lock(threadsMutex_);
  // Ended threads are joined as new work comes, so the list stays short.
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  threads_.push_back(Worker{std::thread([work = std::move(work), done] {
                              work();
                              done->store(true);
                            }),
                            done});
}

FreeUpAdapter* SpaceCenter::section() {
  if (!section_) {
    FreeUpView::Links links;
    links.appName = links_.appName;
    links.home = links_.home;
    links.mounted = links_.mounted;
    links.volumeName = links_.volumeName;
    links.reveal = links_.reveal;
    links.openBackupSettings = links_.openBackupSettings;
    links.apps = links_.apps;
    // Linux has no Full Disk Access: the guide is never offered and never asked about.
    section_ = std::make_unique<FreeUpAdapter>(std::make_unique<FreeUpView>(*model_, std::move(links)));
  }
  return section_.get();
}

void SpaceCenter::changed() {
  if (section_) section_->refresh();
  for (const auto& listener : listeners_) listener();
}

}  // namespace brevanto
