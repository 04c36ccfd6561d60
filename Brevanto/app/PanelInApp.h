// The tray's panel in the running app: what it reads (the drive manager, the drive-full
// watcher, the free-up figure, the drop tray's waiting drops) and what its buttons do; the
// emptying of Recently Deleted it and the account settings offer; and a later launch of the
// app with nothing for it to do. Its window is made once there is a tray icon. Main thread
// only.
#pragma once

#include <memory>

#include "Brevanto/app/AppShared.h"

namespace brevanto {

class AccountInApp;
class SearchInApp;
class SpaceInApp;
class TrayInApp;
namespace panel {
class PanelWindow;
class RecentlyDeletedEmptier;
}  // namespace panel

class PanelInApp {
 public:
  // What it reads; each may be none (a command run has no services).
  struct Needs {
    AccountInApp* account = nullptr;
    SpaceInApp* space = nullptr;
    TrayInApp* drops = nullptr;
    SearchInApp* search = nullptr;
  };
  // A start with a GUI.
  PanelInApp(AppShared& shared, Needs needs);
  ~PanelInApp();
  PanelInApp(const PanelInApp&) = delete;
  PanelInApp& operator=(const PanelInApp&) = delete;

  // With a tray icon; `still`: the panel draws without motion.
  void makeWindow(bool still);
  // None before makeWindow().
  panel::PanelWindow* window() { return window_.get(); }
  panel::RecentlyDeletedEmptier* emptier() { return emptier_.get(); }
  // The open panel follows a change; a hidden one reads afresh when it opens.
  void refreshIfShowing();
  // A later launch of the app, with nothing for it to do: the app's open windows come forward;
  // with none open, the panel opens under the tray icon, or, with no tray, the main window.
  void showRunningApp();

 private:
  AppShared& shared_;
  Needs needs_;
  std::unique_ptr<panel::RecentlyDeletedEmptier> emptier_;
  std::unique_ptr<panel::PanelWindow> window_;
  Lifetime lifetime_;
};

}  // namespace brevanto
