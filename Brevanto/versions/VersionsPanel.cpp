/*
 * Builds and tears down the window for one file together with its adapter and model. show() drops
 * what is open, resolves the path, makes the adapter, then the view that reads it, and only then
 * loads the list and starts the refresh timer. Closing merely hides the window; the visibility
 * handler then queues drop(), which destroys view and adapter in that order.
 */
#include "Brevanto/versions/VersionsPanel.h"

#include <syslog.h>

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickView>
#include <QScreen>

#include "Brevanto/versions/VersionsAdapter.h"
#include "Brevanto/versions/VersionsModel.h"

namespace brevanto {

VersionsPanel::VersionsPanel(QQmlEngine& engine, std::function<std::string()> mountPoint)
    : engine_(engine), mountPoint_(std::move(mountPoint)) {
  refresh_.setInterval(kRefreshMs);
  QObject::connect(&refresh_, &QTimer::timeout, this, [this] {
    if (adapter_) adapter_->model().refresh();
  });
}

// Defined here because the header only forward-declares the types held by unique_ptr. Members go
// in reverse order, so the view is destroyed before the adapter it reads.
VersionsPanel::~VersionsPanel() = default;

VersionsModel* VersionsPanel::model() { return adapter_ ? &adapter_->model() : nullptr; }

void VersionsPanel::drop() {
  refresh_.stop();
  // The view goes first: it still reads the adapter while it is torn down.
  if (window_) {
    // Disconnected first, or hide() would set off the visibility handler and queue another drop().
    window_->disconnect(this);
    window_->hide();
    // The scene goes while its window still has a render context to give its textures back to.
    window_->setSource(QUrl());
  }
  window_.reset();
  adapter_.reset();
}

void VersionsPanel::close() {
  if (!window_) return;
  window_->close();
}

void VersionsPanel::show(const std::string& file) {
  drop();
  const std::string drive = mountPoint_ ? mountPoint_() : std::string();
  std::string resolved;
  const auto refusal = VersionsModel::refusal(file, drive, &resolved);
  const std::string driveFolder = VersionsModel::resolvedPath(drive);
  // The lambda holds locals of show() by reference, so the adapter has to call it during
  // construction. The reason for a refusal is set before the view first reads the model.
  adapter_ = std::make_unique<VersionsAdapter>(
      [&](VersionsModel::Links links) {
        auto model = VersionsModel::make(resolved, driveFolder,
                                         false, std::move(links));
        model->setNothing(refusal);
        return model;
      },
      VersionsAdapter::appLinks(engine_, this), [this] { close(); });

  window_ = std::make_unique<QQuickView>(&engine_, nullptr);
  const std::size_t slash = resolved.find_last_of('/');
  window_->setTitle(QStringLiteral("Earlier Versions of ") +
                    QString::fromStdString(resolved.substr(slash == std::string::npos ? 0 : slash + 1)));
  // Must precede setSource(), which creates the root object with these properties.
  window_->setInitialProperties(
      {{"model", QVariant::fromValue(static_cast<QObject*>(adapter_.get()))}});
  window_->setResizeMode(QQuickView::SizeRootObjectToView);
  window_->setSource(QUrl(QStringLiteral("qrc:/qml/VersionsView.qml")));
  if (window_->status() != QQuickView::Ready) {
    syslog(LOG_ERR, "the earlier-versions window could not be made");
    drop();
    return;
  }
  // Equal minimum and maximum sizes keep the window from being resized.
  window_->setMinimumSize(QSize(kWidth, kHeight));
  window_->setMaximumSize(QSize(kWidth, kHeight));
  window_->resize(kWidth, kHeight);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect free = screen->availableGeometry();
    // Centres within the area left free by panels: 1920 x 1040 at 0,0 puts the window at 570,250.
    window_->setPosition(free.x() + (free.width() - kWidth) / 2,
                         free.y() + (free.height() - kHeight) / 2);
  }
  // Closing the window ends it and its model; a later request makes both anew.
  QObject::connect(window_.get(), &QWindow::visibleChanged, this,
                   [this, made = window_.get()](bool visible) {
                     if (visible) return;
                     // Queued, since dropping at once would destroy the window inside its own
                     // signal. `made` is only compared, never followed: if show() has put a new
                     // window in place meanwhile, the late call leaves it alone.
                     QMetaObject::invokeMethod(
                         this, [this, made] { if (window_.get() == made) drop(); },
                         Qt::QueuedConnection);
                   });
  window_->show();
  window_->raise();
  window_->requestActivate();
  if (!refusal) {
    adapter_->model().load(std::nullopt);
    refresh_.start();
  }
}

}  // namespace brevanto
