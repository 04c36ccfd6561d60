// The outline of a bucket (the own-storage link and the bucket views), stroked in `color`:
// a rim, a body and a band, in a square of 16 units centred in the item. Main thread.
#pragma once

#include <QColor>
#include <QPainterPath>
#include <QQuickPaintedItem>

namespace brevanto {

class BucketGlyphItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(QColor color MEMBER color_ NOTIFY changed)
  Q_PROPERTY(double lineWidth MEMBER lineWidth_ NOTIFY changed)

 public:
  explicit BucketGlyphItem(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;
  // The outline inside `rect`.
  static QPainterPath path(const QRectF& rect);

 signals:
  void changed();

 private:
  QColor color_ = Qt::black;
  double lineWidth_ = 1.2;
};

}  // namespace brevanto
