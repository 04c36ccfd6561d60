/*
 * Derives the pane's texts and rows afresh from the centre and the surroundings each time they are
 * asked for, and stores only what is open on screen and the last failures. statusRow() is the
 * central choice: title, note, button and press all call it again, so they follow a change of
 * drive or account together. Actions close their dialog first and then hand the work to the centre
 * or to post(). Results that come back later check life_ before they write to the model.
 */
#include "Brevanto/account/AccountPaneModel.h"

#include <utility>
#include <variant>

#include "Brevanto/account/AccountCenter.h"
#include "Brevanto/account/CodeText.h"
#include "Brevanto/manager/AppHelpers.h"

namespace brevanto {

AccountPaneModel::AccountPaneModel(AccountCenter& center, Surroundings surroundings)
    : center_(center), surroundings_(std::move(surroundings)) {
  if (surroundings_.appName.empty()) surroundings_.appName = appDisplayName();
}

// Points into the centre's own optional, so it holds only until the account is stored again or
// forgotten. Use it within the current call and copy what a later task needs.
const drive::Account* AccountPaneModel::account() const {
  const auto& account = center_.account();
  return account ? &*account : nullptr;
}

bool AccountPaneModel::signedIn() const { return account() != nullptr; }

bool AccountPaneModel::isMoving() const {
  return surroundings_.isMoving && surroundings_.isMoving();
}

// False both without a drive and for a drive in account storage, so a caller that must tell the
// two apart has to look at the config too, as statusRow() does.
bool AccountPaneModel::ownStorage() const {
  if (!surroundings_.config) return false;
  const auto config = surroundings_.config();
  return config && std::holds_alternative<drive::S3Config>(config->backend);
}

// Without a post neighbour the task runs before this returns, so callers change their own state
// first.
void AccountPaneModel::post(std::function<void()> task) {
  if (surroundings_.post)
    surroundings_.post(std::move(task));
  else
    task();
}

std::string AccountPaneModel::badgeLetter() const {
  return account() ? account()->initial() : std::string("?");
}

std::string AccountPaneModel::nameLine() const {
  const auto* a = account();
  if (!a) return {};
  return a->name ? *a->name : a->email;
}

std::string AccountPaneModel::addressLine() const { return account() ? account()->email : ""; }

std::optional<std::string> AccountPaneModel::storageNote() const {
  if (!account() || !account()->isOwnStorage()) return std::nullopt;
  return "You pay your provider for the space. " + keysStaySentence(surroundings_.keysInFile);
}

// A running move wins over everything else. An account on its own storage gives connectThisMac for
// a drive outside a bucket, changeBucket for one in a bucket and none without a drive. An account
// on the account's storage gives useItHere only while the drive here is still in a bucket.
AccountPaneModel::StatusRow AccountPaneModel::statusRow() const {
  const auto* a = account();
  if (!a) return StatusRow::none;
  if (isMoving()) return StatusRow::moving;
  if (a->isOwnStorage()) {
    const bool configured = surroundings_.config && surroundings_.config().has_value();
    if (configured && !ownStorage()) return StatusRow::connectThisMac;
    if (ownStorage()) return StatusRow::changeBucket;
    return StatusRow::none;
  }
  return ownStorage() ? StatusRow::useItHere : StatusRow::none;
}

std::string AccountPaneModel::statusRowTitle() const {
  switch (statusRow()) {
    case StatusRow::connectThisMac:
      return "Your drive moved to your bucket";
    case StatusRow::changeBucket:
      return "Your drive is in your own bucket";
    case StatusRow::useItHere:
      return "Your drive moved to " + surroundings_.appName + " Storage";
    case StatusRow::none:
    case StatusRow::moving:
      break;
  }
  return {};
}

std::optional<std::string> AccountPaneModel::statusRowNote() const {
  switch (statusRow()) {
    case StatusRow::connectThisMac:
      return "It was moved from another computer. Connect this one to it to keep using your "
             "files here.";
    case StatusRow::useItHere:
      // A failed "Use It Here" takes the place of the usual explanation until the next attempt
      // clears it.
      if (following_) return following_;
      return "It was moved from another computer. Use it from there on this computer too.";
    case StatusRow::none:
    case StatusRow::moving:
    case StatusRow::changeBucket:
      break;
  }
  return std::nullopt;
}

std::string AccountPaneModel::statusRowButton() const {
  switch (statusRow()) {
    case StatusRow::moving:
      return "Show";
    case StatusRow::connectThisMac:
      return "Connect This Computer\u2026";
    case StatusRow::changeBucket:
      return "Change Bucket\u2026";
    case StatusRow::useItHere:
      return "Use It Here";
    case StatusRow::none:
      break;
  }
  return {};
}

bool AccountPaneModel::emptyEnabled() const {
  return surroundings_.mounted && surroundings_.mounted();
}

bool AccountPaneModel::changeBucketShown() const { return ownStorage() && !isMoving(); }

// The kind of storage and the account id must both match. A drive stored under account "a" while
// "b" is signed in gives false, so signing out does not ask first and the delete dialog says the
// drive's files are not touched.
bool AccountPaneModel::driveInAccountStorage() const {
  const auto* a = account();
  if (!a || !surroundings_.config) return false;
  const auto config = surroundings_.config();
  if (!config) return false;
  const auto* storage = std::get_if<drive::AccountStorageConfig>(&config->backend);
  return storage && storage->accountID == a->id;
}

// Uses the same test as signOutTapped(), so the ellipsis appears exactly when a dialog will
// follow.
std::string AccountPaneModel::signOutRowTitle() const {
  return driveInAccountStorage() ? "Sign Out\u2026" : "Sign Out";
}

std::string AccountPaneModel::signOutDialogTitle() const {
  return "Sign out of " + surroundings_.appName + " on this computer?";
}

std::string AccountPaneModel::deleteDialogTitle() const {
  return "Delete your " + surroundings_.appName + " account?";
}

std::string AccountPaneModel::deleteDialogMessage() const {
  if (driveInAccountStorage())
    return "Your account and all the files stored in it are deleted for good, and this computer "
           "is signed out. This cannot be undone.";
  return "Your account is deleted and this computer is signed out. This cannot be undone. The "
         "files in the drive on this computer are not kept in your account and are not touched.";
}

// The getters merely hide an open dialog while signed out; the flags stay set. Without this reset
// the old dialog would reappear as soon as the next account is present.
void AccountPaneModel::signIn() {
  // Whatever was open belonged to the account that went away.
  renaming_ = askingToSignOut_ = askingToDelete_ = addingContact_ = false;
  ownSheet_.reset();
  if (surroundings_.wantsSignIn) surroundings_.wantsSignIn();
}

void AccountPaneModel::editName() {
  if (!account()) return;
  newName = account()->name.value_or("");
  renaming_ = true;
}

// Closes the alert whatever was typed. "  Ann " is sent as "Ann", and a name of only spaces or
// tabs sends nothing and keeps the old one.
void AccountPaneModel::saveName() {
  renaming_ = false;
  const std::string trimmed = trimSpacesAndTabs(newName);
  if (trimmed.empty()) return;
  // The answer may arrive after the window closed; it then writes nothing back.
  center_.rename(trimmed,
                 [this, life = std::weak_ptr<int>(life_)](const std::exception_ptr& failure) {
                   // life_ ends with the model, so an expired pointer means `this` is gone. The
                   // test must stay ahead of any use of a member.
                   if (life.expired()) return;
                   if (failure)
                     problem_ = AccountCenter::failureText(failure);
                   else
                     problem_.reset();
                 });
}

void AccountPaneModel::cancelName() { renaming_ = false; }

void AccountPaneModel::openContact() { addingContact_ = true; }

void AccountPaneModel::contactDone() { addingContact_ = false; }

// The posted task captures the centre and not the model, so the sign-out still happens when the
// pane closes first. The centre has to outlive the task.
void AccountPaneModel::signOutTapped() {
  if (driveInAccountStorage())
    askingToSignOut_ = true;
  else
    post([&center = center_] { center.signOutHere(); });
}

void AccountPaneModel::confirmSignOut() {
  askingToSignOut_ = false;
  post([&center = center_] { center.signOutHere(); });
}

void AccountPaneModel::cancelSignOut() { askingToSignOut_ = false; }

void AccountPaneModel::deleteTapped() { askingToDelete_ = true; }

void AccountPaneModel::confirmDelete() {
  askingToDelete_ = false;
  center_.deleteAccount(
      [this, life = std::weak_ptr<int>(life_)](const std::exception_ptr& failure) {
        if (life.expired()) return;
        // A success also clears the line left by an earlier failure.
        problem_ = failure ? std::optional<std::string>(AccountCenter::failureText(failure))
                           : std::nullopt;
      });
}

void AccountPaneModel::cancelDelete() { askingToDelete_ = false; }

// Decides by the state at the moment of the press, not by what was drawn, so a row that has since
// become none does nothing.
void AccountPaneModel::statusRowPressed() {
  switch (statusRow()) {
    case StatusRow::moving:
      if (surroundings_.showMoveSheet) surroundings_.showMoveSheet();
      break;
    case StatusRow::connectThisMac:
      ownSheet_ = OwnSheet::follow;
      break;
    case StatusRow::changeBucket:
      ownSheet_ = OwnSheet::changeBucket;
      break;
    case StatusRow::useItHere:
      // The account cannot be null here: statusRow() gives none without one.
      followAccountStorage(*account());
      break;
    case StatusRow::none:
      break;
  }
}

void AccountPaneModel::ownSheetClosed() { ownSheet_.reset(); }

// No problem leaves an earlier failure line as it is; only a new text replaces it.
void AccountPaneModel::emptyingFinished(const std::optional<std::string>& problem) {
  if (problem) problem_ = problem;
}

// Clears the old failure before posting, as a task that runs at once would otherwise have its
// result wiped. `follow` is copied too, so the move is still followed when the pane has closed;
// only the result is then dropped.
void AccountPaneModel::followAccountStorage(const drive::Account& account) {
  following_.reset();
  // A copy of the record: the task runs after the current event, when the centre may hold
  // another account.
  post([this, &center = center_, follow = surroundings_.follow, life = std::weak_ptr<int>(life_),
        account] {
    const drive::DriveConfig::Backend to =
        drive::AccountStorageConfig{center.client().site(), account.id};
    // A quota of 0 is passed on as no quota rather than as a limit of zero bytes.
    const std::optional<std::uint64_t> quota =
        account.quotaBytes > 0 ? std::optional<std::uint64_t>(account.quotaBytes) : std::nullopt;
    // Without a centre to follow the move nothing happens, and the row must say so.
    std::optional<std::string> failure = std::string(cannotFollow);
    // follow() returns none on success, which overwrites the preset text and leaves the row
    // without a failure.
    if (follow) failure = follow(to, quota);
    if (!life.expired()) following_ = failure;
  });
}

}  // namespace brevanto
