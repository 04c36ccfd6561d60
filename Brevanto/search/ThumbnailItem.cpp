#include "Brevanto/search/ThumbnailItem.h"

#include "Brevanto/search/SymbolItem.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <QtQml>

namespace brevanto::search {

ThumbnailItem::ThumbnailItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
}

void ThumbnailItem::setBytes(const QByteArray& bytes) {
  if (bytes == bytes_) return;
  bytes_ = bytes;
  // Bytes that do not decode leave no picture.
  image_ = QImage::fromData(bytes_);
  emit bytesChanged();
  update();
}

void ThumbnailItem::geometryChange(const QRectF& now, const QRectF& before) {
  QQuickPaintedItem::geometryChange(now, before);
  // Painted at three times its size, so that the rounded edge stays sharp when scaled.
  setTextureSize(QSize(std::max(1, static_cast<int>(std::ceil(now.width() * 3))),
                       std::max(1, static_cast<int>(std::ceil(now.height() * 3)))));
}

void ThumbnailItem::setRadius(qreal radius) {
  if (radius == radius_) return;
  radius_ = radius;
  emit radiusChanged();
  update();
}

void ThumbnailItem::paint(QPainter* painter) {
  if (image_.isNull()) return;
  const QRectF bounds = boundingRect();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath clip;
  clip.addRoundedRect(bounds, radius_, radius_);
  painter->setClipPath(clip);
  // Scaled to fill: the image covers the tile and its overflow is cut off evenly.
  const QSizeF size = QSizeF(image_.size()).scaled(bounds.size(), Qt::KeepAspectRatioByExpanding);
  const QRectF target((bounds.width() - size.width()) / 2, (bounds.height() - size.height()) / 2,
                      size.width(), size.height());
  painter->drawImage(target, image_);
}

void ThumbnailItem::registerTypes() {
  static bool done = false;
  if (done) return;
  done = true;
  qmlRegisterType<ThumbnailItem>("Brevanto.Search", 1, 0, "Thumbnail");
  qmlRegisterType<SymbolItem>("Brevanto.Search", 1, 0, "Symbol");
}

}  // namespace brevanto::search
