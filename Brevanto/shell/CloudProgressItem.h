// The cloud as a progress gauge inside the app's windows: water at the fraction done, or a
// slowly breathing level when the fraction is unknown, its surface travelling unless `calm`,
// and only while it is shown in a window on screen. Keeps a 3 : 2 shape inside its frame. Main
// thread only.
#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QTimer>
#include <QVariant>

namespace brevanto {

class CloudProgressItem : public QQuickPaintedItem {
  Q_OBJECT
  // A number from 0 to 1, or undefined for an unknown amount.
  Q_PROPERTY(QVariant part MEMBER part_ NOTIFY changed)
  Q_PROPERTY(QColor tint MEMBER tint_ NOTIFY changed)
  // When valid, the water is a gradient from this colour at the top to `tint` at the bottom.
  Q_PROPERTY(QColor tintTop MEMBER tintTop_ NOTIFY changed)
  Q_PROPERTY(QColor track MEMBER track_ NOTIFY changed)
  Q_PROPERTY(bool calm MEMBER calm_ NOTIFY changed)

 public:
  explicit CloudProgressItem(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

  // The water's level for `part` (none: unknown) at `seconds` on the animation's clock.
  static double levelFor(const QVariant& part, double seconds);

 signals:
  void changed();

 protected:
  // Drawn at several pixels per point, so that a picture rendered at a higher scale is sharp.
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
  void itemChange(ItemChange change, const ItemChangeData& data) override;

 private:
  void restartTimer();

  QVariant part_;
  QColor tint_ = Qt::white;
  QColor tintTop_;
  QColor track_ = QColor(255, 255, 255, 41);
  bool calm_ = false;
  QTimer frames_;
  QMetaObject::Connection windowShown_;
};

}  // namespace brevanto
