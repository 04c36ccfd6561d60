// The first-run set-up window's state and actions: sign-in gate, welcome, naming and making a
// drive on the account's storage or in the user's own bucket, opening an existing drive with its
// recovery code, the recovery code, smart features, last choices and the closing step. Which
// step shows is computed from the state, never stored. Plain C++ that tests drive without a
// display; a thin Qt adapter publishes it.
//
// Threads: the model, the drive manager and the account centre belong to the main thread. An
// action's blocking work (the account server, a bucket, a catalog restore, the mount program)
// runs through Links::background on another thread and touches none of them; its results are
// applied when it comes back on the main thread. `working` is the guard against a second start.
// The model is held in a shared_ptr: work that comes back after the window went is dropped.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Brevanto/account/KeysPlace.h"
#include "Brevanto/move/BucketDetails.h"
#include "Brevanto/platform/LanguageModel.h"
#include "DriveCore/account/Account.h"
#include "DriveCore/stores/account/AccountStorageConfig.h"

namespace drive {
struct DevicePass;
struct DriveConfig;
class Preferences;
}  // namespace drive

namespace brevanto {

class AccountCenter;
class DriveManager;
class LoginItem;

class SetupModel : public std::enable_shared_from_this<SetupModel> {
 public:
  struct Links {
    // Runs `work` on another thread, then `done` on the main thread. Empty: both at once.
    std::function<void(std::function<void()> work, std::function<void()> done)> background;
    // The service's web site (the account's storage lives under it).
    std::string site;
    // Blocking, off the main thread. The used bytes of the account's storage.
    std::function<std::uint64_t(const drive::AccountStorageConfig&)> usedBytes;
    // Blocking, off the main thread. Tells the account server which storage the account uses
    // and gives the account it answers (stored on the main thread afterwards).
    std::function<drive::Account(const std::string& kind)> useStorage;
    // Blocking, off the main thread. The bucket test (BucketDetails.h).
    std::function<BucketTest(const BucketDetails&)> testBucket;
    // Opens a folder in the file manager.
    std::function<void(const std::filesystem::path&)> showFolder;
    // Opens the window of that identifier and brings the app forward.
    std::function<void(const std::string&)> openWindow;
    // Shows that section of the main window ("freeUp"…), once the window is open.
    std::function<void(const std::string&)> showSection;
    // Closes the window of that identifier.
    std::function<void(const std::string&)> closeWindow;
    // Opens an address in the browser (the bucket guide).
    std::function<void(const std::string&)> openAddress;
    // The smart features' neighbours: preferences, the two indexes and the rules centre. The
    // indexes and the rules centre are told through these seams; empty ones are skipped.
    drive::Preferences* preferences = nullptr;
    std::function<void()> contentIndexUpdate;
    std::function<void()> pictureIndexUpdate;
    std::function<void(bool)> setRulesEnabled;
    std::function<ModelAvailability()> modelAvailability;
    // Why the on-device model cannot be used now (none: it can), and the desktop's file
    // dialog for a model file, whose choice the app keeps (true when one was chosen).
    std::function<std::optional<std::string>()> modelReason;
    std::function<bool()> chooseModelFile;
    // Open at login; none: the switch is applied nowhere.
    const LoginItem* loginItem = nullptr;
    // Blocking, off the main thread: whether notifications can be shown (a notification
    // server is on the session bus).
    std::function<bool()> notificationsAvailable;
    // Another of the user's computers approves this one (the device-approval views). Empty in
    // a build without them: asking goes straight to the recovery code.
    std::function<void(const drive::AccountStorageConfig&, std::uint64_t quota)> startAsking;
    std::function<void()> cancelAsking;
    // The sign-in pages are about to show again: they start over on their first page, however
    // far an earlier sign-in went (a sign-out must not find "You're signed in").
    std::function<void()> signInStarts;
    // A launch-argument command runs (the renderer): no notification read, no sign-in gate.
    bool commandRun = false;
    // "--ai-off" in a command run: the smart-features step shows its unavailable state.
    bool aiOff = false;
    // Where failures that the person does not see are noted (the system log by default).
    std::function<void(const std::string&)> log;
    // The secrets are kept in the file store, not the keyring (KeysPlace.h); read from the
    // environment unless told.
    bool keysInFile = keysKeptInFile();
  };

  // What the window shows in place of a step.
  enum class Page { removedMac, signIn, welcome, step };

  // The card of the step shown (Parts of the set-up frame).
  struct Card {
    std::optional<int> step;
    int count = 0;
    std::string title;
    std::string text;
    std::string go;
    bool busy = false;
    bool canGo = false;
    std::optional<std::string> other;
    bool keepsRoom = true;
  };

  // `manager` and `account` must outlive the model (and its pending work).
  static std::shared_ptr<SetupModel> make(DriveManager& manager, AccountCenter& account,
                                          Links links, std::string appName);
  SetupModel(DriveManager& manager, AccountCenter& account, Links links, std::string appName);

  // ---- state (the fields of the set-up, as the views read them)
  bool accountHasDrive = false;
  bool byCode = false;
  bool restoring = false;
  std::string volumeName;
  std::string recoveryInput;
  std::optional<std::string> newCode;
  bool started = false;
  bool codeSaved = false;
  bool askedAboutAI = false;
  bool askedChoices = false;
  bool own = false;
  BucketDetails bucket;
  bool smartSearch = true;
  bool smartNames = false;
  bool smartPictures = true;
  bool smartWhats = false;
  bool opensAtLogin = true;
  bool notificationsOn = false;
  bool gentle = false;
  bool signingIn = false;

  bool working() const { return working_; }
  const std::optional<std::string>& problem() const { return problem_; }

  // ---- what shows
  Page page() const;
  // The key of the step to show: name, bucket, code, ai, choices, space, open or ask.
  std::string step() const;
  // The key's position in the step list `own` selects; 0 for a key not in it.
  int stepNumber(const std::string& key) const;
  int stepCount() const;
  Card card() const;
  // The line under the bucket form: which storage works, and where this computer keeps the
  // bucket's keys.
  std::string bucketFooter() const;
  // The drive name is usable: not empty once trimmed of spaces and tabs, and without "/".
  bool nameIsValid() const;
  // The recovery-code box's drive name.
  std::string codeBoxDrive() const;
  // The smart-features step's unavailable state (U): the model cannot be used, or a command
  // run with "--ai-off".
  bool smartUnavailable() const;
  // Its warning: what is really the case, and whether it offers "Choose Model File…" (a
  // computer that cannot run the model, or a model still loading, gets no button).
  std::string smartWarning() const;
  bool smartWarningOffersChoice() const;
  // "Choose Model File…": the file dialog; a model that can be used now turns its features on.
  void chooseModelFile();
  // Asking another computer is part of this build.
  bool canAsk() const { return static_cast<bool>(links_.startAsking); }

  // ---- the window's life
  // When the window comes on screen: a signed-out person signs in first.
  void appeared();
  // After anything that may have changed the account (a sign-in page's action, a poll).
  void accountChanged();
  void signInDone();
  void signInAgain();
  void continueFromWelcome() { started = true; }

  // ---- the steps' actions
  void createDrive();
  void haveDrive();
  void useOwnStorage();
  void connectBucket();
  void bucketBack();
  void openBucketGuide();
  void openDrive();
  void askOtherMac();
  void useRecoveryCode();
  // Another computer approved this one: opens the drive with the pass's recovery code and
  // volume name on `storage`, mounts it, shows it and closes the window; `done` gets none, or
  // the sentence of the failure (the ask view shows it).
  void openApproved(const drive::DevicePass& pass, const drive::AccountStorageConfig& storage,
                    std::uint64_t quota, std::function<void(std::optional<std::string>)> done);
  void savedCode();
  void smartContinue();
  void turnAllOff();
  void readNotificationSetting();
  void askForNotifications();
  void choicesContinue();
  void finishInMainWindow();
  void finishInFileManager();

  // Told after each change the model made on its own (work that came back).
  std::function<void()> changed;

 private:
  void background(std::function<void()> work, std::function<void()> done);
  // Shows the sign-in pages in place of the steps.
  void enterSignIn();
  void fail(const std::exception_ptr& error);
  void finishWorking();
  // Asks off the main thread how much the account's storage holds: a drive there is opened;
  // `whenEmpty` runs, on the main thread, when there is none.
  void afterUsage(const drive::AccountStorageConfig& storage,
                  std::function<void(SetupModel&)> whenEmpty);
  void startAsking();
  std::optional<drive::AccountStorageConfig> accountStorage() const;
  std::uint64_t accountQuota() const;
  // Mounts the drive off the main thread, then runs `then` with the answer.
  void mountThen(std::function<void(bool)> then);
  void openedDrive(const drive::DriveConfig& config, const std::optional<drive::Account>& account);
  void applySmartFeatures();
  void applyChoices();
  void note(const std::string& line) const;

  DriveManager& manager_;
  AccountCenter& account_;
  Links links_;
  std::string appName_;
  bool working_ = false;
  std::optional<std::string> problem_;
  bool lastSignedIn_ = false;
};

}  // namespace brevanto
