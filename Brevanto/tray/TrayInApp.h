// The drop tray in the running app: its service over the drive manager, the preferences and
// the search's folder suggestions, the tray icon's motion and place; the panel and the
// timeline follow its store. Main thread only.
#pragma once

#include "Brevanto/app/AppParts.h"

namespace brevanto::tray {

// A normal start on a desktop with the preferences.
void startDropTray(AppParts& parts);

}  // namespace brevanto::tray
