// What the settings' "Updates" section shows: three lines with their titles, details and
// whether each switch may be used. Plain values, decided here so the view only lays out.
#pragma once

#include <string>

namespace brevanto {

struct UpdatesSection {
  // What a check without a feed answers; the status line gives it whenever no feed is set.
  static constexpr const char* noFeedReason = "No update feed is set.";

  std::string title = "Updates";
  std::string versionLine;  // the app's name and version
  std::string statusLine;   // when updates were last looked for; without a feed, why first
  std::string checkButton = "Check for Updates…";
  std::string autoCheckTitle = "Check for updates automatically";
  std::string autoDownloadTitle = "Download and install automatically";
  std::string autoDownloadDetail;
  bool checkAutomatically = false;
  bool downloadAutomatically = false;
  // Without a feed nothing is ever checked: the first switch shows off and cannot be changed.
  bool autoCheckEnabled = true;
  // The second switch keeps its value but cannot be changed while the first is off.
  bool autoDownloadEnabled = false;
  // The third line's switch: only where the app would install an update itself, which is
  // nowhere: the line says what installs updates instead (the system's package manager, or
  // a build of the newer source).
  bool selfUpdate = true;

  // `hasFeed`: the build or the preferences name an update feed. Without one both switches
  // show off (the stored choices are left as they are) and the status line says why.
  // `installed`: the app runs as installed on the system, not from a build folder.
  static UpdatesSection make(const std::string& displayName, const std::string& version,
                             const std::string& statusText, bool checkAutomatically,
                             bool downloadAutomatically, bool hasFeed = true,
                             bool installed = false);
};

}  // namespace brevanto
