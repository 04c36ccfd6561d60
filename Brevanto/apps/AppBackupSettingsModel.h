// What the settings window's App Backup tab and its restore sheet show, computed from the
// backup controller at each drawing, and the actions they pass to it. Owns only the view's own
// state (whether the sheet is open, the source chosen in it). Main thread only; plain C++.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Brevanto/apps/AppBackupCenter.h"

namespace brevanto {

// A past moment as these views show it: "Today at 9:41", "Yesterday at 9:41", or the day and
// the month's full name "at" the time, in the local time zone and the user's locale.
std::string dayAndTime(drive::BackupDate moment, drive::BackupDate now);

class AppBackupSettingsModel {
 public:
  struct AppRow {
    std::string id;
    // With how it is installed when another app bears the same name: "Discord (Flatpak)".
    std::string name;
    // The second line: what is kept, then its size, which a long line never cuts off.
    std::string detail;
    std::string size;  // empty when the app is off for its reason
    bool on = false;
    bool enabled = false;  // the switch, while backups are switched off: disabled
  };
  struct RestoreRow {
    std::string id;
    std::string name;
    bool installed = false;
    std::string state;  // "Installed" or "Not installed yet: restored once it is"
  };

  AppBackupSettingsModel(std::shared_ptr<AppBackupCenter> center,
                         std::function<drive::BackupDate()> now);

  AppBackupCenter& center() { return *center_; }

  // The section.
  std::string lastBackupText() const;
  std::string backUpTitle() const;
  bool canBackUp() const;
  bool looking() const { return center_->candidates().empty(); }
  std::vector<AppRow> appRows() const;
  // The apps whose data was found nowhere, named under the list; empty when there are none.
  std::string notFoundText() const;
  std::string restoreTitle() const;
  bool canOpenRestore() const;

  // The section came on screen; the controller asked to offer a restore while it shows.
  void appeared();
  void wantsRestoreChanged();
  void backUpNow() { center_->backUpNow(std::nullopt); }
  void setEnabled(bool on) { center_->setEnabled(on); }
  void setIncluded(const std::string& id, bool on);
  void openRestore() {
    restoring_ = true;
    source_.clear();
  }

  // The sheet.
  bool restoring() const { return restoring_; }
  void closeRestore() { restoring_ = false; }
  const std::string& source() const { return source_; }
  void chooseSource(const std::string& mac) { source_ = mac; }
  std::optional<drive::AppBackupManifest> chosenManifest() const;
  std::string sheetTitle() const;
  bool showsPicker() const { return center_->backups().size() >= 2; }
  std::vector<std::string> sourceChoices() const;
  std::string sheetNote() const;
  std::vector<RestoreRow> restoreRows() const;
  std::string restoreButtonTitle() const;
  bool canRestore() const;
  // Closes the sheet and restores every app of the chosen backup (the rest wait).
  void restore();

 private:
  std::shared_ptr<AppBackupCenter> center_;
  std::function<drive::BackupDate()> now_;
  bool restoring_ = false;
  std::string source_;
};

}  // namespace brevanto
