/*
 * Builds the one activity timeline and rebuilds it when something it shows has changed. The
 * controllers are passed as functions that look their object up at each call, while the listeners
 * decide when refresh() runs. The listeners on moves, shares, people and drops compare a copy of
 * the records with the previous copy, and statusPolled() does the same with the number of waiting
 * files. The sources are held by reference, so they must outlive this object.
 */
#include "Brevanto/app/ActivityInApp.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <tuple>

#include "Brevanto/activity/ActivityAdapter.h"
#include "Brevanto/activity/ActivityLive.h"
#include "Brevanto/activity/UploadLog.h"
#include "Brevanto/app/AccountInApp.h"
#include "Brevanto/app/MainWindowParts.h"
#include "Brevanto/app/PeopleInApp.h"
#include "Brevanto/app/SharingInApp.h"
#include "Brevanto/app/SpaceInApp.h"
#include "Brevanto/app/TrayInApp.h"
#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/people/PeopleCenter.h"
#include "Brevanto/search/SearchPanel.h"
#include "Brevanto/sharing/ShareCenter.h"
#include "Brevanto/space/SpaceCenter.h"
#include "Brevanto/tray/DropStore.h"
#include "DriveCore/platform/Preferences.h"

namespace brevanto {

ActivityInApp::ActivityInApp(AppShared& shared, AccountInApp& account, SpaceInApp& space,
                             SharingInApp& sharing, PeopleInApp& people, TrayInApp& drops)
    : shared_(shared) {
  ActivityControllers controllers;
  controllers.space = [&space]() -> SpaceModel* { return &space.model(); };
  controllers.shares = [&sharing] { return sharing.center().get(); };
  controllers.people = [&people]() -> PeopleCenter* { return &people.people(); };
  controllers.drops = [&drops]() -> tray::DropStore* { return &drops.store(); };
  drive::Preferences& preferences = *shared.preferences;
  controllers.passwordLinks = [&preferences] { return passwordLinksOn(preferences); };
  page_ = liveActivity(
      shared.manager, account.uploadLog(),
      [](const std::string& path) { search::revealInFileManager(path); }, std::move(controllers));
  // The log has one slot for this callback, so assigning it replaces an earlier follower.
  account.uploadLog().changed = lifetime_.guard([this] { refresh(); });
  shared.engine.rootContext()->setContextProperty("activityPage", page_.get());

  // What the controllers tell reaches the timeline only when their records changed.
  using Moves = std::pair<std::vector<drive::OffloadRecord>, std::optional<std::string>>;
  // whenChanged() starts with no remembered value, so the first notice always refreshes; after
  // that, equal moves and an equal message are dropped. The message is part of the pair so that a
  // new message alone still refreshes.
  space.center().listen(lifetime_.guard(whenChanged<Moves>(
      [&space] {
        return Moves{space.model().moves(), space.model().message()};
      },
      [this] { refresh(); })));
  sharing.changed().listen(lifetime_.guard(whenChanged<std::vector<drive::ShareRecord>>(
      [&sharing] { return sharing.center()->records(); }, [this] { refresh(); })));
  using Told = std::tuple<std::vector<drive::IncomingShare>, std::vector<drive::PendingCode>,
                          std::vector<drive::Person>>;
  // The three lists are copied into the tuple, as the comparison needs the old values after the
  // centre has changed its own.
  people.changed().listen(lifetime_.guard(whenChanged<Told>(
      [&people] {
        const PeopleCenter& center = people.people();
        return Told{center.incoming, center.pending, center.people};
      },
      [this] { refresh(); })));
  drops.dropsChanged().listen(lifetime_.guard(whenChanged<std::vector<tray::DropRecord>>(
      [&drops] { return drops.store().records; }, [this] { refresh(); })));
}

ActivityInApp::~ActivityInApp() = default;

void ActivityInApp::refresh() { page_->refresh(); }

void ActivityInApp::giveMainWindow(MainWindowParts& parts) {
  MainWindowPage page;
  page.section = mainwindow::Section::activity;
  // The window gets a plain pointer to the page, which this object keeps owning; a window made
  // anew shows the same timeline.
  page.make = [this](mainwindow::MainWindowAdapter&) {
    return QVariantMap{{"model", QVariant::fromValue(static_cast<QObject*>(page_.get()))}};
  };
  parts.pages.push_back(std::move(page));
}

// pending_ starts at 0, so polls of 0, 3, 3, 0 refresh twice: at the first 3 and at the last 0.
void ActivityInApp::statusPolled() {
  const std::int64_t pending = shared_.manager.status().pending;
  if (pending == pending_) return;
  pending_ = pending;
  refresh();
}

}  // namespace brevanto
