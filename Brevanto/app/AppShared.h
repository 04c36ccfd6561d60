// What the features of the running app share, and nothing else: the drive manager (the one
// owner of what changes about the drive, asked each time), the shell around the features (its
// windows, the tray icon, the updater), the launch's arguments, the app-wide services (the
// preferences and the one language model), the app's clock and QML engine, and the background
// work of the set-up and the account. Each feature states in its
// constructor which other features it needs; what one feature alone uses stays in it. Made by
// the running app before its features and kept for the app's life; main thread only.
#pragma once

#include <QRect>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QQmlEngine;

namespace drive {
class Clock;
class Preferences;
}  // namespace drive

namespace brevanto {

class DriveManager;
class LanguageModel;

// What the shell answers for the features: it owns the windows' registry, the tray icon and
// the updater, and knows the features that its windows and calls lead to.
class ShellCalls {
 public:
  // Opens (or brings forward) a window of the registry: "main", "setup", "settings",
  // "recovery"; closes one; whether one is made.
  virtual void openWindow(const std::string& id) = 0;
  virtual void closeWindow(const std::string& id) = 0;
  virtual bool windowExists(const std::string& id) const = 0;
  // The settings, on a tab's raw value when one is given.
  virtual void showSettings(const char* tab) = 0;
  // The main window, opened or brought forward, on that section ("freeUp"…) when one is given.
  virtual void openMainWindow(const std::string& section = {}) = 0;
  // Everything that follows the drive's status, at once.
  virtual void statusPolled() = 0;
  // The update feed: a check now, the last check's text, and whether there is a feed a check
  // would read (the build's, or the one `preferences` name).
  virtual void checkForUpdates() = 0;
  virtual std::string updateStatus() const = 0;
  virtual bool hasUpdateFeed(const drive::Preferences& preferences) const = 0;
  // The tray icon: its place on screen (empty without one), its swallowing motion, its
  // attention flag; and whether the desktop asks for reduced motion.
  virtual QRect trayIconGeometry() const = 0;
  virtual void trayGulp() = 0;
  virtual bool trayIconFull() const = 0;
  virtual void setTrayIconFull(bool full) = 0;
  virtual bool reduceMotion() const = 0;
  // The account's first refresh at launch ended, however it ended.
  virtual void accountRefreshed() = 0;

 protected:
  ~ShellCalls() = default;
};

struct AppShared {
  DriveManager& manager;
  ShellCalls& shell;
  const std::vector<std::string>& arguments;
  // A launch-argument command runs: no services, only the windows.
  bool commandRun = false;
  // The user's preferences, which read their file afresh at each get: a feature asks them each
  // time it needs a value. None in a command run, where every choice is its default.
  drive::Preferences* preferences = nullptr;
  // The app's one language model, asked afresh each time (a file put in place while the app
  // runs is seen); a computer without one (NoModel) in a command run.
  LanguageModel& model;
  std::shared_ptr<drive::Clock> clock;
  QQmlEngine& engine;
  // Runs `work` on a thread of the set-up's and the account's work, then `done` on the main
  // thread; nothing after the app began to close.
  std::function<void(std::function<void()> work, std::function<void()> done)> background;
};

// Who hears of a feature's change, told in the order they came. Main thread.
class Listeners {
 public:
  void listen(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }
  void tell() const {
    for (const auto& listener : listeners_) listener();
  }

 private:
  std::vector<std::function<void()>> listeners_;
};

// A feature's life as the listeners it hands to others see it: a feature that listens to one
// made before it goes first, and the other may still tell while it goes. Declared last in
// the listening feature, so it ends first.
class Lifetime {
 public:
  std::function<void()> guard(std::function<void()> listener) const {
    return [alive = std::weak_ptr<const int>(alive_), listener = std::move(listener)] {
      if (alive.lock()) listener();
    };
  }

 private:
  std::shared_ptr<const int> alive_ = std::make_shared<const int>(0);
};

// Calls `then` only when `read` gives something other than the last time: a timeline that is
// rebuilt at every scan step would lose its scroll place.
template <typename T>
std::function<void()> whenChanged(std::function<T()> read, std::function<void()> then) {
  auto last = std::make_shared<std::optional<T>>();
  return [last, read = std::move(read), then = std::move(then)] {
    T now = read();
    if (*last && **last == now) return;
    *last = std::move(now);
    then();
  };
}

}  // namespace brevanto
