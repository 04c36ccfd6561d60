// The main window in the running app: its sidebar over the live controllers, the home page,
// and the Free Up Space, Activity, Rules, Suggestions and Shared pages over theirs. The
// adapters are made anew with each window. Main thread only.
#pragma once

#include <QVariantMap>

#include "Brevanto/app/AppParts.h"

namespace brevanto {

// The window's properties ("model").
QVariantMap mainWindow(AppParts& parts);
// Each a no-op while the window is not made.
void refreshMainWindow(AppParts& parts);
void refreshHome(AppParts& parts);
void refreshSharedPage(AppParts& parts);

}  // namespace brevanto
