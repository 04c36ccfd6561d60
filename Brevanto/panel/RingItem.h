// The panel's thin progress ring for QML (Brevanto.Panel/Ring): a faint full track and, from
// the top clockwise, the part done, never less than a sliver. Painted at three pixels per point
// so it stays sharp at scale 2. Main thread only.
#pragma once

#include <QColor>
#include <QQuickPaintedItem>

namespace brevanto::panel {

class RingItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(double part MEMBER part_ NOTIFY changed)
  Q_PROPERTY(QColor track MEMBER track_ NOTIFY changed)
  Q_PROPERTY(QColor arc MEMBER arc_ NOTIFY changed)
  Q_PROPERTY(double lineWidth MEMBER lineWidth_ NOTIFY changed)

 public:
  explicit RingItem(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;
  // The share of the circle the arc covers for a part (a sliver for 0 or not a number).
  static double sweep(double part);

 signals:
  void changed();

 protected:
  void geometryChange(const QRectF& now, const QRectF& before) override;

 private:
  double part_ = 0;
  QColor track_ = Qt::gray;
  QColor arc_ = Qt::blue;
  double lineWidth_ = 2.5;
};

// Registers the panel's QML types (once per process).
void registerPanelTypes();

}  // namespace brevanto::panel
