// People in the running app: the people controller over the sharing controller's engine,
// device approval and the person panel; the request sheet asks people through it, and the
// home page, the settings and the timeline follow it. Main thread only.
#pragma once

#include "Brevanto/app/AppParts.h"

namespace brevanto {

// A normal start with the account services, after sharing.
void startPeople(AppParts& parts);

}  // namespace brevanto
