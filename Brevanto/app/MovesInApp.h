// Storage moves in the running app: the move centre over the drive manager and the account
// (it follows each account the account centre stores), its sheets' windows, and an unfinished
// move resumed at launch. First among the background services of a normal start. Main thread
// only.
#pragma once

#include <memory>

#include "Brevanto/app/AppShared.h"

namespace brevanto {

class AccountInApp;
class MoveCenter;
class MoveWindows;

class MovesInApp {
 public:
  MovesInApp(AppShared& shared, AccountInApp& account);
  ~MovesInApp();
  MovesInApp(const MovesInApp&) = delete;
  MovesInApp& operator=(const MovesInApp&) = delete;

  // Shared with the account pane's hooks, which find it gone after the app.
  const std::shared_ptr<MoveCenter>& center() const { return center_; }
  MoveWindows& windows() { return *windows_; }

 private:
  std::shared_ptr<MoveCenter> center_;
  std::unique_ptr<MoveWindows> windows_;
};

}  // namespace brevanto
