/*
 * Paints the menu cloud for QML and, apart from that, builds the app's icon. Setting a property to
 * a new value emits `changed`, which schedules a repaint; `paint` then maps the look's name to a
 * `MenuIconLook`, renders it as an image, recolours it and stretches it over the item. The icon
 * functions share no state with the item.
 */
#include "Brevanto/shell/MenuIconItem.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QQuickWindow>

#include "Brevanto/look/MenuIcon.h"

namespace brevanto {

MenuIconItem::MenuIconItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setImplicitSize(MenuIcon::kWidth, MenuIcon::kHeight);
  connect(this, &MenuIconItem::changed, this, [this] { update(); });
}

void MenuIconItem::paint(QPainter* painter) {
  // "idle" has no branch: it and any unknown name keep this default look.
  MenuIconLook look;
  if (look_ == QLatin1String("uploading"))
    look = MenuIconLook::uploading(level_, phase_);
  else if (look_ == QLatin1String("done"))
    look = MenuIconLook::done(life_);
  else if (look_ == QLatin1String("gulp"))
    look = MenuIconLook::gulp(life_);
  // Drawn at four times the points, so that a scaled render stays sharp.
  QImage image = MenuIcon::image(look, false, false, 4);
  {
    QPainter tint(&image);
    // SourceIn keeps the picture's alpha and takes the fill's colour, so only the drawn shape is
    // tinted.
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(image.rect(), color_);
  }
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  painter->drawImage(QRectF(0, 0, width(), height()), image);
}

void MenuIconItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
  QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
  setTextureSize((newGeometry.size() * 4).toSize());
}

QImage appIconImage(int pixels) {
  QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // A little room around the tile, as other icons of a task bar keep.
  const double margin = pixels / 16.0;
  const QRectF tile(margin, margin, pixels - 2 * margin, pixels - 2 * margin);
  const double s = tile.width();
  QLinearGradient fill(tile.topLeft(), tile.bottomLeft());
  fill.setColorAt(0, QColor(0x6F, 0x74, 0xFF));
  fill.setColorAt(0.7, QColor(0xA7, 0x8B, 0xFF));
  fill.setColorAt(1, QColor(0xD0, 0xA8, 0xFF));
  // Proportions of a tile 60 units wide: at 64 pixels the margin is 4, the tile 56 and the radius
  // 17 * 56 / 60, about 15.9.
  const double radius = 17 * s / 60;
  // The outline starts at 32 pixels, where it is about 0.67 wide; smaller icons have none.
  painter.setPen(pixels >= 32 ? QPen(QColor(255, 255, 255, 89), pixels / 48.0) : Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(tile, radius, radius);
  QRectF cloud(0, 0, 38 * s / 60, 26 * s / 60);
  cloud.moveCenter(tile.center());
  painter.fillPath(MenuIcon::cloudPath(cloud), Qt::white);
  return image;
}

QIcon appIcon() {
  // Made anew each time: pixmaps may not outlive the application, which a static would.
  QIcon icon;
  for (const int pixels : {16, 22, 24, 32, 48, 64, 128, 256})
    icon.addPixmap(QPixmap::fromImage(appIconImage(pixels)));
  return icon;
}

}  // namespace brevanto
