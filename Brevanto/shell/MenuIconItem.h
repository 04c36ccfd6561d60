// A menu-bar cloud in a QML view: one look, drawn as the template image in `color` (the
// panel's colour in the menu bar, white on the renderer's dark strip). Main thread only.
#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QQuickPaintedItem>
#include <QString>

namespace brevanto {

class MenuIconItem : public QQuickPaintedItem {
  Q_OBJECT
  // "idle", "uploading", "done" or "gulp".
  Q_PROPERTY(QString look MEMBER look_ NOTIFY changed)
  Q_PROPERTY(double level MEMBER level_ NOTIFY changed)
  Q_PROPERTY(double phase MEMBER phase_ NOTIFY changed)
  Q_PROPERTY(double life MEMBER life_ NOTIFY changed)
  Q_PROPERTY(QColor color MEMBER color_ NOTIFY changed)

 public:
  explicit MenuIconItem(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

 protected:
  // Drawn at several pixels per point, so that a picture rendered at a higher scale is sharp.
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

 signals:
  void changed();

 private:
  QString look_ = QStringLiteral("idle");
  double level_ = 0;
  double phase_ = 0;
  double life_ = 0;
  QColor color_ = Qt::black;
};

// The app's icon, as the panel's logo tile draws it: the white cloud on the violet tile, at
// `pixels` square.
QImage appIconImage(int pixels);
// The app's icon at the sizes a desktop asks for (task bars, window frames, switchers).
QIcon appIcon();

}  // namespace brevanto
