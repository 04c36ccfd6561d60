#include "Brevanto/tray/TraySettings.h"

#include "DriveCore/platform/Preferences.h"

namespace brevanto::tray {

TraySettings::TraySettings(drive::Preferences& preferences, std::string appName,
                           std::function<TrayDesktop()> desktop)
    : preferences_(preferences),
      appName_(std::move(appName)),
      desktop_(std::move(desktop)),
      style_(trayStyle(preferences)),
      openOnDrag_(tray::openOnDrag(preferences)),
      folders_(trayFolders(preferences)),
      afterUpload_(trayAfterUpload(preferences)) {}

void TraySettings::write(const char* key, const std::string& value) {
  try {
    preferences_.setString(key, value);
  } catch (const std::exception&) {
    // The choice shows; it holds for this run only when the file cannot be written.
  }
}

// Where the tray cannot come out at a drag, neither its style nor the switch can act: the view
// shows both disabled, and a choice that still arrives changes nothing.
void TraySettings::chooseStyle(TrayStyle style) {
  if (!dragsSeen()) return;
  style_ = style;
  write(kTrayStyleKey, rawValue(style));
}

void TraySettings::setOpenOnDrag(bool on) {
  if (!dragsSeen()) return;
  openOnDrag_ = on;
  try {
    preferences_.setBool(kTrayOpenOnDragKey, on);
  } catch (const std::exception&) {
  }
}

void TraySettings::chooseFolders(TrayFolders folders) {
  folders_ = folders;
  write(kTrayFoldersKey, rawValue(folders));
}

void TraySettings::chooseAfterUpload(AfterUpload choice) {
  afterUpload_ = choice;
  write(kTrayAfterUploadKey, rawValue(choice));
}

std::vector<StyleCard> TraySettings::styleCards() const {
  // Without a tray on this desktop there is no icon to grow out of: the drop tray comes from
  // the edge the desktop keeps for its bar, whichever style is chosen.
  if (desktop_ && !desktop_().trayIcon)
    return {{TrayStyle::automatic, "Automatic",
             "From the edge of the screen where this desktop keeps its bar."},
            {TrayStyle::menuBar, "Tray",
             "Out of the tray at the " + appName_ + " icon, once this desktop shows a tray; "
             "until then as Automatic."}};
  return {{TrayStyle::automatic, "Automatic", "Out of the tray, wherever this desktop shows it."},
          {TrayStyle::menuBar, "Tray", "Always out of the tray, at the " + appName_ + " icon."}};
}

std::vector<std::string> TraySettings::folderTitles() {
  return {"Pinned and Recent", "Pinned Only", "Recent Only"};
}

std::vector<std::string> TraySettings::afterUploadTitles() {
  return {"Ask What to Do", "Remove the Originals", "Keep the Originals"};
}

std::string TraySettings::afterUploadExplanation() const {
  switch (afterUpload_) {
    case AfterUpload::ask:
      return "The tray asks once the upload is finished. Nothing is removed from this computer "
             "before that.";
    case AfterUpload::remove:
      return "Originals are removed from this computer only once every file is safely uploaded "
             "and checked. They are not put in the Bin.";
    case AfterUpload::keep:
      return "Dropped files are copied. The originals stay on this computer until you remove "
             "them yourself.";
  }
  return "";
}

bool TraySettings::dragsSeen() const { return !desktop_ || !desktop_().dragsUnseen; }

std::string TraySettings::desktopNote() const {
  if (!desktop_) return "";
  const TrayDesktop desktop = desktop_();
  if (!desktop.dragsUnseen) return "";
  // The menu's tray is the one way in; without an icon, the app's own link opens it.
  return *desktop.dragsUnseen +
         (desktop.trayIcon ? " Open it with \u201cOpen Drop Tray\u201d in the menu of the " +
                                 appName_ + " icon in the tray, and drop your files on it."
                           : " No tray icon shows here either: open the tray with "
                             "xdg-open dodadoruder://tray, and drop your files on it.");
}

std::string TraySettings::footer() const {
  // Where the tray never comes out at a drag, nothing opens near the top of the screen.
  if (openOnDragShown() || !dragsSeen()) return "Right-click a folder in the tray to pin it.";
  return "The tray opens when the files come near the top of the screen. Right-click a folder in "
         "the tray to pin it.";
}

}  // namespace brevanto::tray
