#include "Brevanto/settings/UpdatesSection.h"

namespace brevanto {

UpdatesSection UpdatesSection::make(const std::string& displayName, const std::string& version,
                                    const std::string& statusText, bool checkAutomatically,
                                    bool downloadAutomatically, bool hasFeed, bool installed) {
  UpdatesSection section;
  section.versionLine = displayName + " " + version;
  section.statusLine = statusText;
  // A check that ran already put the reason first; one that never ran (checking off) did not.
  if (!hasFeed && statusText.rfind(noFeedReason, 0) != 0)
    section.statusLine = statusText.empty() ? std::string(noFeedReason)
                                            : std::string(noFeedReason) + " " + statusText;
  section.autoDownloadDetail = "Installed when you quit " + displayName +
                               ". The drive is put away first and comes back after.";
  section.checkAutomatically = hasFeed && checkAutomatically;
  section.downloadAutomatically = hasFeed && downloadAutomatically;
  section.autoCheckEnabled = hasFeed;
  section.autoDownloadEnabled = section.checkAutomatically;
  if (installed) {
    section.selfUpdate = false;
    section.autoDownloadTitle = "Updates come through the system's package manager";
    section.autoDownloadDetail = displayName +
                                 " tells you when a newer version is out, and the system's "
                                 "software updates install it.";
    section.downloadAutomatically = false;
    section.autoDownloadEnabled = false;
  }
  return section;
}

}  // namespace brevanto
