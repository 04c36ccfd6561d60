/*
 * Draws a progress ring as a full circle with an arc over it, on a texture three times the item's
 * size. A property change repaints through the changed signal, and a resize sets a new texture
 * size.
 */
#include "Brevanto/panel/RingItem.h"

#include <QPainter>
#include <QPen>
#include <QtQml>
#include <algorithm>
#include <cmath>

namespace brevanto::panel {

RingItem::RingItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setImplicitSize(19, 19);
  setAntialiasing(true);
  connect(this, &RingItem::changed, this, [this] { update(); });
}

double RingItem::sweep(double part) {
  // Tested first because max and clamp would let a NaN through to lround.
  if (std::isnan(part)) return 0.02;
  return std::clamp(std::max(part, 0.02), 0.0, 1.0);
}

void RingItem::paint(QPainter* painter) {
  // Must match the 3 in geometryChange, which sizes the texture.
  const double scale = 3;
  painter->setRenderHint(QPainter::Antialiasing);
  painter->scale(1 / scale, 1 / scale);
  // Half the line width keeps the stroke inside the item: 2.5 gives 3.75 texture pixels.
  const double inset = lineWidth_ / 2 * scale;
  const QRectF circle(inset, inset, width() * scale - 2 * inset, height() * scale - 2 * inset);
  QPen track(track_, lineWidth_ * scale, Qt::SolidLine, Qt::FlatCap);
  painter->setPen(track);
  painter->drawEllipse(circle);
  QPen arc(arc_, lineWidth_ * scale, Qt::SolidLine, Qt::RoundCap);
  painter->setPen(arc);
  // Qt's angles run anticlockwise from three o'clock in sixteenths of a degree.
  painter->drawArc(circle, 90 * 16, -static_cast<int>(std::lround(sweep(part_) * 360 * 16)));
}

void RingItem::geometryChange(const QRectF& now, const QRectF& before) {
  QQuickPaintedItem::geometryChange(now, before);
  setTextureSize(QSize(static_cast<int>(std::ceil(now.width() * 3)),
                       static_cast<int>(std::ceil(now.height() * 3))));
}

void registerPanelTypes() {
  static const bool registered = [] {
    qmlRegisterType<RingItem>("Brevanto.Panel", 1, 0, "Ring");
    return true;
  }();
  (void)registered;
}

}  // namespace brevanto::panel
