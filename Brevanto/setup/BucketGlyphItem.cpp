/*
 * Draws a bucket as one path laid out on a 16-unit grid; a change of colour or line width triggers
 * a repaint.
 */
#include "Brevanto/setup/BucketGlyphItem.h"

#include <QPainter>
#include <algorithm>

namespace brevanto {

BucketGlyphItem::BucketGlyphItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setImplicitSize(13, 13);
  setAntialiasing(true);
  connect(this, &BucketGlyphItem::changed, this, [this] { update(); });
}

QPainterPath BucketGlyphItem::path(const QRectF& rect) {
  // The shorter side sets the scale, so the shape is not stretched. At 26 by 13 a unit is 0.8125
  // and the origin lies 6.5 from the left.
  const double unit = std::min(rect.width(), rect.height()) / 16;
  const QPointF origin(rect.center().x() - 8 * unit, rect.center().y() - 8 * unit);
  const auto at = [&](double x, double y) { return origin + QPointF(x * unit, y * unit); };
  QPainterPath path;
  path.addEllipse(QRectF(at(3, 2.2), QSizeF(10 * unit, 3.6 * unit)));
  // Starts at the rim's widest point, since the ellipse spans 2.2 to 5.8 and is centred on 4.
  path.moveTo(at(3, 4));
  path.lineTo(at(3, 12));
  path.cubicTo(at(3, 13), at(5.2, 13.8), at(8, 13.8));
  path.cubicTo(at(10.8, 13.8), at(13, 13), at(13, 12));
  path.lineTo(at(13, 4));
  // The band repeats the bottom's curve 4 units higher.
  path.moveTo(at(3, 8));
  path.cubicTo(at(3, 9), at(5.2, 9.8), at(8, 9.8));
  path.cubicTo(at(10.8, 9.8), at(13, 9), at(13, 8));
  return path;
}

void BucketGlyphItem::paint(QPainter* painter) {
  painter->setRenderHint(QPainter::Antialiasing);
  QPen pen(color_, lineWidth_);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  pen.setMiterLimit(10);
  painter->setPen(pen);
  painter->setBrush(Qt::NoBrush);
  painter->drawPath(path(QRectF(0, 0, width(), height())));
}

}  // namespace brevanto
