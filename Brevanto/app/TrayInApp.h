// The drop tray in the running app: its service over the drive manager, the app's preferences
// and model, the search's folder suggestions, the tray icon's motion and place; its "tray" URL
// action.
// The panel and the timeline follow its store (store()). Main thread only.
#pragma once

#include <memory>

#include "Brevanto/app/AppShared.h"
#include "Brevanto/manager/DriveManager.h"

namespace brevanto {

class AccountInApp;
class SearchInApp;
namespace tray {
class DropStore;
class TrayService;
}  // namespace tray

class TrayInApp {
 public:
  // A normal start on a desktop.
  TrayInApp(AppShared& shared, AccountInApp& account, SearchInApp& search);
  ~TrayInApp();
  TrayInApp(const TrayInApp&) = delete;
  TrayInApp& operator=(const TrayInApp&) = delete;

  tray::TrayService& service() { return *service_; }
  tray::DropStore& store();
  // Who hears of a change of the store's drops (the tray's own views are told first).
  Listeners& dropsChanged() { return dropsChanged_; }

  // "tray": the tray shows itself playing a whole drop.
  void ownUrlActions(DriveManager::UrlOwners& owners);

 private:
  Listeners dropsChanged_;
  std::unique_ptr<tray::TrayService> service_;
};

}  // namespace brevanto
