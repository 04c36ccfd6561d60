#include "Brevanto/shell/MenuIconItem.h"

#include <QPainter>
#include <QQuickWindow>

#include "Brevanto/look/MenuIcon.h"

namespace brevanto {

MenuIconItem::MenuIconItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setImplicitSize(MenuIcon::kWidth, MenuIcon::kHeight);
  connect(this, &MenuIconItem::changed, this, [this] { update(); });
}

void MenuIconItem::paint(QPainter* painter) {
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

}  // namespace brevanto
