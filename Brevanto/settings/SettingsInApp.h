// The settings window in the running app: its tabs' models made anew with each window over
// the account, the drive manager, the people, search, drop-tray and app-backup controllers,
// the login item, the search shortcut and the updater. Main thread only.
#pragma once

#include <QVariantMap>
#include <memory>

#include "Brevanto/app/AppParts.h"
#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/settings/SharingTab.h"

namespace brevanto {

class PeopleCenter;
namespace settings {
class FeedbackAdapter;
}  // namespace settings

// The window's properties ("model", "accountModel", "devicesModel", "feedbackModel",
// "trayModel", "appBackupModel"); empty without the account services and the preferences.
QVariantMap settingsWindow(AppParts& parts);
// The feedback pane's model over the app's one draft (the tray's panel and the settings' tab
// show the same draft); none without the account services.
std::unique_ptr<settings::FeedbackAdapter> feedbackModel(AppParts& parts);
// The open window follows a change (with the account pane: after a status poll).
void refreshSettings(AppParts& parts, bool withAccount = false);
// Opens the settings (on `tab`, a tab's raw value, when given): the open window switches at
// once, a new one opens on it.
void showSettings(AppParts& parts, const char* tab);

// The Sharing tab over the people controller: the trusted people as it keeps them, "Ask for a
// code every time" and the removal of a person. `people` must outlive the window.
void linkTrustedPeople(settings::SharingTab::Links& links, PeopleCenter& people);

// The question before keeping a large item or one that will not all fit: its button goes
// ahead, "Cancel" skips the item. Without a desktop nothing is kept unasked.
bool confirmKeep(const DriveManager::KeepQuestion& question);

}  // namespace brevanto
