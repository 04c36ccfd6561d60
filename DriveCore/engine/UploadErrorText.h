// The sentence the app shows for a failed upload or catalog backup.
#pragma once

#include <exception>
#include <string>

namespace drive {

// Storage full and signed out get their fixed sentences; a store's refusal or a transport
// failure reads as storageProblemText words it.
std::string uploadErrorText(const std::exception& error);

}  // namespace drive
