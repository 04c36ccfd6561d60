// What the settings window's "Drop Tray" tab shows and does: the four choices read once from
// their keys when the tab is made, their titles and explanations, and every change written
// back at once. Plain C++; the tab's QML binds to its adapter. Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Brevanto/tray/TrayPreferences.h"

namespace drive {
class Preferences;
}

namespace brevanto::tray {

// What this desktop lets the tray do.
struct TrayDesktop {
  // Why the app cannot see drags in other programs here; none where it can.
  std::optional<std::string> dragsUnseen;
  // The desktop shows the app's tray icon, whose menu opens the tray.
  bool trayIcon = true;
};

struct StyleCard {
  TrayStyle style;
  std::string title;
  std::string explanation;
};

class TraySettings {
 public:
  // `appName` is the tray's app name, in the menu-bar card's explanation. `desktop` is asked
  // whenever the tab shows what depends on it (empty: drags are seen and the icon shows).
  TraySettings(drive::Preferences& preferences, std::string appName,
               std::function<TrayDesktop()> desktop = {});

  TrayStyle style() const { return style_; }
  bool openOnDrag() const { return openOnDrag_; }
  // Whether the tray can come out at a drag here: without, the tray's style and the switch
  // cannot act, and the switch shows off (the stored choice is kept for another desktop).
  bool dragsSeen() const;
  bool openOnDragShown() const { return openOnDrag_ && dragsSeen(); }
  // Why the tray cannot come out at a drag, and the way into it that this desktop has; empty
  // where drags are seen.
  std::string desktopNote() const;
  TrayFolders folders() const { return folders_; }
  AfterUpload afterUpload() const { return afterUpload_; }

  // Each writes its key at once (the same value again when it is already chosen); the style and
  // the switch only where drags are seen.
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
  std::function<TrayDesktop()> desktop_;
  TrayStyle style_;
  bool openOnDrag_;
  TrayFolders folders_;
  AfterUpload afterUpload_;
};

}  // namespace brevanto::tray
