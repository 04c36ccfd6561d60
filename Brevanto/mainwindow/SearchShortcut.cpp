/*
 * Maps each shortcut to two texts: the raw value that is stored and the key text that people read.
 * Saving writes the raw value, and loading searches `allShortcuts` for it.
 */
#include "Brevanto/mainwindow/SearchShortcut.h"

#include "DriveCore/platform/Preferences.h"

namespace brevanto::mainwindow {

namespace {
constexpr const char* kKey = "searchShortcut";
}

const std::vector<SearchShortcut>& allShortcuts() {
  // Reading a raw value searches this list alone, so a shortcut left out could be saved but would
  // load as the default.
  static const std::vector<SearchShortcut> all = {SearchShortcut::controlAltSpace,
                                                  SearchShortcut::altSpace,
                                                  SearchShortcut::altShiftSpace, SearchShortcut::off};
  return all;
}

std::string rawValue(SearchShortcut shortcut) {
  switch (shortcut) {
    // These texts are in users' preferences; changing one makes an earlier choice unknown, and it
    // loads as the default.
    case SearchShortcut::controlAltSpace: return "controlOptionSpace";
    case SearchShortcut::altSpace: return "optionSpace";
    case SearchShortcut::altShiftSpace: return "optionShiftSpace";
    case SearchShortcut::off: return "off";
  }
  return "off";
}

std::optional<SearchShortcut> shortcutFromRaw(const std::string& raw) {
  for (SearchShortcut s : allShortcuts())
    if (rawValue(s) == raw) return s;
  return std::nullopt;
}

std::string keys(SearchShortcut shortcut) {
  switch (shortcut) {
    case SearchShortcut::controlAltSpace: return "Ctrl+Alt+Space";
    case SearchShortcut::altSpace: return "Alt+Space";
    case SearchShortcut::altShiftSpace: return "Alt+Shift+Space";
    case SearchShortcut::off: return "Off";
  }
  return "Off";
}

SearchShortcut savedShortcut(const drive::Preferences& preferences) {
  // A stored "off" is a known value, so it stays off; only a missing or unknown one takes the
  // default.
  return shortcutFromRaw(preferences.stringValue(kKey).value_or(""))
      .value_or(SearchShortcut::controlAltSpace);
}

void saveShortcut(drive::Preferences& preferences, SearchShortcut shortcut) {
  preferences.setString(kKey, rawValue(shortcut));
}

}  // namespace brevanto::mainwindow
