/*
 * Wires the activity page into the start: getters that look into AppParts on each call, the
 * adapter kept in p.activity, and the upload log's change callback. The getters hold p by
 * reference, so p must outlive the adapter.
 */
#include "Brevanto/activity/ActivityInApp.h"

#include <QQmlContext>
#include <QQmlEngine>

#include "Brevanto/activity/ActivityAdapter.h"
#include "Brevanto/activity/ActivityLive.h"
#include "Brevanto/activity/UploadLog.h"
#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/people/views/PeopleServices.h"
#include "Brevanto/search/SearchPanel.h"
#include "Brevanto/space/SpaceCenter.h"
#include "Brevanto/tray/TrayService.h"

namespace brevanto {

void startActivity(AppParts& p) {
  if (!p.uploadLog) return;
  // The controllers come later in the start; the page asks for each as it reads.
  ActivityControllers controllers;
  controllers.space = [&p]() -> SpaceModel* { return p.space ? &p.space->model() : nullptr; };
  controllers.shares = [&p] { return p.share.get(); };
  controllers.people = [&p]() -> PeopleCenter* { return p.people ? &p.people->people() : nullptr; };
  controllers.drops = [&p]() -> tray::DropStore* {
    return p.dropTray ? &p.dropTray->store() : nullptr;
  };
  controllers.passwordLinks = [&p] { return !p.preferences || passwordLinksOn(*p.preferences); };
  p.activity = liveActivity(
      p.manager, *p.uploadLog, [](const std::string& path) { search::revealInFileManager(path); },
      std::move(controllers));
  p.uploadLog->changed = [&p] { p.follow.activity(); };
  // The engine gets a bare pointer and does not own the object, so the adapter must stay in
  // p.activity for as long as QML can read the property.
  p.engine->rootContext()->setContextProperty("activityPage", p.activity.get());
}

}  // namespace brevanto
