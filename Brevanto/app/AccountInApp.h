// The account and the notices of a normal start: the secrets, the account services (the
// account centre over the app's preferences, Google sign-in, the drive-full notices and the
// upload log) and the sign-in's wait. First of the features; the storage moves follow its
// account. Main thread only.
#pragma once

#include <functional>
#include <memory>

#include "Brevanto/app/AppShared.h"

class QTimer;

namespace drive {
class SecretStore;
struct Account;
}  // namespace drive

namespace brevanto {

class AccountCenter;
class AppServices;
class FileAccountPreferences;
class FullCenter;
class GoogleSignIn;
struct MainWindowParts;
class UploadLog;
namespace settings {
class FeedbackAdapter;
}

class AccountInApp {
 public:
  explicit AccountInApp(AppShared& shared);
  ~AccountInApp();
  AccountInApp(const AccountInApp&) = delete;
  AccountInApp& operator=(const AccountInApp&) = delete;

  // The account's refresh from the server at launch; the shell hears when it ended.
  void start();
  // Each account the centre stores, after the services saw it.
  void onAccountChanged(std::function<void(const drive::Account&)> then);

  const std::shared_ptr<const drive::SecretStore>& secrets() const { return secrets_; }
  AppServices& services() { return *services_; }
  AccountCenter& account();
  GoogleSignIn& google();
  FullCenter& full();
  UploadLog& uploadLog();
  // The feedback pane's model over the app's one draft: the tray's panel and the settings'
  // tab show the same draft.
  std::unique_ptr<settings::FeedbackAdapter> feedbackModel();
  // The main window's account row, and the home page's account and full-drive facts.
  void giveMainWindow(MainWindowParts& parts);

 private:
  AppShared& shared_;
  std::shared_ptr<const drive::SecretStore> secrets_;
  std::unique_ptr<FileAccountPreferences> accountPreferences_;
  std::function<void(const drive::Account&)> accountChanged_;
  std::unique_ptr<AppServices> services_;
  std::unique_ptr<QTimer> signInWait_;
};

}  // namespace brevanto
