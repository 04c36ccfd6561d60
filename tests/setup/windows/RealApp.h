// The real app in the test's process, as a person meets it on an X display: a home of its own
// (the environment the app reads: home, XDG folders, the file backend of secrets, the service
// site, the built mount program), the app's own start (drive manager, shell, launch sequence,
// the one-second poll), and its set-up window found among the top-level windows, clicked and
// typed into with QTest at the controls' places. Each step can be drawn, light and dark, into
// the build's shots/setup/<road>/ for a person to look at. Main thread only.
//
// The app keeps its secret store for the life of the process, bound to the first home: a
// process runs one home (SetupWindowsTest.cpp runs every further one as a child).
#pragma once

#include <QPointer>
#include <QQuickView>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/TempDir.h"

class QQuickItem;

namespace brevanto {
class AppShell;
class DriveManager;
class LaunchSequence;
}  // namespace brevanto

namespace setup_windows {

namespace fs = std::filesystem;

// ---- one home per process: a test that makes a home calls ranInAChild() first.

int& homesMadeHere();
// Runs this program again with only the test `filter` and `environment` added; its exit status
// and output.
int runChild(const std::string& filter,
             const std::vector<std::pair<std::string, std::string>>& environment,
             std::string* output);
// True when a home was made in this process before: the current test then ran in a child of
// its own (its result is this test's), and the caller returns.
bool ranInAChild();

// Waits, running the event loop, until `done` holds or `timeout` passes; whether it held.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Runs the event loop for `time`.
void pump(std::chrono::milliseconds time);

// The tray host the desktop tests run (trayer at the screen's top right, an XEmbed tray).
std::vector<std::string> trayHostCommand();

// Makes this process the reaper of its orphaned descendants (the mount program's daemon, a
// helper's helper) and, when it goes, gives them a moment to end, then ends and reaps any
// still running, each one a failure that names it: a descendant that outlives the test holds
// ctest's output open until the test's time-out. Made before anything that starts a process.
class NoneLeftBehind {
 public:
  NoneLeftBehind();
  ~NoneLeftBehind();
  NoneLeftBehind(const NoneLeftBehind&) = delete;
  NoneLeftBehind& operator=(const NoneLeftBehind&) = delete;
};

// A fresh home: the environment variables the app and its mount program read point into it.
// `inside` names a folder of the temporary folder to be the home (a fixture then lays out the
// home's surroundings beside it); empty, the temporary folder itself. Any mount left under it
// is taken away when it goes.
class Home {
 public:
  explicit Home(const std::string& site, const std::string& inside = {});
  ~Home();
  fs::path path() const { return home_; }
  fs::path secretsFolder() const;
  fs::path stateDir() const;
  fs::path autostartFile() const;

 private:
  testing_support::TempDir dir_;
  fs::path home_;
};

// The app of a normal launch (or of `arguments`): what main() does, without exec().
class RealApp {
 public:
  explicit RealApp(std::vector<std::string> arguments = {"Brevanto"});
  ~RealApp();
  brevanto::DriveManager& manager() { return *manager_; }
  brevanto::AppShell& shell() { return *shell_; }
  // Addresses the app opened with the desktop (folders shown, pages opened).
  const QStringList& opened() const;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
  std::unique_ptr<brevanto::DriveManager> manager_;
  std::unique_ptr<brevanto::AppShell> shell_;
  std::unique_ptr<brevanto::LaunchSequence> launch_;
};

// One window of the app, driven as a person does.
class Window {
 public:
  // Waits for the app's visible window of that title; fails the test when none comes.
  static Window find(const QString& title,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20));
  bool isOpen() const { return view_ && view_->isVisible(); }
  QQuickView* view() const { return view_; }

  // The visible item of that object name, or none.
  QQuickItem* item(const char* name) const;
  bool shows(const char* name) const { return item(name) != nullptr; }
  // Waits until the item shows; fails the test when it does not.
  QQuickItem* waitFor(const char* name,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  std::string text(const char* name) const;
  bool enabled(const char* name) const;
  // A left click at the middle of the visible item.
  void click(const char* name) const;
  // Clicks into the field, selects what it holds and types `text` key by key.
  void type(const char* name, const QString& text) const;

 private:
  explicit Window(QQuickView* view) : view_(view) {}
  QPointer<QQuickView> view_;
};

// The pictures of one road: <build>/shots/setup/<road>/NN-<step>-light.png and -dark.png.
class Shots {
 public:
  explicit Shots(const std::string& road);
  // Draws nothing: for a road whose pictures nobody looks at.
  Shots() = default;
  // Draws the window as it is now, then in the other look, and puts the look back.
  void take(const Window& window, const std::string& step);
  const fs::path& folder() const { return folder_; }

 private:
  fs::path folder_;  // empty: no pictures
  int count_ = 0;
};

}  // namespace setup_windows
