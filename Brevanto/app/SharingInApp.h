// Sharing in the running app: the sharing controller over the drive manager and the account,
// its step on the main thread's timer, the share sheet's and the request sheet's windows, the
// main window's Shared page with its people and the home page's shares card, and the "share"
// URL action. The sidebar and the timeline follow it too (changed()). Main thread only.
#pragma once

#include <memory>

#include "Brevanto/app/AppShared.h"
#include "Brevanto/manager/DriveManager.h"

class QTimer;

namespace drive {
class Preferences;
}

namespace brevanto {

class AccountCenter;
class AccountInApp;
struct MainWindowParts;
class PeopleInApp;
namespace sharing {
class RequestPanel;
class ShareCenter;
class SharePanel;
}  // namespace sharing

class SharingInApp {
 public:
  // A normal start.
  SharingInApp(AppShared& shared, AccountInApp& account);
  ~SharingInApp();
  SharingInApp(const SharingInApp&) = delete;
  SharingInApp& operator=(const SharingInApp&) = delete;

  // The share sheet's and the request sheet's windows (a start with a GUI).
  void makeWindows();

  // Shared with the windows and the people controller, which ask it while it lives.
  const std::shared_ptr<sharing::ShareCenter>& center() const { return center_; }
  // None before makeWindows().
  sharing::SharePanel* sharePanel() { return sharePanel_.get(); }
  sharing::RequestPanel* requestPanel() { return requestPanel_.get(); }
  // Who hears of each change of the controller.
  Listeners& changed() { return changed_; }

  // The Shared page, its badge and the wish that brings it forward, and the home page's shares
  // card; the people rows and names are `people`'s, and without it the empty sample's.
  // `people` must outlive the window.
  void giveMainWindow(MainWindowParts& parts, PeopleInApp* people);

  // "share": the share sheet, while links are offered.
  void ownUrlActions(DriveManager::UrlOwners& owners);

 private:
  AppShared& shared_;
  drive::Preferences& preferences_;
  AccountCenter& account_;
  Listeners changed_;
  std::unique_ptr<QTimer> step_;
  std::shared_ptr<sharing::ShareCenter> center_;
  std::unique_ptr<sharing::SharePanel> sharePanel_;
  std::unique_ptr<sharing::RequestPanel> requestPanel_;
};

}  // namespace brevanto
