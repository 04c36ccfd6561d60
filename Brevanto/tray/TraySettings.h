// What the settings window's "Drop Tray" tab shows and does: the four choices read once from
// their keys when the tab is made, their titles and explanations, and every change written
// back at once. Plain C++; the tab's QML binds to its adapter. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "Brevanto/tray/TrayPreferences.h"

namespace drive {
class Preferences;
}

namespace brevanto::tray {

struct StyleCard {
  TrayStyle style;
  std::string title;
  std::string explanation;
};

class TraySettings {
 public:
  // `appName` is the tray's app name, in the menu-bar card's explanation.
  TraySettings(drive::Preferences& preferences, std::string appName);

  TrayStyle style() const { return style_; }
  bool openOnDrag() const { return openOnDrag_; }
  TrayFolders folders() const { return folders_; }
  AfterUpload afterUpload() const { return afterUpload_; }

  // Each writes its key at once (the same value again when it is already chosen).
  void chooseStyle(TrayStyle style);
  void setOpenOnDrag(bool on);
  void chooseFolders(TrayFolders folders);
  void chooseAfterUpload(AfterUpload choice);

  // The styles offered here. The top-of-the-screen style is left out: no Linux screen has a
  // notch to grow from. A stored value of it is left in the file and read as automatic.
  std::vector<StyleCard> styleCards() const;
  static std::vector<std::string> folderTitles();
  static std::vector<std::string> afterUploadTitles();
  std::string afterUploadExplanation() const;
  std::string footer() const;

 private:
  void write(const char* key, const std::string& value);

  drive::Preferences& preferences_;
  std::string appName_;
  TrayStyle style_;
  bool openOnDrag_;
  TrayFolders folders_;
  AfterUpload afterUpload_;
};

}  // namespace brevanto::tray
