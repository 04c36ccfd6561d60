// The account tab of the settings window: which layout shows (the signed-out card, or the
// account with its storage, devices and rows), the texts of its header, status rows, action
// rows and dialogs, which sheet or dialog is on screen, and the actions behind every button.
// The storage card's figures are StorageSummary's, the contact row's ContactSheetModel's,
// the devices list SignedInDevicesModel's and the move row MoveRow's; this model places them.
// It keeps no copy of the account: every getter reads the centre, so a sign-in or sign-out
// elsewhere switches the layout. Owned by the pane's view; confined to the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Brevanto/account/KeysPlace.h"
#include "DriveCore/account/Account.h"
#include "DriveCore/config/DriveConfig.h"

namespace brevanto {

class AccountCenter;

class AccountPaneModel {
 public:
  // What the pane reads of the drive manager and the storage-move centre, and asks of them.
  struct Surroundings {
    // DriveManager::config(): this machine's drive, none when none is set up.
    std::function<std::optional<drive::DriveConfig>()> config;
    // DriveManager::mounted(): "Empty…" of the Recently Deleted row needs the drive mounted.
    std::function<bool()> mounted;
    // MoveCenter: a move runs; show its sheet.
    std::function<bool()> isMoving;
    std::function<void()> showMoveSheet;
    // MoveCenter.follow: connects this machine to the drive another machine moved to `to`,
    // with the given quota. Returns the failure's text for the user (moveProblemText), none
    // on success.
    std::function<std::optional<std::string>(const drive::DriveConfig::Backend& to,
                                             std::optional<std::uint64_t> quota)>
        follow;
    // Posts "AccountWantsSignIn".
    std::function<void()> wantsSignIn;
    // Starts a task on the main thread after the current one; without it, runs at once.
    std::function<void(std::function<void()>)> post;
    // appDisplayName(); without it the app's own.
    std::string appName;
    // The secrets are kept in the file store, not the keyring (KeysPlace.h); read from the
    // environment unless told.
    bool keysInFile = keysKeptInFile();
  };

  // The purposes of the own-storage sheet.
  enum class OwnSheet { start, changeBucket, follow };

  // The row at the end of the storage card, below the figures. Own storage: moving, else
  // connectThisMac when this machine's drive is not in a bucket, else changeBucket when it
  // is. The account's storage: moving, else useItHere when this machine's drive is still in
  // a bucket.
  enum class StatusRow {
    none,
    moving,          // MoveRow's title and subtitle, button "Show"
    connectThisMac,  // "Your drive moved to your bucket", button "Connect This Computer…"
    changeBucket,    // the drive is in the user's bucket, button "Change Bucket…"
    useItHere,       // "Your drive moved to <app> Storage", button "Use It Here"
  };

  AccountPaneModel(AccountCenter& center, Surroundings surroundings);

  // Layout: signed out shows only the card "Not signed in" with "Sign In…".
  bool signedIn() const;
  static constexpr const char* notSignedInTitle = "Not signed in";
  static constexpr const char* signInButton = "Sign In\u2026";
  static constexpr const char* editNameButton = "Edit Name";

  // Header (signed in): the badge letter, the name line (the name when present, even empty,
  // else the address) and the address line.
  std::string badgeLetter() const;
  std::string nameLine() const;
  std::string addressLine() const;

  // The note under the storage card; only for an account on its own storage. It says where
  // this computer keeps the bucket's keys.
  std::optional<std::string> storageNote() const;

  // The status row and its texts. `moving` takes its title and subtitle from moveRowText()
  // and has the button "Show"; `none` has no texts.
  StatusRow statusRow() const;
  std::string statusRowTitle() const;
  std::optional<std::string> statusRowNote() const;
  std::string statusRowButton() const;
  // "Change Bucket…" is drawn only while the drive is in a bucket and no move runs.
  bool changeBucketShown() const;

  // "Empty…" on the Recently Deleted row (StorageSummary) is enabled only while mounted.
  bool emptyEnabled() const;

  // The drive on this machine lives in this account's storage.
  bool driveInAccountStorage() const;

  // The action rows.
  std::string signOutRowTitle() const;  // "Sign Out…" (asks first) or "Sign Out"
  static constexpr const char* signOutRowNote = "Your files stay in your drive";
  static constexpr const char* deleteRowTitle = "Delete Account\u2026";

  // The dialogs.
  static constexpr const char* nameAlertTitle = "Your Name";
  static constexpr const char* nameAlertPlaceholder = "Name";
  static constexpr const char* nameAlertMessage =
      "People see this name when you share files with them or ask them for files.";
  std::string signOutDialogTitle() const;
  static constexpr const char* signOutDialogMessage =
      "Your drive stays in the file manager, and files this computer already has still open. "
      "Nothing uploads or syncs until you sign in again; what you add meanwhile waits on this "
      "computer.";
  std::string deleteDialogTitle() const;
  // Follows where the drive lives at the moment it is asked.
  std::string deleteDialogMessage() const;

  // What is on screen. Each is shown only while signed in: a sign-out elsewhere takes the
  // sheet or dialog away with the signed-in layout.
  bool renaming() const { return renaming_ && signedIn(); }
  bool askingToSignOut() const { return askingToSignOut_ && signedIn(); }
  bool askingToDelete() const { return askingToDelete_ && signedIn(); }
  bool addingContact() const { return addingContact_ && signedIn(); }
  std::optional<OwnSheet> ownSheet() const { return signedIn() ? ownSheet_ : std::nullopt; }
  // The failure line under the rows card, and the failure of "Use It Here" (shown as that
  // row's note).
  const std::optional<std::string>& problem() const { return problem_; }
  const std::optional<std::string>& following() const { return following_; }
  // "Use It Here" where no storage-move centre can follow the move.
  static constexpr const char* cannotFollow =
      "This version cannot follow the move yet, so the drive here stays where it is.";

  // The name alert's field; the view edits it directly.
  std::string newName;

  // Actions.
  void signIn();            // "Sign In…" (signed out)
  void editName();          // "Edit Name": the field gets the current name, the alert opens
  void saveName();          // "Save" in the alert (closes it)
  void cancelName();        // "Cancel" in the alert
  void openContact();       // the contact row's button
  void contactDone();       // the contact sheet closes
  void signOutTapped();     // the sign-out row: asks first only for a drive in this account
  void confirmSignOut();    // "Sign Out" in the dialog
  void cancelSignOut();     // "Cancel" in the dialog
  void deleteTapped();      // the delete row
  void confirmDelete();     // "Delete Account" in the dialog
  void cancelDelete();      // "Cancel" in the dialog
  void statusRowPressed();  // the status row's button: Show, Connect, Change Bucket, Use It Here
  void ownSheetClosed();
  // The completion of emptying Recently Deleted: a text becomes the failure line.
  void emptyingFinished(const std::optional<std::string>& problem);

 private:
  const drive::Account* account() const;
  bool isMoving() const;
  bool ownStorage() const;  // this machine's drive is in a bucket
  void post(std::function<void()> task);
  void signOutHere();
  void followAccountStorage(const drive::Account& account);

  AccountCenter& center_;
  Surroundings surroundings_;
  bool renaming_ = false;
  bool askingToSignOut_ = false;
  bool askingToDelete_ = false;
  bool addingContact_ = false;
  std::optional<OwnSheet> ownSheet_;
  std::optional<std::string> problem_;
  std::optional<std::string> following_;
  // Tasks that outlive the pane (the window closed while the server answered) write nothing.
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace brevanto
