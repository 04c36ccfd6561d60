// A picture tile's thumbnail: the encoded bytes the picture index stores, decoded once when
// they change and drawn scaled to fill, clipped to rounded corners. Registered for QML as
// Brevanto.Search/Thumbnail. Main thread only.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QQuickPaintedItem>

namespace brevanto::search {

class ThumbnailItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(QByteArray bytes READ bytes WRITE setBytes NOTIFY bytesChanged)
  Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
  // Whether the bytes decoded: without a picture the view shows its placeholder.
  Q_PROPERTY(bool decoded READ decoded NOTIFY bytesChanged)

 public:
  explicit ThumbnailItem(QQuickItem* parent = nullptr);

  QByteArray bytes() const { return bytes_; }
  void setBytes(const QByteArray& bytes);
  qreal radius() const { return radius_; }
  void setRadius(qreal radius);
  bool decoded() const { return !image_.isNull(); }

  void paint(QPainter* painter) override;

  // Registers the QML types of the search window, once.
  static void registerTypes();

 signals:
  void bytesChanged();
  void radiusChanged();

 protected:
  void geometryChange(const QRectF& now, const QRectF& before) override;

 private:
  QByteArray bytes_;
  QImage image_;
  qreal radius_ = 10;
};

}  // namespace brevanto::search
