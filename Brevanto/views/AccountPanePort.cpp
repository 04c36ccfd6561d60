/*
 * Collects the pane's fields from the model, the account center and the drive's hooks, and starts
 * the emptying of Recently Deleted.
 */
#include "Brevanto/views/AccountPanePort.h"

#include "Brevanto/account/AccountCenter.h"

namespace brevanto {

AccountPaneFields AccountPaneModelPort::fields() const {
  AccountPaneFields f;
  f.signedIn = model_.signedIn();
  f.account = center_.account();
  // Signed out, these texts stay empty and the status row stays `none`; the model is not asked for
  // them.
  if (f.signedIn) {
    f.badgeLetter = model_.badgeLetter();
    f.nameLine = model_.nameLine();
    f.addressLine = model_.addressLine();
    f.storageNote = model_.storageNote();
    f.statusRow = model_.statusRow();
    f.statusRowTitle = model_.statusRowTitle();
    f.statusRowNote = model_.statusRowNote();
    f.statusRowButton = model_.statusRowButton();
    f.signOutRowTitle = model_.signOutRowTitle();
    f.signOutDialogTitle = model_.signOutDialogTitle();
    f.deleteDialogTitle = model_.deleteDialogTitle();
    f.deleteDialogMessage = model_.deleteDialogMessage();
  }
  f.renaming = model_.renaming();
  f.askingToSignOut = model_.askingToSignOut();
  f.askingToDelete = model_.askingToDelete();
  f.addingContact = model_.addingContact();
  f.problem = model_.problem();
  f.newName = model_.newName;
  // Each hook may be empty. Its field then keeps the default: a default status, no configuration,
  // or false.
  if (drive_.status) f.status = drive_.status();
  if (surroundings_.config) f.config = surroundings_.config();
  f.driveInBucket = drive_.ownStorage && drive_.ownStorage();
  f.emptyEnabled = model_.emptyEnabled() && static_cast<bool>(drive_.emptyTrash);
  return f;
}

// Checks the same two conditions as emptyEnabled in fields(), because the state may have changed
// since the button was drawn. The callback holds `this`, so the port and its model must still
// exist when the answer comes.
void AccountPaneModelPort::emptyRecentlyDeleted() {
  if (!drive_.emptyTrash || !model_.emptyEnabled()) return;
  drive_.emptyTrash(
      [this](const std::optional<std::string>& problem) { model_.emptyingFinished(problem); });
}

}  // namespace brevanto
