// The activity page in the running app: the one live timeline (the QML context property
// "activityPage") over the upload log, the drive manager and the controllers that tell of
// moves into the drive, shares, file requests and drops; it follows each of them and each
// status poll. Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "Brevanto/app/AppShared.h"

namespace brevanto {

class AccountInApp;
class ActivityAdapter;
struct MainWindowParts;
class PeopleInApp;
class SharingInApp;
class SpaceInApp;
class TrayInApp;

class ActivityInApp {
 public:
  // A normal start with a GUI, after the controllers it reads.
  ActivityInApp(AppShared& shared, AccountInApp& account, SpaceInApp& space, SharingInApp& sharing,
                PeopleInApp& people, TrayInApp& drops);
  ~ActivityInApp();
  ActivityInApp(const ActivityInApp&) = delete;
  ActivityInApp& operator=(const ActivityInApp&) = delete;

  ActivityAdapter& page() { return *page_; }
  void refresh();
  // After each status poll: uploads under way head the timeline.
  void statusPolled();
  // The Activity page: the app's one live timeline.
  void giveMainWindow(MainWindowParts& parts);

 private:
  AppShared& shared_;
  std::unique_ptr<ActivityAdapter> page_;
  std::int64_t pending_ = 0;
  Lifetime lifetime_;
};

}  // namespace brevanto
