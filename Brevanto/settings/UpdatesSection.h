// What the settings' "Updates" section shows: three lines with their titles, details and
// whether the second switch may be used. Plain values, decided here so the view only lays out.
#pragma once

#include <string>

namespace brevanto {

struct UpdatesSection {
  std::string title = "Updates";
  std::string versionLine;  // the app's name and version
  std::string statusLine;   // when updates were last looked for
  std::string checkButton = "Check for Updates…";
  std::string autoCheckTitle = "Check for updates automatically";
  std::string autoDownloadTitle = "Download and install automatically";
  std::string autoDownloadDetail;
  bool checkAutomatically = false;
  bool downloadAutomatically = false;
  // The second switch keeps its value but cannot be changed while the first is off.
  bool autoDownloadEnabled = false;

  static UpdatesSection make(const std::string& displayName, const std::string& version,
                             const std::string& statusText, bool checkAutomatically,
                             bool downloadAutomatically);
};

}  // namespace brevanto
