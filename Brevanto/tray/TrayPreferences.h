// The drop tray's five preferences: their keys, the choices stored as words, and the readers
// that turn a missing or unknown value into the default. Each read goes to the preferences
// file afresh, so a change shows at the next read. Any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace drive {
class Preferences;
}

namespace brevanto::tray {

// Where the tray grows from.
enum class TrayStyle { automatic, notch, menuBar };
// Which drive folders the open tray offers besides the drive and a new folder.
enum class TrayFolders { pinnedAndRecent, pinned, recent };
// What happens to a drop's originals once it has uploaded.
enum class AfterUpload { ask, remove, keep };

inline constexpr const char* kTrayStyleKey = "trayStyle";
inline constexpr const char* kTrayOpenOnDragKey = "trayOpenOnDrag";
inline constexpr const char* kTrayFoldersKey = "trayFolders";
inline constexpr const char* kTrayAfterUploadKey = "trayAfterUpload";
inline constexpr const char* kTrayPinnedKey = "trayPinned";

// The stored words, in case order.
const std::vector<std::string>& trayStyleValues();
const std::vector<std::string>& trayFoldersValues();
const std::vector<std::string>& afterUploadValues();
std::string rawValue(TrayStyle style);
std::string rawValue(TrayFolders folders);
std::string rawValue(AfterUpload choice);

// The index of the word stored under `key` among `values`; 0 when it is missing, not a text
// or none of them (compared exactly, so "Notch" is unknown).
std::size_t storedChoice(const drive::Preferences& preferences, const std::string& key,
                         const std::vector<std::string>& values);

// A stored "notch" reads as automatic: that style is not offered on Linux.
TrayStyle trayStyle(const drive::Preferences& preferences);
TrayFolders trayFolders(const drive::Preferences& preferences);
AfterUpload trayAfterUpload(const drive::Preferences& preferences);
// The stored Bool, else true (also when something else is stored).
bool openOnDrag(const drive::Preferences& preferences);
// Pinned top-level folder names, newest pin first; empty when missing or unreadable.
std::vector<std::string> trayPinned(const drive::Preferences& preferences);

}  // namespace brevanto::tray
