#include "Brevanto/settings/UpdatesSection.h"

namespace brevanto {

UpdatesSection UpdatesSection::make(const std::string& displayName, const std::string& version,
                                    const std::string& statusText, bool checkAutomatically,
                                    bool /*downloadAutomatically*/, bool hasFeed,
                                    bool installed) {
  UpdatesSection section;
  section.versionLine = displayName + " " + version;
  section.statusLine = statusText;
  // A check that ran already put the reason first; one that never ran (checking off) did not.
  if (!hasFeed && statusText.rfind(noFeedReason, 0) != 0)
    section.statusLine = statusText.empty() ? std::string(noFeedReason)
                                            : std::string(noFeedReason) + " " + statusText;
  section.checkAutomatically = hasFeed && checkAutomatically;
  section.autoCheckEnabled = hasFeed;
  // The app never installs an update itself: an installed copy is updated by the system's
  // package manager, a copy run from its build folder by building the newer source. So the
  // third line says which, and offers no switch that nothing would act on.
  section.selfUpdate = false;
  section.downloadAutomatically = false;
  section.autoDownloadEnabled = false;
  if (installed) {
    section.autoDownloadTitle = "Updates come through the system's package manager";
    section.autoDownloadDetail = displayName +
                                 " tells you when a newer version is out, and the system's "
                                 "software updates install it.";
  } else {
    section.autoDownloadTitle = "Updates come with the source this copy was built from";
    section.autoDownloadDetail =
        displayName + " tells you when a newer version is out; build it to run it.";
  }
  return section;
}

}  // namespace brevanto
