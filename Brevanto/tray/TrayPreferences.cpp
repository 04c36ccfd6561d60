/*
 * Converts the tray's choices between stored words and enum values through three lists, in which a
 * word's index equals the number of its enum case. The choice readers hand their list to
 * storedChoice and cast the index it returns, while rawValue indexes the same list the other way.
 * Reordering a list or its enum alone would therefore make words already stored read as different
 * choices.
 */
#include "Brevanto/tray/TrayPreferences.h"

#include "DriveCore/platform/Preferences.h"

namespace brevanto::tray {

const std::vector<std::string>& trayStyleValues() {
  static const std::vector<std::string> values{"automatic", "notch", "menuBar"};
  return values;
}

const std::vector<std::string>& trayFoldersValues() {
  static const std::vector<std::string> values{"pinnedAndRecent", "pinned", "recent"};
  return values;
}

const std::vector<std::string>& afterUploadValues() {
  static const std::vector<std::string> values{"ask", "remove", "keep"};
  return values;
}

std::string rawValue(TrayStyle style) { return trayStyleValues()[static_cast<std::size_t>(style)]; }
std::string rawValue(TrayFolders folders) {
  return trayFoldersValues()[static_cast<std::size_t>(folders)];
}
std::string rawValue(AfterUpload choice) {
  return afterUploadValues()[static_cast<std::size_t>(choice)];
}

std::size_t storedChoice(const drive::Preferences& preferences, const std::string& key,
                         const std::vector<std::string>& values) {
  const auto stored = preferences.stringValue(key);
  if (!stored) return 0;
  // With afterUploadValues, a stored "keep" matches at index 2 and becomes AfterUpload::keep,
  // while "Keep" matches nothing and ends at 0, which is ask. The first word of a list is thus its
  // default.
  for (std::size_t index = 0; index < values.size(); ++index)
    if (values[index] == *stored) return index;
  return 0;
}

TrayStyle trayStyle(const drive::Preferences& preferences) {
  const auto style =
      static_cast<TrayStyle>(storedChoice(preferences, kTrayStyleKey, trayStyleValues()));
  // No Linux screen has a notch, and Settings offers no such style: a value stored by an
  // earlier version draws what Settings shows as chosen.
  return style == TrayStyle::notch ? TrayStyle::automatic : style;
}

TrayFolders trayFolders(const drive::Preferences& preferences) {
  return static_cast<TrayFolders>(storedChoice(preferences, kTrayFoldersKey, trayFoldersValues()));
}

AfterUpload trayAfterUpload(const drive::Preferences& preferences) {
  return static_cast<AfterUpload>(
      storedChoice(preferences, kTrayAfterUploadKey, afterUploadValues()));
}

bool openOnDrag(const drive::Preferences& preferences) {
  // Only an empty optional becomes true; a stored false is a present value and stays false.
  return preferences.boolValue(kTrayOpenOnDragKey).value_or(true);
}

std::vector<std::string> trayPinned(const drive::Preferences& preferences) {
  return preferences.stringListValue(kTrayPinnedKey).value_or(std::vector<std::string>{});
}

}  // namespace brevanto::tray
