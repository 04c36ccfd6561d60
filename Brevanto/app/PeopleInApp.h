// People in the running app: the people controller over the sharing controller's engine,
// device approval and the person panel; the request sheet asks people through it; the
// "share-with" URL action. The home page, the settings, the timeline and the Shared section
// follow it (changed(), rowsChanged()). Main thread only.
#pragma once

#include <memory>

#include "Brevanto/app/AppShared.h"
#include "Brevanto/manager/DriveManager.h"

namespace brevanto {

class AccountInApp;
struct MainWindowParts;
class PeopleCenter;
class PeopleServices;
class SharingInApp;

class PeopleInApp {
 public:
  // A normal start with a GUI, after sharing.
  PeopleInApp(AppShared& shared, AccountInApp& account, SharingInApp& sharing);
  ~PeopleInApp();
  PeopleInApp(const PeopleInApp&) = delete;
  PeopleInApp& operator=(const PeopleInApp&) = delete;

  PeopleServices& services() { return *services_; }
  PeopleCenter& people();
  // Who hears of a change of the controller's lists, and of the Shared section's people rows.
  Listeners& changed() { return changed_; }
  Listeners& rowsChanged() { return rowsChanged_; }

  // The home page's shares card follows the controller.
  void giveMainWindow(MainWindowParts& parts);

  // "share-with".
  void ownUrlActions(DriveManager::UrlOwners& owners);

 private:
  Listeners changed_;
  Listeners rowsChanged_;
  std::unique_ptr<PeopleServices> services_;
};

}  // namespace brevanto
