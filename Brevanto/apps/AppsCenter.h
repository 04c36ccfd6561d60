// The app's controller of app offloading: lists the offloaded apps, runs offload jobs (the
// chosen apps one after another), brings an app back when its stand-in is started or the user
// asks, with a small panel while it comes back, and opens it once whole. Plain C++: the main
// queue, the worker threads, the panel and the engine come in through Links, so tests drive it
// without a display. Every member runs on the main thread; the engine's work runs on workers
// and reports back through post().
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DriveCore/appbackup/Offloader.h"
#include "DriveCore/space/SpaceTypes.h"

namespace drive {
class CancellationToken;
}

namespace brevanto {

// What the controller asks of the offloading engine; the real one is an AppOffloader made
// with makeOptions() for each use. Called on worker threads.
class OffloadEngine {
 public:
  virtual ~OffloadEngine() = default;
  virtual std::vector<drive::OffloadedApp> offloaded() = 0;
  virtual std::optional<drive::OffloadedApp> standIn(const std::string& app) = 0;
  virtual drive::OffloadedApp offload(const std::string& app, const std::function<void(const std::string&)>& progress,
                                      const drive::CancellationToken& cancel) = 0;
  virtual drive::OffloadedApp bringBack(const std::string& app, const std::function<void(std::uint64_t)>& progress,
                                        const drive::CancellationToken& cancel) = 0;
};

class AppsCenter {
 public:
  struct Links {
    // Runs a task on the main thread later; after() does so once `delay` has passed.
    std::function<void(std::function<void()>)> post;
    std::function<void(std::chrono::milliseconds delay, std::function<void()>)> after;
    // Runs blocking work off the main thread.
    std::function<void(std::function<void()>)> background;
    // The engine for one job or bring-back (made when it starts).
    std::function<std::shared_ptr<OffloadEngine>()> engine;
    // Whether the drive is mounted (main thread).
    std::function<bool()> mounted;
    // The bring-back panel: shown (made or brought to the front) and closed.
    std::function<void()> showPanel;
    std::function<void()> closePanel;
    // Opens the app that came back at this path.
    std::function<void(const drive::OffloadedApp&)> open;
    // Told after every change of the published fields.
    std::function<void()> changed;
  };

  explicit AppsCenter(Links links);

  // Published fields (read on the main thread).
  const std::vector<drive::OffloadedApp>& offloaded() const { return offloaded_; }
  const std::map<std::string, std::string>& doing() const { return doing_; }
  const std::optional<drive::OffloadedApp>& returning() const { return returning_; }
  std::uint64_t returned() const { return returned_; }
  const std::optional<std::string>& problem() const { return problem_; }
  const std::map<std::string, std::string>& failed() const { return failed_; }
  bool working() const { return working_; }
  bool bringing() const { return bringing_ != nullptr; }
  bool panelShown() const { return panelShown_; }

  void refresh();
  // Starts a job for the items' paths unless one runs.
  void offload(const std::vector<drive::SpaceItem>& items);
  // The section's Stop: cancels the running job (no text is recorded for the app it stops).
  void stop();
  // Brings back the app whose stand-in is at `path` (waiting up to 30 s for the drive).
  void bringBack(const std::string& path);
  // The panel's "Cancel" or "Close".
  void dismissBringBack();

  // Poses the bring-back state for the shots (no engine is asked).
  void pose(std::optional<drive::OffloadedApp> returning, std::uint64_t returned, std::optional<std::string> problem) {
    returning_ = std::move(returning);
    returned_ = returned;
    problem_ = std::move(problem);
  }

  // The engine's options of the app: the apps folder (Places) and the drive's mount point, with
  // the app's answers.
  static drive::AppOffloadOptions makeOptions(const std::string& mountPoint,
                                              std::function<std::optional<drive::Bytes>(const std::string&)> badgeIcon);
  // Whether a process of the app runs (from /proc); any thread.
  static bool isRunning(const std::string& app);
  // Points a user menu entry of the stand-in's id at the badged icon inside it, until the app is
  // back; a user entry of the person's own is left alone.
  static void setIcon(const drive::Bytes& icon, const std::string& standIn);
  // Removes that user entry again (only one this app wrote).
  static void clearIcon(const drive::OffloadedApp& app);
  // The same over given places: the stand-in's options (applications, entry folders) and the
  // user's own entry folder.
  static void setIcon(const drive::Bytes& icon, const std::string& standIn, const drive::AppOffloadOptions& places,
                      const std::string& userEntries);
  static void clearIcon(const drive::OffloadedApp& app, const std::string& userEntries);
  // "about a minute", or "about N minutes" at 40 MB a second.
  static std::string minutesText(std::uint64_t bytes);

 private:
  using Bytes = drive::Bytes;
  void showPanel();
  void closePanel();
  void notify();
  void waitForDrive(const std::string& path, int checks, std::shared_ptr<drive::CancellationToken> token);
  void startBringBack(const std::string& path, std::shared_ptr<drive::CancellationToken> token);

  Links links_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  std::vector<drive::OffloadedApp> offloaded_;
  std::map<std::string, std::string> doing_;
  std::optional<drive::OffloadedApp> returning_;
  std::uint64_t returned_ = 0;
  std::optional<std::string> problem_;
  std::map<std::string, std::string> failed_;
  bool working_ = false;
  std::shared_ptr<drive::CancellationToken> bringing_;  // set while a bring-back runs
  std::shared_ptr<drive::CancellationToken> job_;       // set while an offload job runs
  bool panelShown_ = false;

 public:
  ~AppsCenter() { *alive_ = false; }
};

}  // namespace brevanto
