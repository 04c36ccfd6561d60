#include "Brevanto/settings/UpdatesSection.h"

namespace brevanto {

UpdatesSection UpdatesSection::make(const std::string& displayName, const std::string& version,
                                    const std::string& statusText, bool checkAutomatically,
                                    bool downloadAutomatically) {
  UpdatesSection section;
  section.versionLine = displayName + " " + version;
  section.statusLine = statusText;
  section.autoDownloadDetail = "Installed when you quit " + displayName +
                               ". The drive is put away first and comes back after.";
  section.checkAutomatically = checkAutomatically;
  section.downloadAutomatically = downloadAutomatically;
  section.autoDownloadEnabled = checkAutomatically;
  return section;
}

}  // namespace brevanto
