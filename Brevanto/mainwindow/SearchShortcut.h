// The global search shortcut the user chose, kept in the preferences under "searchShortcut"
// (a missing or unknown value reads as Ctrl+Alt+Space), and its key text. Any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace drive {
class Preferences;
}

namespace brevanto::mainwindow {

enum class SearchShortcut { controlAltSpace, altSpace, altShiftSpace, off };

// In the settings' order.
const std::vector<SearchShortcut>& allShortcuts();
// "controlOptionSpace", "optionSpace", "optionShiftSpace", "off": the stored values.
std::string rawValue(SearchShortcut shortcut);
std::optional<SearchShortcut> shortcutFromRaw(const std::string& raw);
// "Ctrl+Alt+Space", "Alt+Space", "Alt+Shift+Space", "Off".
std::string keys(SearchShortcut shortcut);

SearchShortcut savedShortcut(const drive::Preferences& preferences);
void saveShortcut(drive::Preferences& preferences, SearchShortcut shortcut);

}  // namespace brevanto::mainwindow
