/*
 * Passes each call straight to the shared preferences object and keeps no copy, so get asks the
 * same object that set writes to.
 */
#include "Brevanto/account/FileAccountPreferences.h"

#include "DriveCore/platform/Preferences.h"

namespace brevanto {

std::optional<std::string> FileAccountPreferences::get(const std::string& key) const {
  return preferences_.stringValue(key);
}

void FileAccountPreferences::set(const std::string& key, const std::string& value) {
  preferences_.setString(key, value);
}

void FileAccountPreferences::remove(const std::string& key) { preferences_.remove(key); }

}  // namespace brevanto
