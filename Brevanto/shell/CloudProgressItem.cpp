#include "Brevanto/shell/CloudProgressItem.h"

#include <QDateTime>
#include <QLinearGradient>
#include <QPainter>
#include <QQuickWindow>
#include <cmath>

#include "Brevanto/look/MenuIcon.h"

namespace brevanto {

namespace {
// Seconds since 2001-01-01 UTC, the animation's time base.
double animationSeconds() {
  return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - 978307200.0;
}
}  // namespace

CloudProgressItem::CloudProgressItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setImplicitSize(120, 80);
  frames_.setInterval(1000 / 30);
  connect(&frames_, &QTimer::timeout, this, [this] { update(); });
  connect(this, &CloudProgressItem::changed, this, [this] {
    restartTimer();
    update();
  });
  restartTimer();
}

void CloudProgressItem::restartTimer() {
  // A gauge that is hidden (the panel's upload tray while nothing uploads) or whose window is
  // off screen (the panel between clicks) draws nothing, so nothing ticks for it: each tick
  // asks its window for a frame.
  const bool shown = isVisible() && window() != nullptr && window()->isVisible();
  if (calm_ || !shown)
    frames_.stop();
  else if (!frames_.isActive())
    frames_.start();
}

void CloudProgressItem::itemChange(ItemChange change, const ItemChangeData& data) {
  QQuickPaintedItem::itemChange(change, data);
  if (change == ItemSceneChange) {
    disconnect(windowShown_);
    if (data.window != nullptr)
      windowShown_ = connect(data.window, &QWindow::visibleChanged, this, [this] {
        restartTimer();
        update();
      });
  }
  // The effective visibility: a parent's hiding or showing comes here too.
  if (change == ItemSceneChange || change == ItemVisibleHasChanged) restartTimer();
}

double CloudProgressItem::levelFor(const QVariant& part, double seconds) {
  bool ok = false;
  const double value = part.isValid() && !part.isNull() ? part.toDouble(&ok) : 0;
  if (ok) return 0.08 + 0.92 * value;
  return 0.34 + 0.08 * std::sin(2 * seconds);
}

void CloudProgressItem::paint(QPainter* painter) {
  // Calm: the animation's clock stands still at its start.
  const double t = calm_ ? 0 : animationSeconds();
  QRectF frame(0, 0, width(), height());
  if (frame.width() > frame.height() * 1.5)
    frame.setWidth(frame.height() * 1.5);
  else
    frame.setHeight(frame.width() / 1.5);
  frame.moveCenter(QPointF(width() / 2, height() / 2));

  painter->setRenderHint(QPainter::Antialiasing);
  const QPainterPath cloud = MenuIcon::cloudPath(frame.adjusted(1, 1, -1, -1));
  painter->fillPath(cloud, track_);
  painter->save();
  painter->setClipPath(cloud);
  const QRectF box = cloud.boundingRect();
  const QPainterPath water = MenuIcon::wavePath(box, levelFor(part_, t), calm_ ? 0 : 3.2 * t);
  if (tintTop_.isValid()) {
    QLinearGradient gradient(box.center().x(), box.top(), box.center().x(), box.bottom());
    gradient.setColorAt(0, tintTop_);
    gradient.setColorAt(1, tint_);
    painter->fillPath(water, gradient);
  } else {
    painter->fillPath(water, tint_);
  }
  painter->restore();
}

void CloudProgressItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
  QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
  setTextureSize((newGeometry.size() * 4).toSize());
}

}  // namespace brevanto
