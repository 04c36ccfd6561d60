// The free-up model and its section in the running app, over the drive manager and the apps'
// centres; the home page, the sidebar, the timeline and the panel follow it. Main thread only.
#pragma once

#include "Brevanto/app/AppParts.h"

namespace brevanto {

// A normal start with the account services, after the apps' centres.
void startSpace(AppParts& parts);

}  // namespace brevanto
