// The app's one free-up model (`SpaceModel.shared`) in the world it runs in: scans and runs on
// threads this centre owns and joins, every change handed back to the main thread, the real
// disk map and cleaner. It makes the free-up section's adapter and tells its listeners (the
// section, the home page, the panel) after every change. Made and used on the main thread.
#pragma once

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Brevanto/space/FreeUpAdapter.h"
#include "Brevanto/space/SpaceModel.h"

namespace brevanto {

class SpaceCenter : public QObject {
  Q_OBJECT

 public:
  struct Links {
    std::string home;
    std::string appName = "Brevanto";
    std::function<std::string()> mountPoint;
    std::function<std::string()> stateDir;
    std::function<bool()> mounted;
    std::function<bool()> hasDrive;
    std::function<bool()> isCommandRun;
    std::function<void()> refreshStatus;
    std::function<std::optional<std::uint64_t>()> roomLeft;  // any thread
    std::function<std::string()> volumeName;
    std::function<void(const std::string&)> reveal;
    std::function<void()> openBackupSettings;
    // The app offloading controller behind the Apps page; none until the app has one. The
    // section's adapter must be refreshed (`section()->refresh()`) when it changes.
    AppsSectionPort* apps = nullptr;
  };

  explicit SpaceCenter(Links links, QObject* parent = nullptr);
  // Waits for the scan or run under way: they hold the model.
  ~SpaceCenter() override;

  SpaceModel& model() { return *model_; }
  // The free-up section's adapter, made on first use and kept.
  FreeUpAdapter* section();
  // Called on the main thread after every change of the model.
  void listen(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }

 private:
  void changed();
  void start(std::function<void()> work);

  Links links_;
  std::unique_ptr<SpaceModel> model_;
  std::unique_ptr<FreeUpAdapter> section_;
  std::vector<std::function<void()>> listeners_;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  // Set once, as the app goes: the scan under way stops.
  const std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex threadsMutex_;  // guards threads_
  std::vector<Worker> threads_;
};

}  // namespace brevanto
