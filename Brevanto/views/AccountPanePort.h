// What the account pane reads (the model's layout, texts and open dialogs, and the drive's
// figures for its storage card) and the actions its controls start: the seam between the QML
// pane and AccountPaneModel, so a test can stand a recording fake in its place. Main thread
// only.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Brevanto/account/AccountPaneModel.h"
#include "DriveCore/account/Account.h"
#include "DriveCore/config/DriveConfig.h"
#include "DriveCore/engine/DriveStatus.h"

namespace brevanto {

struct AccountPaneFields {
  bool signedIn = false;
  std::optional<drive::Account> account;
  std::string badgeLetter;
  std::string nameLine;
  std::string addressLine;
  std::optional<std::string> storageNote;
  AccountPaneModel::StatusRow statusRow = AccountPaneModel::StatusRow::none;
  std::string statusRowTitle;
  std::optional<std::string> statusRowNote;
  std::string statusRowButton;
  std::string signOutRowTitle;
  bool renaming = false;
  bool askingToSignOut = false;
  bool askingToDelete = false;
  bool addingContact = false;
  std::string signOutDialogTitle;
  std::string deleteDialogTitle;
  std::string deleteDialogMessage;
  std::optional<std::string> problem;
  std::string newName;
  // The storage card's inputs: the drive's report and configuration, whether the drive is in
  // a bucket, and whether "Empty…" can act now.
  drive::DriveStatus status;
  std::optional<drive::DriveConfig> config;
  bool driveInBucket = false;
  bool emptyEnabled = false;
};

class AccountPanePort {
 public:
  virtual ~AccountPanePort() = default;
  virtual AccountPaneFields fields() const = 0;
  virtual void signIn() = 0;
  virtual void editName() = 0;
  virtual void setNewName(const std::string& text) = 0;
  virtual void saveName() = 0;
  virtual void cancelName() = 0;
  virtual void openContact() = 0;
  virtual void contactDone() = 0;
  virtual void signOutTapped() = 0;
  virtual void confirmSignOut() = 0;
  virtual void cancelSignOut() = 0;
  virtual void deleteTapped() = 0;
  virtual void confirmDelete() = 0;
  virtual void cancelDelete() = 0;
  virtual void statusRowPressed() = 0;
  virtual void emptyRecentlyDeleted() = 0;
};

// The live port over the pane's model.
class AccountPaneModelPort : public AccountPanePort {
 public:
  struct Drive {
    std::function<drive::DriveStatus()> status;  // DriveManager's last report
    std::function<bool()> ownStorage;            // the drive is in a bucket
    // Asks to empty Recently Deleted and calls back with a failure's text, or none. Without
    // it "Empty…" stays disabled.
    std::function<void(std::function<void(const std::optional<std::string>&)>)> emptyTrash;
  };

  AccountPaneModelPort(AccountPaneModel& model, const AccountCenter& center,
                       AccountPaneModel::Surroundings surroundings, Drive drive)
      : model_(model),
        center_(center),
        surroundings_(std::move(surroundings)),
        drive_(std::move(drive)) {}

  AccountPaneFields fields() const override;
  void signIn() override { model_.signIn(); }
  void editName() override { model_.editName(); }
  void setNewName(const std::string& text) override { model_.newName = text; }
  void saveName() override { model_.saveName(); }
  void cancelName() override { model_.cancelName(); }
  void openContact() override { model_.openContact(); }
  void contactDone() override { model_.contactDone(); }
  void signOutTapped() override { model_.signOutTapped(); }
  void confirmSignOut() override { model_.confirmSignOut(); }
  void cancelSignOut() override { model_.cancelSignOut(); }
  void deleteTapped() override { model_.deleteTapped(); }
  void confirmDelete() override { model_.confirmDelete(); }
  void cancelDelete() override { model_.cancelDelete(); }
  void statusRowPressed() override { model_.statusRowPressed(); }
  void emptyRecentlyDeleted() override;

 private:
  AccountPaneModel& model_;
  const AccountCenter& center_;
  AccountPaneModel::Surroundings surroundings_;
  Drive drive_;
};

// Fixed fields and no actions: the renderer's samples.
class SampleAccountPanePort : public AccountPanePort {
 public:
  explicit SampleAccountPanePort(AccountPaneFields fields) : fields_(std::move(fields)) {}
  AccountPaneFields fields() const override { return fields_; }
  void signIn() override {}
  void editName() override {}
  void setNewName(const std::string&) override {}
  void saveName() override {}
  void cancelName() override {}
  void openContact() override {}
  void contactDone() override {}
  void signOutTapped() override {}
  void confirmSignOut() override {}
  void cancelSignOut() override {}
  void deleteTapped() override {}
  void confirmDelete() override {}
  void cancelDelete() override {}
  void statusRowPressed() override {}
  void emptyRecentlyDeleted() override {}

 private:
  AccountPaneFields fields_;
};

}  // namespace brevanto
