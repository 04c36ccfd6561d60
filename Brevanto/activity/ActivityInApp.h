// The activity page in the running app: the one live timeline (the QML context property
// "activityPage") over the upload log and the controllers made later in the start, which it
// asks for as it reads. Main thread only.
#pragma once

#include "Brevanto/app/AppParts.h"

namespace brevanto {

// With the account services and the QML engine.
void startActivity(AppParts& parts);

}  // namespace brevanto
