// The set-up and recovery-code windows in the running app: their models made anew with each
// window over the app's account, drive manager and background work. Main thread only.
#pragma once

#include <QVariantMap>

#include "Brevanto/app/AppParts.h"

namespace brevanto {

// The set-up window's properties: its model and the ask step's ("model", "askModel"); empty
// without the account services.
QVariantMap setupWindow(AppParts& parts);
// After each status poll: a sign-out elsewhere brings the sign-in pages back.
void refreshSetupWindow(AppParts& parts);
// The recovery window's properties: the code, its shown form and the drive's name.
QVariantMap recoveryWindow(AppParts& parts);
// Open at login, shared by the set-up and the settings.
void ensureLoginItem(AppParts& parts);

}  // namespace brevanto
