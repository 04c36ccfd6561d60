// The set-up and recovery-code windows in the running app: their models made anew with each
// window over the account, the drive manager, the background work and the search's smart
// features; and the login item the set-up and the settings share. Main thread only.
#pragma once

#include <QVariantMap>
#include <memory>

#include "Brevanto/app/AppShared.h"

namespace brevanto {

class AccountInApp;
class LoginItem;
class SearchInApp;

class SetupInApp {
 public:
  // Each may be none (a command run has no account nor search).
  SetupInApp(AppShared& shared, AccountInApp* account, SearchInApp* search);
  ~SetupInApp();
  SetupInApp(const SetupInApp&) = delete;
  SetupInApp& operator=(const SetupInApp&) = delete;

  // The set-up window's properties: its model and the ask step's ("model", "askModel"); empty
  // without the account.
  QVariantMap window();
  // After each status poll: a sign-out elsewhere brings the sign-in pages back.
  void refresh();
  // The recovery window's properties: the code, its shown form and the drive's name.
  QVariantMap recoveryWindow();
  // Open at login, made on first use.
  LoginItem& loginItem();

 private:
  struct Made;

  AppShared& shared_;
  AccountInApp* account_;
  SearchInApp* search_;
  std::unique_ptr<LoginItem> loginItem_;
  std::unique_ptr<Made> made_;
};

}  // namespace brevanto
