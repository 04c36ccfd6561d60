// Sharing in the running app: the sharing controller over the drive manager and the account,
// its step on the main thread's timer, the share sheet's and the request sheet's windows; the
// home page, the sidebar, the timeline and the Shared section follow it. Main thread only.
#pragma once

#include "Brevanto/app/AppParts.h"

namespace brevanto::sharing {

// A normal start (the windows only with a GUI and the preferences).
void startSharing(AppParts& parts);

}  // namespace brevanto::sharing
