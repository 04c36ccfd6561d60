// The account and the notices of a normal start: the app's one account centre (session in the
// secret store, account in the preferences), its one Google sign-in, whose answers come back
// as arguments of later launches, and the drive-full and signed-out watcher, fed after each
// status poll and each account change. Plain C++ so tests drive it without a display; the
// shell owns it for the app's life and supplies the Qt parts (browser, timer, notifier, menu
// icon). Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Brevanto/account/AccountCenter.h"
#include "Brevanto/account/GoogleSignIn.h"
#include "Brevanto/activity/UploadLog.h"
#include "Brevanto/manager/FullCenter.h"
#include "DriveCore/engine/DriveStatus.h"

namespace drive {
class Preferences;
}

namespace brevanto {

class AccountPreferences;
class DriveManager;
class Notifier;

class AppServices {
 public:
  struct Links {
    std::shared_ptr<drive::Clock> clock;  // none: the system clocks
    std::shared_ptr<Notifier> notifier;   // none: notices go nowhere
    // A command run gives no notices.
    bool commandRun = false;
    // Opens the authorization page in the system browser; a failure is thrown.
    GoogleSignIn::Opener openBrowser;
    // Google's token requests; none: a client of the sign-in's own.
    drive::AccountClient::Transport googleTransport;
    // Called once the browser opened for a sign-in: the app's one-second timer is to call
    // waitTick() until it answers false.
    std::function<void()> startWaitTicks;
    // Runs a task later on the main thread (the account refresh the watcher asks for).
    std::function<void(std::function<void()>)> post;
    // Where the account's requests run: `work` on another thread, then `done` on the main
    // thread. None: at once, on the calling thread.
    AccountCenter::Background background;
    // Asks the app to show sign-in.
    std::function<void()> wantsSignIn;
    // What the feedback names: the app's version and the system's.
    std::string appVersion = "? (?)";
    std::string systemVersion = "?";
    // After every account the centre stores (the move centre follows it).
    std::function<void(const drive::Account&)> accountChanged;
    // The menu-bar icon's attention flag and its setter.
    std::function<bool()> menuIconFull;
    std::function<void(bool)> setMenuIconFull;
  };

  // The Google settings of this build, overridden by the preferences "GoogleClientID",
  // "GoogleAuthorizationEndpoint" and "GoogleTokenEndpoint" when they hold a text. The
  // build's client id is empty unless one was configured, so Google is not offered.
  static GoogleSignIn::Settings googleSettings(const drive::Preferences& preferences,
                                               const std::string& builtClientID);

  // `manager`, `secrets` and `preferences` must outlive this object.
  AppServices(DriveManager& manager, const drive::SecretStore& secrets,
              AccountPreferences& preferences, drive::AccountClient client,
              GoogleSignIn::Settings google, Links links);
  ~AppServices();
  AppServices(const AppServices&) = delete;
  AppServices& operator=(const AppServices&) = delete;

  AccountCenter& account() { return *account_; }
  GoogleSignIn& google() { return *google_; }
  FullCenter& full() { return full_; }
  // The app's one upload log, started with the services and fed every polled status.
  UploadLog& uploadLog() { return uploadLog_; }

  // At launch: refreshes the account from the server, then starts the watch with the present
  // values; `refreshed` runs on the main thread after that, however the refresh ended.
  void start(std::function<void()> refreshed = {});
  // After each pass of the drive manager's status poll, and after each account change. The
  // centre's stored accounts and remote sign-outs feed the watcher themselves; a sign-out on
  // this machine reaches it with the next poll.
  void statusPolled();
  void accountChanged() { feed(); }
  // A later launch's arguments, the program path first. Each other argument goes to the Google
  // sign-in, except URLs of the drive's own scheme; answers those and the arguments it did not
  // take, in order.
  std::vector<std::string> launched(const std::vector<std::string>& arguments);
  // One tick of the sign-in's timer: ends a sign-in whose time is up. True while one waits.
  bool waitTick();

 private:
  FullCenter::Links watcherLinks();
  // Gives the watcher the present (config, status, account) when any of them changed since
  // the last value it had.
  void feed();

  DriveManager& manager_;
  Links links_;
  std::unique_ptr<AccountCenter> account_;
  std::unique_ptr<GoogleSignIn> google_;
  FullCenter full_;
  UploadLog uploadLog_;
  struct Fed {
    std::optional<drive::DriveConfig> config;
    drive::DriveStatus status;
    std::optional<drive::Account> account;
  };
  std::optional<Fed> fed_;
};

}  // namespace brevanto
