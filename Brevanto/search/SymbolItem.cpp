/*
 * Paints one named symbol as vector strokes and fills, stretched to the item's size. The setters
 * store the name or the colour, emit the shared changed signal and ask for a repaint; Qt Quick
 * then calls paint, which compares the name with the known ones and draws the matching shapes. A
 * size change passes through geometryChange, which resizes the texture that paint draws into.
 */
#include "Brevanto/search/SymbolItem.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace brevanto::search {

namespace {

// Texture pixels per item unit in each direction, so the texture holds nine times the pixels of an
// unscaled one.
constexpr int kSharpness = 3;

// A four-pointed star with curved sides.
QPainterPath star(double x, double y, double r, double w) {
  // The tips lie r from the centre, and each side bends towards a control point w out on the
  // diagonal, so a smaller w gives a thinner star. For star(12, 12, 11, 2) the side from (12, 1)
  // to (23, 12) bends towards (14, 10) and passes through (15.75, 8.25).
  QPainterPath path;
  path.moveTo(x, y - r);
  path.quadTo(x + w, y - w, x + r, y);
  path.quadTo(x + w, y + w, x, y + r);
  path.quadTo(x - w, y + w, x - r, y);
  path.quadTo(x - w, y - w, x, y - r);
  path.closeSubpath();
  return path;
}

}  // namespace

SymbolItem::SymbolItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  setAcceptedMouseButtons(Qt::NoButton);
}

// The early return keeps a QML binding that writes the same value from causing signals and
// repaints. Name and colour share one signal, so a change of either re-evaluates bindings on both.
void SymbolItem::setSymbol(const QString& symbol) {
  if (symbol == symbol_) return;
  symbol_ = symbol;
  emit changed();
  update();
}

void SymbolItem::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  emit changed();
  update();
}

// Rounds up, so a width of 17.5 gives 53 texture pixels, and keeps one pixel for an item without a
// size. The texture size leaves paint's coordinates alone: they still run from 0 to width() and
// height().
void SymbolItem::geometryChange(const QRectF& now, const QRectF& before) {
  QQuickPaintedItem::geometryChange(now, before);
  setTextureSize(QSize(std::max(1, static_cast<int>(std::ceil(now.width() * kSharpness))),
                       std::max(1, static_cast<int>(std::ceil(now.height() * kSharpness)))));
}

// Names are compared exactly, with case, and an unknown or empty one ends at the page in the last
// branch. Width and height scale separately, so an item that is not square stretches the shape and
// its lines.
void SymbolItem::paint(QPainter* p) {
  p->setRenderHint(QPainter::Antialiasing);
  // Shapes are drawn on a 24 x 24 grid.
  p->scale(width() / 24.0, height() / 24.0);
  QPen pen(color_, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  // Both helpers set pen and brush together, so a branch can switch between lines and solid shapes
  // without inheriting the other's state.
  auto stroke = [&](double w) {
    pen.setWidthF(w);
    p->setPen(pen);
    p->setBrush(Qt::NoBrush);
  };
  auto fill = [&] {
    p->setPen(Qt::NoPen);
    p->setBrush(color_);
  };
  const QString& s = symbol_;
  if (s == "magnifyingglass") {
    stroke(2.4);
    p->drawEllipse(QPointF(10, 10), 6.5, 6.5);
    p->drawLine(QPointF(15, 15), QPointF(21, 21));
  } else if (s == "sparkles") {
    fill();
    p->drawPath(star(10, 13, 8.5, 1.6));
    p->drawPath(star(19, 5, 4, 0.8));
    p->drawPath(star(19.5, 19, 3, 0.6));
  } else if (s == "sparkle") {
    fill();
    p->drawPath(star(12, 12, 11, 2));
  } else if (s == "folder.fill") {
    fill();
    QPainterPath path;
    path.moveTo(2, 6);
    path.quadTo(2, 4, 4, 4);
    path.lineTo(9, 4);
    path.lineTo(11, 6.5);
    path.lineTo(20, 6.5);
    path.quadTo(22, 6.5, 22, 8.5);
    path.lineTo(22, 18);
    path.quadTo(22, 20, 20, 20);
    path.lineTo(4, 20);
    path.quadTo(2, 20, 2, 18);
    path.closeSubpath();
    p->drawPath(path);
  } else if (s == "photo") {
    stroke(1.8);
    p->drawRoundedRect(QRectF(2.5, 4.5, 19, 15), 2.5, 2.5);
    // Only after the frame: filled, the frame would be a solid block that hides the picture
    // inside.
    fill();
    QPainterPath hills;
    hills.moveTo(4.5, 18);
    hills.lineTo(9.5, 11.5);
    hills.lineTo(13, 15.5);
    hills.lineTo(15.5, 13);
    hills.lineTo(19.5, 18);
    hills.closeSubpath();
    p->drawPath(hills);
    p->drawEllipse(QPointF(16, 8.8), 1.8, 1.8);
  } else if (s == "play.fill") {
    fill();
    QPainterPath path;
    path.moveTo(7, 4);
    path.lineTo(20, 12);
    path.lineTo(7, 20);
    path.closeSubpath();
    p->drawPath(path);
  } else if (s == "waveform") {
    stroke(2.2);
    // The x, top and bottom of each bar; round caps add 1.1 at both ends, so the third bar spans
    // 1.9 to 22.1.
    const double bars[][3] = {{4, 10, 14}, {8, 6, 18}, {12, 3, 21}, {16, 7, 17}, {20, 9.5, 14.5}};
    for (const auto& bar : bars) p->drawLine(QPointF(bar[0], bar[1]), QPointF(bar[0], bar[2]));
  } else if (s == "shippingbox") {
    stroke(1.8);
    QPainterPath box;
    box.moveTo(12, 2.5);
    box.lineTo(21, 7);
    box.lineTo(21, 17);
    box.lineTo(12, 21.5);
    box.lineTo(3, 17);
    box.lineTo(3, 7);
    box.closeSubpath();
    box.moveTo(3, 7);
    box.lineTo(12, 11.5);
    box.lineTo(21, 7);
    box.moveTo(12, 11.5);
    box.lineTo(12, 21.5);
    box.moveTo(7.5, 4.8);
    box.lineTo(16.5, 9.3);
    p->drawPath(box);
  } else if (s == "chevron.left.forwardslash.chevron.right") {
    stroke(2.0);
    p->drawPolyline(QPolygonF({QPointF(7, 7), QPointF(2.5, 12), QPointF(7, 17)}));
    p->drawPolyline(QPolygonF({QPointF(17, 7), QPointF(21.5, 12), QPointF(17, 17)}));
    p->drawLine(QPointF(14, 4.5), QPointF(10, 19.5));
  } else if (s == "lock.fill") {
    stroke(2.4);
    QPainterPath shackle;
    shackle.moveTo(7.5, 11);
    shackle.lineTo(7.5, 8);
    // Starts at the circle's left point (180 degrees) and runs clockwise over the top to (16.5,
    // 8).
    shackle.arcTo(QRectF(7.5, 3.5, 9, 9), 180, -180);
    shackle.lineTo(16.5, 11);
    p->drawPath(shackle);
    fill();
    p->drawRoundedRect(QRectF(4.5, 10.5, 15, 11), 2.2, 2.2);
  } else if (s == "arrow.turn.down.right") {
    stroke(2.2);
    QPainterPath arrow;
    arrow.moveTo(6, 4);
    arrow.lineTo(6, 12);
    arrow.quadTo(6, 16, 10, 16);
    arrow.lineTo(19, 16);
    p->drawPath(arrow);
    p->drawPolyline(QPolygonF({QPointF(15, 12), QPointF(19, 16), QPointF(15, 20)}));
  } else if (s == "character.cursor.ibeam") {
    stroke(2.0);
    p->drawLine(QPointF(12, 4), QPointF(12, 20));
    p->drawLine(QPointF(8.5, 4), QPointF(15.5, 4));
    p->drawLine(QPointF(8.5, 20), QPointF(15.5, 20));
  } else if (s == "folder" || s == "folder.badge.gearshape") {
    stroke(1.8);
    QPainterPath path;
    path.moveTo(3, 6.5);
    path.quadTo(3, 5, 4.5, 5);
    path.lineTo(9, 5);
    path.lineTo(11, 7.5);
    path.lineTo(19.5, 7.5);
    path.quadTo(21, 7.5, 21, 9);
    path.lineTo(21, 17.5);
    path.quadTo(21, 19, 19.5, 19);
    path.lineTo(4.5, 19);
    path.quadTo(3, 19, 3, 17.5);
    path.closeSubpath();
    p->drawPath(path);
  } else if (s == "exclamationmark.triangle.fill") {
    // Drawn in its own colours: an amber triangle with a dark mark.
    p->setPen(Qt::NoPen);
    p->setBrush(QColor(255, 159, 10));
    QPainterPath triangle;
    triangle.moveTo(12, 2.5);
    triangle.lineTo(22.5, 20.5);
    triangle.lineTo(1.5, 20.5);
    triangle.closeSubpath();
    p->drawPath(triangle);
    QPen mark(QColor(40, 30, 0), 2.2, Qt::SolidLine, Qt::RoundCap);
    p->setPen(mark);
    p->drawLine(QPointF(12, 8.5), QPointF(12, 14));
    // The round cap turns this single point into a dot 2.2 wide.
    p->drawPoint(QPointF(12, 17.5));
  } else {  // "doc"
    stroke(1.8);
    QPainterPath page;
    page.moveTo(5, 3);
    page.lineTo(14, 3);
    page.lineTo(19, 8);
    page.lineTo(19, 21);
    page.lineTo(5, 21);
    page.closeSubpath();
    page.moveTo(14, 3);
    page.lineTo(14, 8);
    page.lineTo(19, 8);
    p->drawPath(page);
    stroke(1.4);
    p->drawLine(QPointF(8, 12.5), QPointF(16, 12.5));
    p->drawLine(QPointF(8, 16), QPointF(16, 16));
  }
}

}  // namespace brevanto::search
