/*
 * Connects an AppsCenter to Qt: its tasks run as zero-delay timers on the main loop, its blocking
 * work on tracked threads, and its panel as a QML window. The centre calls back through the links
 * set in the constructor, which capture this object, and each job gets a fresh engine. A change in
 * the centre reaches the panel's adapter first and then the listeners. Closing the panel only
 * hides it and defers the deletion by one turn of the loop.
 */
#include "Brevanto/apps/AppsLive.h"

#include <syslog.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickView>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include "Brevanto/apps/AppsAdapters.h"
#include "Brevanto/manager/DriveManager.h"
#include "DriveCore/appbackup/AppLaunchLog.h"
#include "DriveCore/space/DesktopEntries.h"
#include "DriveCore/appbackup/ProcWatcher.h"
#include "DriveCore/platform/Places.h"
#include "DriveCore/platform/ThreadTracker.h"
#include "DriveCore/space/DiskMapper.h"

namespace brevanto {
namespace {

// Owns one offloader, whose options are fixed when the engine is made, so a job keeps the same
// mount point from start to end.
class RealEngine : public OffloadEngine {
 public:
  explicit RealEngine(drive::AppOffloadOptions options) : offloader_(std::move(options)) {}
  std::vector<drive::OffloadedApp> offloaded() override { return offloader_.offloaded(); }
  std::optional<drive::OffloadedApp> standIn(const std::string& app) override { return offloader_.standIn(app); }
  drive::OffloadedApp offload(const std::string& app, const std::function<void(const std::string&)>& progress,
                              const drive::CancellationToken& cancel) override {
    return offloader_.offload(app, progress, cancel);
  }
  drive::OffloadedApp bringBack(const std::string& app, const std::function<void(std::uint64_t)>& progress,
                                const drive::CancellationToken& cancel) override {
    return offloader_.bringBack(app, progress, cancel);
  }

 private:
  drive::AppOffloader offloader_;
};

// The icon is drawn on the main thread (the icon theme is Qt's GUI state); a worker waits for it.
std::optional<drive::Bytes> badgedIconOnMain(const std::string& app) {
  // A blocking queued call to the thread already running would deadlock, so the main thread draws
  // directly.
  if (QThread::currentThread() == QCoreApplication::instance()->thread()) return badgedIcon(app);
  std::optional<drive::Bytes> icon;
  // The icon can be captured by reference because the worker stays blocked until the lambda has
  // run. The main thread must therefore not be waiting for that worker at the same time.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [&] { icon = badgedIcon(app); }, Qt::BlockingQueuedConnection);
  return icon;
}

}  // namespace

AppsLive::AppsLive(QQmlEngine& engine, DriveManager& manager)
    : engine_(engine), manager_(manager), threads_(std::make_unique<drive::ThreadTracker>()) {
  AppsCenter::Links links;
  links.post = [](std::function<void()> task) { QTimer::singleShot(0, QCoreApplication::instance(), std::move(task)); };
  links.after = [](std::chrono::milliseconds delay, std::function<void()> task) {
    QTimer::singleShot(delay, QCoreApplication::instance(), std::move(task));
  };
  links.background = [this](std::function<void()> work) {
    if (!threads_->start("offload", std::move(work))) syslog(LOG_WARNING, "an offload could not start: shutting down");
  };
  // The mount point is read again for each engine, so a job started after the drive moved uses the
  // new place.
  links.engine = [this] {
    return std::make_shared<RealEngine>(AppsCenter::makeOptions(manager_.mountPoint().string(), badgedIconOnMain));
  };
  links.mounted = [this] { return manager_.mounted(); };
  links.showPanel = [this] { showPanel(); };
  links.closePanel = [this] { closePanel(); };
  links.open = [](const drive::OffloadedApp& app) {
    // The entries are read afresh, since the app's own entry may have returned only a moment ago.
    // If none matches the app's path, nothing is launched.
    const auto entries = drive::appEntries(drive::DiskMapper::standardDesktopEntryFolders(),
                                           {drive::Places::fromEnvironment().appsFolder().string()});
    if (const drive::AppEntry* entry = drive::entryFor(entries, app.path))
      QProcess::startDetached(QStringLiteral("gio"), {QStringLiteral("launch"), QString::fromStdString(entry->file)});
  };
  links.changed = [this] {
    if (adapter_) adapter_->refresh();
    // A listener must not call listen() from here: growing the vector would invalidate this loop.
    for (const auto& listener : listeners_) listener();
  };
  center_ = std::make_shared<AppsCenter>(std::move(links));
}

AppsLive::~AppsLive() {
  // The deferred deletion queued here is dropped with this object, so the members' destructors do
  // the work. Each view is declared after its adapter and is therefore destroyed before the model
  // it shows.
  closePanel();
  watcher_.reset();
  // Workers hold the engine and post back only while the centre lives; they are not awaited.
  threads_->close(std::chrono::seconds(0));
}

void AppsLive::watchLaunches() {
  watcher_ = std::make_unique<drive::ProcWatcher>(drive::ProcPlaces::standard(), drive::AppLaunchLog::shared());
  watcher_->start();
}

void AppsLive::showPanel() {
  // Windows need a QGuiApplication; under a plain QCoreApplication the centre still works, without
  // a panel.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return;
  if (panel_) {
    panel_->raise();
    return;
  }
  adapter_ = std::make_unique<BringBackAdapter>(center_);
  panel_ = std::make_unique<QQuickView>(&engine_, nullptr);
  panel_->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
  // Initial properties must be set before setSource(), which creates the root object that takes
  // them.
  panel_->setInitialProperties({{"model", QVariant::fromValue(static_cast<QObject*>(adapter_.get()))}});
  panel_->setResizeMode(QQuickView::SizeRootObjectToView);
  panel_->setSource(QUrl(QStringLiteral("qrc:/qml/apps/BringBackView.qml")));
  if (panel_->status() != QQuickView::Ready) {
    syslog(LOG_ERR, "the bring-back panel could not be made");
    // Dropping the failed view lets the next call try again instead of raising an empty window.
    panel_.reset();
    return;
  }
  panel_->resize(400, 96);
  // Half of 400 by 96 is taken off the centre: with 1920 by 1080 free from the origin, the centre
  // is (959, 539) and the panel starts at (759, 491).
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    panel_->setPosition(screen->availableGeometry().center() - QPoint(200, 48));
  panel_->show();
}

void AppsLive::closePanel() {
  if (!panel_) return;
  panel_->hide();
  // Deleting a window inside one of its QML handlers (its Close button) is fatal to Qt.
  closedPanel_ = std::move(panel_);
  closedAdapter_ = std::move(adapter_);
  QTimer::singleShot(0, this, [this] {
    // Clearing the source destroys the QML objects while the adapter they are bound to still
    // exists; the adapter goes last.
    if (closedPanel_) closedPanel_->setSource(QUrl());
    closedPanel_.reset();
    closedAdapter_.reset();
  });
}

}  // namespace brevanto
