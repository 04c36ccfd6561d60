/*
 * Turns the state supplied by the links into a map of plain values for the view, and turns the
 * view's actions into calls on those links. A round of publishing rebuilds the map, compares it
 * with the last one kept in shown_, and signals only the parts that differ. Slow work such as
 * measuring or mounting runs on worker threads, which hand back a function to run on this object's
 * thread, so the adapter's own fields need no lock. Worker threads are joined before the object is
 * destroyed.
 */
#include "Brevanto/panel/PanelAdapter.h"

#include <QMetaObject>
#include <QVariantList>
#include <cmath>
#include <utility>
#include <map>

namespace brevanto::panel {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

const char* headName(Head head) {
  switch (head) {
    case Head::notSetUp:
      return "notSetUp";
    case Head::feedback:
      return "feedback";
    // Both storage heads share one name because the view draws them alike. bigButton() tells them
    // apart by the enum, not by this name.
    case Head::storageOpenHome:
      return "storage";
    case Head::storageSignIn:
      return "storage";
    case Head::full:
      return "full";
  }
  return "notSetUp";
}

const char* markSymbol(RecentMark mark) {
  switch (mark) {
    case RecentMark::cloud:
      return "cloud";
    case RecentMark::kept:
      return "arrow.down.circle";
    case RecentMark::waiting:
      return "arrow.up.circle";
  }
  return "cloud";
}

// A bar's share at the finest step a bar can show (a 300-point bar at 4 pixels a point), so
// that the free space of a busy disk, which changes by some bytes every second, is not a change
// of the picture.
double barShare(double part, double whole) {
  // Shares snap to multiples of 1/2048. One part of three gives 682.67 steps, rounds to 683 and
  // becomes about 0.3335, so a slightly different part that rounds to the same step leaves the map
  // equal and raises no signal.
  constexpr double kSteps = 2048;
  return std::round(part / whole * kSteps) / kSteps;
}

}  // namespace

std::string adwaitaIcon(const std::string& symbol) {
  static const std::map<std::string, std::string> icons = {
      {"folder", "folder"},
      {"magnifyingglass", "system-search"},
      {"slider.horizontal.3", "preferences-system"},
      {"bubble.left", "chat-message-new"},
      {"bubble.left.fill", "chat-message-new"},
      {"ellipsis", "view-more-horizontal"},
      {"trash", "user-trash"},
      {"exclamationmark.triangle.fill", "dialog-warning"},
      {"doc", "text-x-generic"},
      {"photo", "image-x-generic"},
      {"play.fill", "video-x-generic"},
      {"waveform", "audio-x-generic"},
      {"shippingbox", "package-x-generic"},
      {"chevron.left.forwardslash.chevron.right", "text-x-generic"},
      {"arrow.up.circle", "document-send"},
      {"arrow.down.circle", "folder-download"},
  };
  // A symbol without an entry passes through unchanged: "cloud" stays "cloud", while "trash"
  // becomes "user-trash".
  const auto found = icons.find(symbol);
  return found == icons.end() ? symbol : found->second;
}

// The keys written here are the contract with the view and with the key lists further down. A key
// missing from those lists is still announced, but by the general changed() signal.
QVariantMap lookMap(const PanelLook& look, bool drawn) {
  QVariantMap map;
  map["head"] = QString::fromLatin1(headName(look.head));
  map["bigButton"] = q(look.bigButton);
  map["drawn"] = drawn;
  // Without a storage block the key is left out altogether, and storage() then returns an empty
  // map.
  if (look.storage) {
    const StorageBlock& s = *look.storage;
    const double total = static_cast<double>(s.total);
    map["storage"] = QVariantMap{
        {"headline", q(s.headline)},
        {"volumeLine", q(s.volumeLine)},
        {"totalText", q(s.totalText)},
        {"barLabel", q(s.barLabel)},
        {"inUse", barShare(static_cast<double>(s.inUse), total)},
        {"freeable", barShare(static_cast<double>(s.freeable), total)},
        {"legend",
         [&] {
           QVariantList legend;
           for (const LegendEntry& entry : s.legend)
             legend.append(QVariantMap{{"colour", q(entry.colour)}, {"label", q(entry.label)}});
           return legend;
         }()},
    };
  }
  if (look.fullCard) {
    const FullCard& c = *look.fullCard;
    map["full"] = QVariantMap{
        {"figure", q(c.figure)},         {"quotaLine", q(c.quotaLine)},
        {"files", c.files / c.quota},    {"barLabel", q(c.barLabel)},
        {"trashRow", c.trashRow},        {"trashDetail", q(c.trashDetail)},
        {"folderRow", c.folderRow},      {"divider", c.divider},
        {"folderName", q(c.folderName)}, {"folderDetail", q(c.folderDetail)},
    };
  }
  map["tray"] = look.tray;
  map["trayTitle"] = q(look.trayTitle);
  // An unknown share is sent as waiting with a part of 0, so the view can tell it from a known
  // share of 0.
  map["trayWaiting"] = !look.trayPart.has_value();
  map["trayPart"] = look.trayPart.value_or(0);
  map["trayCount"] = q(look.trayCount);
  QVariantList uploads;
  // The icon is derived from the file name in two steps: "clip.mp4" gives "play.fill", which gives
  // "video-x-generic".
  for (const UploadRow& row : look.uploads)
    uploads.append(QVariantMap{{"id", QString::number(row.id)},
                               {"name", q(row.name)},
                               {"detail", q(row.detail)},
                               {"fraction", row.fraction},
                               {"ringLabel", q(row.ringLabel)},
                               {"icon", q(adwaitaIcon(fileSymbol(row.name)))}});
  map["uploads"] = uploads;
  QVariantList originals;
  for (const OriginalRow& row : look.originals)
    originals.append(
        QVariantMap{{"id", q(row.id)}, {"label", q(row.label)}, {"detail", q(row.detail)}});
  map["originals"] = originals;
  map["keepHelp"] = q(look.keepHelp);
  map["removeHelp"] = q(look.removeHelp);
  QVariantList recent;
  // These rows arrive with their symbol already chosen. The mark goes out twice, as the symbol and
  // as the theme icon: a kept file has "arrow.down.circle" and "folder-download".
  for (const RecentRowLook& row : look.recent)
    recent.append(QVariantMap{{"id", QString::number(row.id)},
                              {"path", q(row.path)},
                              {"name", q(row.name)},
                              {"detail", q(row.detail)},
                              {"icon", q(adwaitaIcon(row.symbol))},
                              {"mark", QString::fromLatin1(markSymbol(row.mark))},
                              {"markIcon", q(adwaitaIcon(markSymbol(row.mark)))},
                              {"markLabel", q(row.markLabel)}});
  map["recent"] = recent;
  map["problem"] = look.problem ? q(*look.problem) : QString();
  // When the look asks for neither button, the text is empty.
  map["problemButton"] = look.problemButton == ProblemButton::openSettings ? "Open System Settings"
                         : look.problemButton == ProblemButton::tryAgain   ? "Try Again"
                                                                           : "";
  map["problemButtonEnabled"] = look.problemButtonEnabled;
  QVariantList footer;
  for (const FooterButtonLook& button : look.footer)
    footer.append(QVariantMap{{"icon", q(adwaitaIcon(button.symbol))},
                              {"symbol", q(button.symbol)},
                              {"label", q(button.label)},
                              {"on", button.on},
                              {"enabled", button.enabled},
                              {"action", q(button.action)}});
  map["footer"] = footer;
  map["hint"] = look.hint;
  map["hintLong"] = q(look.hintLong);
  map["hintShort"] = q(look.hintShort);
  QVariantList menu;
  for (const MenuItem& item : look.menu)
    menu.append(QVariantMap{{"title", q(item.title)},
                            {"action", q(item.action)},
                            {"enabled", item.enabled},
                            {"note", q(item.note)}});
  map["menu"] = menu;
  map["moreIcon"] = q(adwaitaIcon("ellipsis"));
  map["trashIcon"] = q(adwaitaIcon("trash"));
  map["folderIcon"] = q(adwaitaIcon("folder"));
  map["warningIcon"] = q(adwaitaIcon("exclamationmark.triangle.fill"));
  map["notSetUpTitle"] = q(look.notSetUpTitle);
  map["notSetUpText"] = q(look.notSetUpText);
  return map;
}

// The flag's value is not read. Callbacks given to the links hold weak references to it, which
// expire when this object releases it.
PanelAdapter::PanelAdapter(PanelLinks links, QObject* parent)
    : QObject(parent), links_(std::move(links)), alive_(std::make_shared<bool>(true)) {}

PanelAdapter::~PanelAdapter() { finishWork(); }

// Blocks until the work in progress ends, as the threads post to this object through a bare
// pointer. Reports still queued when the object is destroyed are discarded with it.
void PanelAdapter::finishWork() {
  for (Work& work : threads_)
    if (work.thread.joinable()) work.thread.join();
  threads_.clear();
}

// Lays the adapter's own fields over what the links report. The feedback form counts as open only
// while feedback is offered, and a largest folder already in the reported state wins over the one
// measured here.
PanelState PanelAdapter::state() const {
  PanelState state = links_.state ? links_.state() : PanelState{};
  state.writingFeedback = writingFeedback_ && state.feedbackOffered;
  state.drawn = drawn_;
  if (!state.largest) state.largest = largest_;
  return state;
}

namespace {

// The view's keys of each part that has a property of its own.
const std::vector<QString>& storageKeys() {
  static const std::vector<QString> keys{"storage"};
  return keys;
}
const std::vector<QString>& transferKeys() {
  static const std::vector<QString> keys{"tray", "trayTitle", "trayWaiting", "trayPart",
                                         "trayCount", "uploads"};
  return keys;
}
const std::vector<QString>& recentKeys() {
  static const std::vector<QString> keys{"recent"};
  return keys;
}

// A key absent from the view is stored as an invalid value, so a storage block that appears or
// disappears compares as a change.
QVariantMap partOf(const QVariantMap& view, const std::vector<QString>& keys) {
  QVariantMap part;
  for (const QString& key : keys) part[key] = view.value(key);
  return part;
}

QVariantMap restOf(QVariantMap view) {
  for (const auto* keys : {&storageKeys(), &transferKeys(), &recentKeys()})
    for (const QString& key : *keys) view.remove(key);
  return view;
}

}  // namespace

// The look is rebuilt at each read. shown_ is filled only while empty, because overwriting it on
// later reads would hide a change from the next publish() and its signal would be lost.
QVariantMap PanelAdapter::view() const {
  QVariantMap map = lookMap(panelLook(state()), drawn_);
  // What the view read first is what the first round compares with.
  if (shown_.isEmpty()) shown_ = map;
  return map;
}

QVariantMap PanelAdapter::storage() const { return view().value("storage").toMap(); }

QVariantMap PanelAdapter::transfers() const { return partOf(view(), transferKeys()); }

QVariantList PanelAdapter::recent() const { return view().value("recent").toList(); }

void PanelAdapter::publish() {
  // view() is evaluated before the exchange. If nothing has been read yet, it fills shown_ first,
  // so before equals the new map and the first round emits nothing.
  const QVariantMap before = std::exchange(shown_, view());
  if (partOf(before, storageKeys()) != partOf(shown_, storageKeys())) emit storageChanged();
  if (partOf(before, transferKeys()) != partOf(shown_, transferKeys())) emit transfersChanged();
  if (partOf(before, recentKeys()) != partOf(shown_, recentKeys())) emit recentChanged();
  // Keys outside the three lists end up here, including drawn, so starting the bar's growth raises
  // changed() alone if nothing else differs.
  if (restOf(before) != restOf(shown_)) emit changed();
}

void PanelAdapter::refresh() { publish(); }

void PanelAdapter::run(std::function<std::function<void()>()> work) {
  // A panel left open for the app's life measures at every opening: threads that ended are
  // joined here, so they do not pile up until the panel goes.
  std::erase_if(threads_, [](Work& w) {
    // Threads still working are left alone, so starting new work does not wait for old work.
    if (!w.done->load()) return false;
    w.thread.join();
    return true;
  });
  // The work runs on a thread of its own; what it gives back runs on this object's thread.
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The flag is shared by the thread and its entry in threads_. It is set last, after the report
  // is queued, so joining a thread marked done hardly waits.
  std::thread thread([this, done, work = std::move(work)] {
    std::function<void()> report = work();
    QMetaObject::invokeMethod(this, std::move(report), Qt::QueuedConnection);
    done->store(true);
  });
  threads_.push_back({std::move(thread), done});
}

// A still is drawn in full at once. Otherwise drawn is published as false here and becomes true in
// grow(), which gives the view a start and an end state.
void PanelAdapter::appeared(bool still) {
  if (links_.appeared) links_.appeared();
  drawn_ = still;
  publish();
  const PanelState now = state();
  // The full card measures the drive's largest folder afresh at every opening; a still keeps
  // the folder its record carries.
  if (shownFull(now) && !now.previewFull && links_.measure) {
    // The worker gets its own copy of the function and does not touch links_. The result is stored
    // and published back on this object's thread.
    auto measure = links_.measure;
    run([this, measure] {
      auto folder = measure();
      return [this, folder] {
        largest_ = folder;
        publish();
        if (links_.changed) links_.changed();
      };
    });
  }
}

void PanelAdapter::grow() {
  drawn_ = true;
  publish();
}

// Resets drawn so that the next opening starts from the undrawn state again.
void PanelAdapter::disappeared() {
  drawn_ = false;
  publish();
}

// The look is computed afresh at the press, so the action follows the current state. The full and
// feedback heads have no action of their own, and the panel is dismissed in every case.
void PanelAdapter::bigButton() {
  const PanelLook look = panelLook(state());
  if (look.head == Head::notSetUp || look.head == Head::storageSignIn) {
    if (links_.openWindow) links_.openWindow("setup");
  } else if (look.head == Head::storageOpenHome) {
    if (links_.openMainWindow) links_.openMainWindow();
  }
  emit dismiss();
}

// Calls done exactly once on each path that completes: with false when mounting is not offered,
// with the present mount state when there is no job to run, or with the finish's result after the
// job.
void PanelAdapter::mount(std::function<void(bool)> done) {
  if (!links_.beginMount) return done(false);
  PanelLinks::MountRun job = links_.beginMount();
  // Published before the job starts, so that whatever beginMount changed in the state shows during
  // the wait.
  publish();
  if (!job) return done(links_.mountedNow && links_.mountedNow());
  run([job, done = std::move(done)] {
    // The mount program's wait belongs off the main thread; the finish records the outcome.
    PanelLinks::MountFinish finish = job();
    // The finish runs on this object's thread, and an empty one counts as not mounted.
    return [finish, done] { done(finish && finish()); };
  });
}

void PanelAdapter::footer(const QString& action) {
  const PanelState now = state();
  if (action == QLatin1String("fileManager")) {
    // While the state is busy the press is ignored, so no second mount begins on top of the first.
    if (now.busy) return;
    // The folder opens only after the mount has reported success. The round before it shows the
    // outcome either way, and the panel is not dismissed.
    mount([this](bool mounted) {
      publish();
      if (mounted && links_.openFolder && links_.mountPoint) links_.openFolder(links_.mountPoint());
    });
  } else if (action == QLatin1String("search")) {
    if (links_.showSearch) links_.showSearch();
    emit dismiss();
  } else if (action == QLatin1String("settings")) {
    if (links_.openWindow) links_.openWindow("settings");
    emit dismiss();
  } else if (action == QLatin1String("feedback")) {
    writingFeedback_ = !writingFeedback_;
    publish();
  }
}

// Does nothing when the form is already closed, which spares a round of comparing.
void PanelAdapter::closeFeedback() {
  if (!writingFeedback_) return;
  writingFeedback_ = false;
  publish();
}

void PanelAdapter::menu(const QString& action) {
  const PanelState now = state();
  if (action == QLatin1String("eject")) {
    // The conditions are checked against the state at the press, since the menu may have been
    // built from an older one.
    if (now.mounted && !now.busy && links_.eject) links_.eject();
    publish();
  } else if (action == QLatin1String("recovery")) {
    if (links_.openWindow) links_.openWindow("recovery");
    emit dismiss();
  } else if (action == QLatin1String("updates")) {
    if (links_.checkForUpdates) links_.checkForUpdates();
  } else if (action == QLatin1String("quit")) {
    // The panel is told to go before quitting begins.
    emit dismiss();
    if (links_.quit) links_.quit();
  }
}

// The path is taken relative to the mount point: "a/b.txt" under "/mnt/d" reveals
// "/mnt/d/a/b.txt".
void PanelAdapter::revealRecent(const QString& path) {
  if (links_.reveal && links_.mountPoint)
    links_.reveal(links_.mountPoint() + "/" + path.toStdString());
}

void PanelAdapter::emptyRecentlyDeleted() {
  const auto record = shownFull(state());
  if (!record || !links_.confirmEmpty) return;
  std::weak_ptr<bool> alive = alive_;
  links_.confirmEmpty(record->trashItems, record->trash,
                      [this, alive](const std::optional<std::string>& problem) {
                        // The answer may come after the panel is gone, so the weak reference is
                        // tested before any member is touched. A success publishes nothing from
                        // here.
                        if (!problem || alive.expired()) return;
                        if (links_.setMessage) links_.setMessage(*problem);
                        publish();
                      });
}

void PanelAdapter::revealLargestFolder() {
  const auto record = shownFull(state());
  // The largest folder is unknown until it has been measured or reported, and until then the press
  // does nothing.
  if (!record || !record->largest || !links_.reveal || !links_.mountPoint) return;
  links_.reveal(links_.mountPoint() + "/" + record->largest->name);
}

void PanelAdapter::problemButton() {
  const PanelLook look = panelLook(state());
  if (look.problemButton == ProblemButton::openSettings) {
    if (links_.openApprovalSettings) links_.openApprovalSettings();
  } else if (look.problemButton == ProblemButton::tryAgain && look.problemButtonEnabled) {
    mount([this](bool) { publish(); });
  }
}

void PanelAdapter::keepOriginal(const QString& id) {
  if (links_.keepOriginal) links_.keepOriginal(id.toStdString());
  publish();
}

// The outcome arrives through a callback, so the view is refreshed there and not on return as in
// keepOriginal(). Unlike emptying, a success also publishes, so that the list of originals is read
// again.
void PanelAdapter::removeOriginals(const QString& id) {
  if (!links_.removeOriginals) return;
  std::weak_ptr<bool> alive = alive_;
  links_.removeOriginals(id.toStdString(),
                         [this, alive](const std::optional<std::string>& problem) {
                           if (alive.expired()) return;
                           if (problem && links_.setMessage) links_.setMessage(*problem);
                           publish();
                         });
}

}  // namespace brevanto::panel
