/*
 * Builds the cloud and its water as vector paths, paints a look with them in black and turns that
 * painting into finished images. Colour comes last: draw lays down coverage only, and the image
 * functions then swap the black for another colour through composition modes that keep alpha.
 * image renders a template and tints it on request, while onAnyPanel starts from a ready picture
 * and uses colouredTemplate for its rim. Erasing and recolouring both act on alpha, so the canvas
 * has to start out transparent.
 */
#include "Brevanto/look/MenuIcon.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace brevanto::MenuIcon {

namespace {
constexpr double kPi = std::numbers::pi;
const QColor kAttention = QColor::fromRgbF(1.0f, 0.624f, 0.039f, 1.0f);
}  // namespace

QPainterPath cloudPath(const QRectF& rect) {
  // The tighter side sets the unit, so the cloud is never stretched: 21.5 x 15.2 gives min(0.896,
  // 0.95) = 0.896, and the spare height is split above and below.
  const double u = std::min(rect.width() / 24, rect.height() * 0.0625);
  const QPointF o(rect.center().x() - 12 * u, rect.center().y() - 8 * u);
  QPainterPath path;
  path.setFillRule(Qt::WindingFill);
  path.addRoundedRect(QRectF(o.x() + 0.9 * u, o.y() + 5.8 * u, 22.2 * u, 9.3 * u), 4.65 * u,
                      4.65 * u);
  path.addEllipse(QRectF(o.x() + 5.97 * u, o.y() + 0.9 * u, 12.66 * u, 12.66 * u));
  return path;
}

QPainterPath wavePath(const QRectF& box, double level, double phase) {
  const double l = std::clamp(level, 0.0, 1.0);
  // Full wave height, 7.5 % of the box, holds for levels from 1/6 to 5/6 and shrinks linearly
  // outside them; at 0.1 the factor is 0.6.
  const double k = std::min({6 * l, 6 * (1 - l), 1.0});
  const double w = box.width();
  const double h = box.height();
  QPainterPath path;
  path.moveTo(box.left(), box.bottom());
  // Going half a step past the right edge lets the surface reach it when the width is no multiple
  // of 0.5.
  for (double x = box.left(); x <= box.right() + 0.5; x += 0.5) {
    const double y = box.bottom() - h * l +
                     std::sin((x - box.left()) / (0.62 * w) * 2 * kPi + phase) * h * 0.075 * k;
    path.lineTo(x, y);
  }
  path.lineTo(box.right(), box.bottom());
  path.closeSubpath();
  return path;
}

bool draw(const MenuIconLook& look, QPainter* painter, const QRectF& rect) {
  if (painter == nullptr || !painter->isActive()) return false;
  const QRectF r0 = rect.adjusted(0.75, 0.9, -0.75, -0.9);
  QRectF c = r0;
  if (look.kind == MenuIconLook::Kind::done) {
    // One swell in the first fifth of the life: 7 % larger at 0.1, back to size from 0.2 on.
    const double p = std::sin(std::min(5 * look.life, 1.0) * kPi) * 0.07;
    c = r0.adjusted(-r0.width() * p / 2, -r0.height() * p / 2, r0.width() * p / 2,
                    r0.height() * p / 2);
  } else if (look.kind == MenuIconLook::Kind::gulp) {
    // A damped wobble standing on the bottom edge: width gains what height loses, about 7 % at
    // life 0.1.
    const double g = std::sin(2.2 * kPi * look.life) * std::exp(-3.2 * look.life) * 0.16;
    const double w = (1 + g) * r0.width();
    const double h = (1 - g) * r0.height();
    c = QRectF(r0.center().x() - w / 2, r0.bottom() - h, w, h);
  }
  const QPainterPath p = cloudPath(c);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  switch (look.kind) {
    case MenuIconLook::Kind::idle:
    case MenuIconLook::Kind::gulp:
      painter->fillPath(p, Qt::black);
      break;
    case MenuIconLook::Kind::uploading: {
      // The clip hides the outer half of the 2.7 stroke and keeps the water inside the cloud.
      // Level 0 still shows 10 % water and level 1 shows 94 %.
      painter->setClipPath(p);
      painter->strokePath(p, QPen(Qt::black, 2.7));
      painter->fillPath(wavePath(p.boundingRect(), 0.1 + 0.84 * look.level, look.phase), Qt::black);
      break;
    }
    case MenuIconLook::Kind::done: {
      painter->fillPath(p, Qt::black);
      const QRectF b = p.boundingRect();
      const double v = b.height() / 14;
      const QPointF ctr(b.center().x() + 0.3 * v, b.center().y() + 1.5 * v);
      QPainterPath mark;
      mark.moveTo(ctr.x() - 3.6 * v, ctr.y() + 0.2 * v);
      mark.lineTo(ctr.x() - 1.1 * v, ctr.y() + 2.6 * v);
      mark.lineTo(ctr.x() + 3.7 * v, ctr.y() - 2.8 * v);
      // The tick is drawn within the first sixth of the life, stays, then fades from 0.82; at 0.91
      // half of it is left.
      const double d = std::min(6 * look.life, 1.0);
      const double a = look.life <= 0.82 ? 1.0 : std::max(0.0, 1 - (look.life - 0.82) / 0.18);
      const double width = 1.75 * v;
      QPen pen(QColor(0, 0, 0), width, Qt::CustomDashLine, Qt::RoundCap, Qt::RoundJoin);
      // Qt measures dashes in pen widths; a zero-length dash would vanish, the round cap not.
      pen.setDashPattern({std::max(12 * v * d, 1e-6) / width, 100 / width});
      pen.setDashOffset(0);
      // The tick is cut out of the cloud's alpha, so it survives any later recolouring.
      painter->setCompositionMode(QPainter::CompositionMode_DestinationOut);
      painter->setOpacity(a);
      painter->strokePath(mark, pen);
      break;
    }
  }
  painter->restore();
  return true;
}

namespace {
QImage blank(double scale) {
  QImage img(static_cast<int>(kWidth * scale), static_cast<int>(kHeight * scale),
             QImage::Format_ARGB32_Premultiplied);
  img.setDevicePixelRatio(scale);
  img.fill(Qt::transparent);
  return img;
}
const QRectF kBounds(0, 0, kWidth, kHeight);
}  // namespace

QImage colouredTemplate(const QImage& templ, bool darkPanel) {
  QImage out = templ.copy();
  QPainter painter(&out);
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(QRectF(0, 0, out.width(), out.height()),
                   darkPanel ? QColor(Qt::white) : QColor(Qt::black));
  return out;
}

QImage onAnyPanel(const QImage& light) {
  // In pixels: both images keep the picture's scale only for whoever draws the result.
  const double scale = light.devicePixelRatio();
  QImage art = light.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  art.setDevicePixelRatio(1);
  QImage rim = colouredTemplate(art, false);
  QImage out(art.size(), QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  {
    QPainter painter(&out);
    const int reach = std::max(1, static_cast<int>(std::lround(scale)));
    // The added reach admits the diagonals: at reach 1 all nine offsets pass, at reach 2 only the
    // four corners drop out.
    for (int dy = -reach; dy <= reach; ++dy)
      for (int dx = -reach; dx <= reach; ++dx)
        if (dx * dx + dy * dy <= reach * reach + reach) painter.drawImage(dx, dy, rim);
    // The rim at 85 %: dark enough on a light panel, soft beside the light art.
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    // Applied once after all the copies, because their overlaps would add up if each were
    // translucent.
    painter.fillRect(out.rect(), QColor(0, 0, 0, 217));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(0, 0, art);
  }
  out.setDevicePixelRatio(scale);
  return out;
}

QImage image(const MenuIconLook& look, bool tinted, bool darkPanel, double scale) {
  QImage templ = blank(scale);
  {
    QPainter painter(&templ);
    draw(look, &painter, kBounds);
  }
  if (!tinted) return templ;
  QImage out = blank(scale);
  QPainter painter(&out);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.drawImage(kBounds, templ);
  // Tinting has to precede the dot, which would otherwise take the tint as well.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  QColor tint = darkPanel ? QColor(Qt::white) : QColor(Qt::black);
  tint.setAlphaF(0.9f);
  painter.fillRect(kBounds, tint);
  const QRectF dot(kBounds.right() - 7.5, kBounds.bottom() - 7.5, 7, 7);
  QPainterPath ring;
  ring.addEllipse(dot.adjusted(-1.5, -1.5, 1.5, 1.5));
  // Clears a gap 1.5 points wide around the dot to part it from the cloud.
  painter.setCompositionMode(QPainter::CompositionMode_Clear);
  painter.fillPath(ring, Qt::transparent);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  QPainterPath spot;
  spot.addEllipse(dot);
  painter.fillPath(spot, kAttention);
  return out;
}

bool statusBarIsDark() {
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return true;
  return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

}  // namespace brevanto::MenuIcon
