// App offloading and the app-data backup in the running app: the backup's centre over the
// app's places, its workers and the watch for apps that quit while it waits for them; the
// record of app launches. Main thread only.
#pragma once

#include "Brevanto/app/AppParts.h"

namespace brevanto {

// The backup's centre (a normal start, before the launch watch).
void startAppBackup(AppParts& parts);
// App offloading and the watch of app launches.
void startApps(AppParts& parts);
// At the end: a backup still running posts nothing more and its workers are waited for.
void closeAppBackup(AppParts& parts);

}  // namespace brevanto
