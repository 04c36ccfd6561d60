// The versions the feedback carries: the app's ("1.0.0 (214)") and the system's, read from
// os-release ("Debian GNU/Linux 12"). Any thread.
#pragma once

#include <filesystem>
#include <string>

namespace brevanto::settings {

// This build's version and build number.
std::string appVersionText();
// NAME and VERSION_ID of the os-release file (PRETTY_NAME when they are missing); "?" when the
// file cannot be read or names nothing.
std::string systemVersionText(const std::filesystem::path& osRelease = "/etc/os-release");

}  // namespace brevanto::settings
