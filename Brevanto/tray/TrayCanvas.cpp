/*
 * Draws the tray as one painted item: the shadow, the sky, the contents of the stages clipped to
 * the outline, and the rim last. paint() reads the model and the store afresh and asks the motion
 * state for the outline, opacities and tile looks of that moment, so stages can cross-fade while
 * the outline moves. A model change reaches modelChanged(), which feeds the motion state and
 * starts a 16 ms timer; its ticks ask for repaints until motion and sky rest. Transitions run on
 * clock(), while the sky, pulses and rings run on seconds(), which can stand still.
 */
#include "Brevanto/tray/TrayCanvas.h"

#include <QFont>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtQml>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Brevanto/look/LookItems.h"
#include "Brevanto/look/MenuIcon.h"
#include "Brevanto/tray/TrayViewText.h"

namespace brevanto::tray {
namespace {

constexpr double kPi = 3.14159265358979323846;
using Stage = TrayStage;

QColor rgb(int r, int g, int b, double a = 1) { return QColor::fromRgbF(r / 255.0, g / 255.0, b / 255.0, a); }
// Red, green and blue are divided by 255, while the opacity is taken as 0 to 1 already. `extra`
// scales that opacity: 0.5 with an extra of 0.2 ends at 0.1.
QColor colour(const TrayColour& c, double extra = 1) {
  return QColor::fromRgbF(c.red / 255, c.green / 255, c.blue / 255, c.opacity * extra);
}
// Works for negative values too: frac(-0.25) is 0.75. Drifting clouds and the tide's wave use it
// to begin again after each period.
double frac(double v) { return v - std::floor(v); }

// From `a` (t = 0) to `b` (t = 1); a fully clear end takes the other's hue.
QColor mix(QColor a, QColor b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  // Without this, a clear black end would darken the blend on its way: clear black to opaque white
  // at t = 0.5 gives half-clear white here, not half-clear grey.
  if (a.alphaF() <= 0) a = QColor::fromRgbF(b.redF(), b.greenF(), b.blueF(), 0);
  if (b.alphaF() <= 0) b = QColor::fromRgbF(a.redF(), a.greenF(), a.blueF(), 0);
  const auto at = [t](double x, double y) { return x + (y - x) * t; };
  return QColor::fromRgbF(at(a.redF(), b.redF()), at(a.greenF(), b.greenF()),
                          at(a.blueF(), b.blueF()), at(a.alphaF(), b.alphaF()));
}

QFont font(double size, int weight) {
  QFont f;
  // Pixel sizes are whole and must be above zero. Since 12.5 rounds to 13 and 11.5 to 12, the half
  // steps of buttonTitleSize() change the font only when they reach a whole number.
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
  f.setWeight(static_cast<QFont::Weight>(weight));
  return f;
}

void text(QPainter* p, const QRectF& box, const std::string& words, const QFont& f, const QColor& c,
          Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
  p->setFont(f);
  p->setPen(c);
  // A text too wide for its box loses its middle, so a long file name keeps both its beginning and
  // its extension.
  const QString elided = QFontMetricsF(f).elidedText(QString::fromStdString(words), Qt::ElideMiddle, box.width());
  p->drawText(box, static_cast<int>(align), elided);
}

// The outline of a stage, its ears flaring along the top edge.
QPainterPath outline(const TrayFrame& f, double ear) {
  // The limits keep the path from crossing itself while the outline is still small. With width
  // 200, height 10, radius 20 and ear 8, the radius becomes 5 and the ear 5, so the straight side
  // shrinks to nothing instead of running backwards.
  const double w = std::max(2.0, f.width), h = std::max(2.0, f.height);
  const double r = std::min({f.radius, w / 2, h / 2});
  const double e = std::max(0.0, std::min(ear, h - r));
  const double x = f.x;
  QPainterPath path;
  // The ears lie outside the frame: along the top edge the figure is wider than `w` by one ear on
  // either side.
  path.moveTo(x - e, 0);
  path.quadTo(x, 0, x, e);
  path.lineTo(x, h - r);
  // Qt counts angles counter-clockwise from three o'clock, so 180 plus a sweep of 90 runs from the
  // left point of the circle to its lowest one.
  path.arcTo(QRectF(x, h - 2 * r, 2 * r, 2 * r), 180, 90);
  path.lineTo(x + w - r, h);
  path.arcTo(QRectF(x + w - 2 * r, h - 2 * r, 2 * r, 2 * r), 270, 90);
  path.lineTo(x + w, e);
  path.quadTo(x + w, 0, x + w + e, 0);
  path.closeSubpath();
  return path;
}

// A closed figure through `corners`, each rounded by `radius`.
QPainterPath roundedPolygon(const std::vector<QPointF>& corners, double radius) {
  QPainterPath path;
  const std::size_t n = corners.size();
  const auto toward = [radius](QPointF from, QPointF to) {
    const QPointF d = to - from;
    const double length = std::hypot(d.x(), d.y());
    // A corner takes at most half of an edge, so the curves at its two ends cannot overlap: with
    // an edge of 10 and a radius of 8 the cut is 5. An edge of no length gives a step of 0 and
    // avoids dividing by zero.
    const double step = length > 0 ? std::min(radius, length / 2) / length : 0;
    return from + d * step;
  };
  // Starting in the middle of an edge lets the path close along a straight line and not inside a
  // rounded corner. There must be at least one corner, as the last is read without a check.
  path.moveTo((corners[n - 1] + corners[0]) / 2);
  for (std::size_t i = 0; i < n; ++i) {
    const QPointF& c = corners[i];
    path.lineTo(toward(c, corners[(i + n - 1) % n]));
    path.quadTo(c, toward(c, corners[(i + 1) % n]));
  }
  path.closeSubpath();
  return path;
}

// Blurs an image's pixels in place, three box passes each way (close to a Gaussian).
void boxBlur(QImage& image, int radius) {
  if (radius < 1) return;
  const int w = image.width(), h = image.height();
  // Each line is copied here before it is blurred, because the pass writes its results over the
  // pixels it would still have to read. The longer side sets the size, so one buffer serves rows
  // and columns.
  std::vector<std::uint32_t> line(static_cast<std::size_t>(std::max(w, h)));
  const auto pass = [&](int count, int length, auto pixel) {
    for (int n = 0; n < count; ++n) {
      for (int i = 0; i < length; ++i) line[static_cast<std::size_t>(i)] = *pixel(n, i);
      int sum[4] = {0, 0, 0, 0};
      const auto add = [&](int i, int sign) {
        // Places beyond the ends count as fully clear but still count in the divisor, so the blur
        // fades out at the border of the image.
        if (i < 0 || i >= length) return;
        const std::uint32_t v = line[static_cast<std::size_t>(i)];
        for (int c = 0; c < 4; ++c) sum[c] += sign * static_cast<int>((v >> (8 * c)) & 0xFF);
      };
      // Fills the window for position 0 except for its last pixel, which the loop below adds. From
      // then on one pixel enters and one leaves per step, so the cost does not grow with the
      // radius. With radius 1, a channel reading 0, 90, 0 becomes 30, 30, 30.
      for (int i = -radius; i < radius; ++i) add(i, 1);
      const int span = 2 * radius + 1;
      for (int i = 0; i < length; ++i) {
        add(i + radius, 1);
        std::uint32_t out = 0;
        for (int c = 0; c < 4; ++c) out |= static_cast<std::uint32_t>(sum[c] / span) << (8 * c);
        *pixel(n, i) = out;
        add(i - radius, -1);
      }
    }
  };
  for (int round = 0; round < 3; ++round) {
    // The same pass runs along the rows and then along the columns; only the order of the two
    // indices differs. The pixels must be 32 bits wide, and premultiplied so that the four
    // channels can be averaged apart.
    pass(h, w, [&](int y, int x) { return reinterpret_cast<std::uint32_t*>(image.scanLine(y)) + x; });
    pass(w, h, [&](int x, int y) { return reinterpret_cast<std::uint32_t*>(image.scanLine(y)) + x; });
  }
}

// A soft shadow of `shape` in `c`, blurred by `radius` and moved `dy` down: drawn small,
// blurred, and scaled back up.
void softShadow(QPainter* p, const QPainterPath& shape, QColor c, double radius, double dy) {
  constexpr double kShrink = 0.25;
  // The margin has to hold the whole blur. A radius of 34 becomes a box radius of 4 in the small
  // image; three passes spread it 12 pixels, which is 48 points at full size, well inside the 68
  // left here.
  const QRectF bounds = shape.boundingRect().adjusted(-2 * radius, -2 * radius, 2 * radius, 2 * radius);
  QImage image((bounds.size() * kShrink).toSize() + QSize(2, 2), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    // The block ends this painter before boxBlur() touches the pixels of the image it paints on.
    QPainter small(&image);
    small.setRenderHint(QPainter::Antialiasing);
    small.scale(kShrink, kShrink);
    small.translate(-bounds.topLeft());
    small.fillPath(shape, c);
  }
  boxBlur(image, std::max(1, static_cast<int>(radius * kShrink / 2)));
  p->save();
  p->setRenderHint(QPainter::SmoothPixmapTransform);
  // The target size comes from the image and not from `bounds`: toSize() rounds and 2 spare pixels
  // were added, so using `bounds` would stretch the shadow slightly out of line with its shape.
  p->drawImage(QRectF(bounds.left(), bounds.top() + dy, image.width() / kShrink, image.height() / kShrink), image);
  p->restore();
}

void drawRing(QPainter* p, const QPointF& centre, double size, const RingLook& ring,
              const QColor& accent, const QColor& track, const QColor& tick, double seconds) {
  const QRectF box(centre.x() - size / 2, centre.y() - size / 2, size, size);
  const double lw = 0.14 * size;
  p->save();
  // A failure wins over done, and done over progress, whatever `part` holds.
  if (ring.failed) {
    p->setPen(Qt::NoPen);
    p->setBrush(rgb(255, 149, 0));
    p->drawEllipse(box);
    p->setPen(QPen(Qt::white, 0.12 * size, Qt::SolidLine, Qt::RoundCap));
    p->drawLine(QPointF(centre.x(), box.top() + 0.25 * size), QPointF(centre.x(), box.top() + 0.56 * size));
    p->drawPoint(QPointF(centre.x(), box.top() + 0.74 * size));
  } else if (ring.done) {
    p->setPen(Qt::NoPen);
    p->setBrush(QColor::fromRgbF(0.188, 0.82, 0.345));
    p->drawEllipse(box);
    QPainterPath mark;
    mark.moveTo(box.left() + 0.27 * size, box.top() + 0.53 * size);
    mark.lineTo(box.left() + 0.43 * size, box.top() + 0.69 * size);
    mark.lineTo(box.left() + 0.74 * size, box.top() + 0.33 * size);
    p->setBrush(Qt::NoBrush);
    p->setPen(QPen(tick, 0.12 * size, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p->drawPath(mark);
  } else {
    // A pen paints to both sides of its line, so the circle moves in by half the line's width to
    // stay inside the box.
    const QRectF inset = box.adjusted(lw / 2, lw / 2, -lw / 2, -lw / 2);
    p->setBrush(Qt::NoBrush);
    p->setPen(QPen(track, lw));
    p->drawEllipse(inset);
    p->setPen(QPen(accent, lw, Qt::SolidLine, Qt::RoundCap));
    if (ring.part) {
      // Qt takes angles in sixteenths of a degree, with negative sweeps running clockwise. The arc
      // starts at the top, and a ringArc() of 0.5 gives -2880, half a turn.
      p->drawArc(inset, 90 * 16, static_cast<int>(-ringArc(*ring.part) * 360 * 16));
    } else {
      // With no known part, an arc of 28% of the circle turns 300 degrees a second, one round in
      // 1.2 seconds. When seconds() stands still, so does the arc.
      const double turn = std::fmod(300 * seconds, 360);
      p->drawArc(inset, static_cast<int>((90 - turn) * 16), static_cast<int>(-0.28 * 360 * 16));
    }
  }
  p->restore();
}

void drawCloud(QPainter* p, const QRectF& frame, std::optional<double> part, const QColor& tint,
               const QColor& tintTop, const QColor& track, double seconds, bool still) {
  QRectF box = frame;
  // Fits a box of 3 to 2 into the frame and centres it: a frame 30 wide and 10 high yields a cloud
  // box of 15 by 10.
  if (box.width() > box.height() * 1.5) box.setWidth(box.height() * 1.5);
  else box.setHeight(box.width() / 1.5);
  box.moveCenter(frame.center());
  const QPainterPath cloud = MenuIcon::cloudPath(box.adjusted(1, 1, -1, -1));
  p->save();
  p->fillPath(cloud, track);
  p->setClipPath(cloud);
  const QRectF bounds = cloud.boundingRect();
  // A known part maps 0 to 0.08 and 1 to 1, so some water shows from the start. With no part known
  // the level sways between 0.26 and 0.42.
  const double level = part ? 0.08 + 0.92 * std::clamp(*part, 0.0, 1.0) : 0.34 + 0.08 * std::sin(2 * seconds);
  QLinearGradient fill(bounds.center().x(), bounds.top(), bounds.center().x(), bounds.bottom());
  fill.setColorAt(0, tintTop);
  fill.setColorAt(1, tint);
  p->fillPath(MenuIcon::wavePath(bounds, level, still ? 0 : 3.2 * seconds), fill);
  p->restore();
}

// The largest title size, from 13 points down to 10, at which every one of `titles` fits a
// button `width` wide: buttons side by side read in one size.
double buttonTitleSize(const std::vector<std::string>& titles, double width) {
  double size = 13;
  // The 16 points leave 8 free on either side of the title. If even size 10 is too wide, 10 is
  // returned all the same and text() shortens what overruns the button.
  const auto fits = [&](double at) {
    const QFontMetricsF metrics(font(at, QFont::DemiBold));
    return std::all_of(titles.begin(), titles.end(), [&](const std::string& title) {
      return metrics.horizontalAdvance(QString::fromStdString(title)) <= width - 16;
    });
  };
  while (size > 10 && !fits(size)) size -= 0.5;
  return size;
}

void drawButton(QPainter* p, const QRectF& box, const std::string& title, double size,
                bool prominent, const QColor& ink, const QColor& quiet) {
  QPainterPath capsule;
  capsule.addRoundedRect(box, box.height() / 2, box.height() / 2);
  p->save();
  if (prominent) {
    softShadow(p, capsule, rgb(85, 82, 238, 0.5), 8, 6);
    QLinearGradient fill(box.topLeft(), box.bottomLeft());
    fill.setColorAt(0, rgb(124, 116, 255));
    fill.setColorAt(1, rgb(85, 82, 238));
    p->fillPath(capsule, fill);
    // The rim's white fades to clear at half the button's height and stays clear below it, which
    // reads as light from above.
    QLinearGradient sheen(box.topLeft(), QPointF(box.left(), box.center().y()));
    sheen.setColorAt(0, QColor::fromRgbF(1, 1, 1, 0.35));
    sheen.setColorAt(1, QColor::fromRgbF(1, 1, 1, 0));
    p->setPen(QPen(QBrush(sheen), 1));
    p->drawPath(capsule);
  } else {
    p->fillPath(capsule, quiet);
  }
  text(p, box, title, font(size, QFont::DemiBold), prominent ? QColor(Qt::white) : ink, Qt::AlignCenter);
  p->restore();
}

void drawFolder(QPainter* p, const QRectF& frame, double open) {
  // Measures are in units of a folder 38 wide, so the drawing scales with the frame's width; its
  // height follows as 32 units, and the height of `frame` is not used.
  const double u = frame.width() / 38;
  const QPointF o = frame.topLeft();
  p->save();
  p->setPen(Qt::NoPen);
  const QColor back = rgb(127, 119, 245);
  QPainterPath tab;
  tab.addRoundedRect(QRectF(o.x(), o.y(), 16 * u, 8 * u), 4 * u, 4 * u);
  tab.addRect(QRectF(o.x(), o.y() + 4 * u, 16 * u, 4 * u));
  p->fillPath(tab.simplified(), back);
  QPainterPath body;
  body.addRoundedRect(QRectF(o.x(), o.y() + 4 * u, 38 * u, 28 * u), 6 * u, 6 * u);
  p->fillPath(body, back);
  const QRectF r(o.x(), o.y() + 10 * u, 38 * u, 22 * u);
  const double amount = open;
  // Opening lowers the front's top edge and leans it to the right while its foot stays put. At 38
  // wide and fully open, the front of 22 drops by 4.4 and leans 17.6 * 0.287, about 5 points; at 0
  // it is an upright rectangle.
  const double top = r.top() + 0.2 * r.height() * amount;
  const double lean = (r.bottom() - top) * 0.287 * amount;
  const double a = r.left() + lean, b = r.right() + lean;
  QLinearGradient fill(r.topLeft(), r.bottomLeft());
  fill.setColorAt(0, rgb(169, 155, 255));
  fill.setColorAt(1, rgb(95, 90, 247));
  p->fillPath(roundedPolygon({{b, top}, r.bottomRight(), r.bottomLeft(), {a, top}}, 6 * u), fill);
  p->setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.55), 0.6));
  p->drawLine(QPointF(a + 6 * u, top + 0.3), QPointF(b - 6 * u, top + 0.3));
  p->restore();
}

}  // namespace

TrayAdapter::TrayAdapter(TrayModel& model, DropStore& store, bool still, QObject* parent)
    : QObject(parent), model_(model), store_(store), still_(still) {}

bool TrayAdapter::pinAt(double x, double y) {
  // Borrows the model's own hit test by setting the pointer for a moment. It is put back before
  // the pin is toggled, so a lasting pointer position, and the highlight that depends on it, is
  // not disturbed.
  const auto saved = model_.pointer;
  model_.pointer = TrayPoint{x, y};
  const auto target = model_.hoveredTarget();
  model_.pointer = saved;
  // Only folder tiles can be pinned; false tells the caller that nothing was toggled.
  if (!target || target->kind != TrayModel::Target::Kind::folder) return false;
  model_.togglePin(*target);
  return true;
}

TrayCanvas::TrayCanvas(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  frames_.setInterval(16);
  connect(&frames_, &QTimer::timeout, this, &TrayCanvas::frameTick);
  clock_.start();
}

void TrayCanvas::registerType() {
  // The initialiser of a local static runs once, so further calls register nothing again.
  static const bool once = [] {
    qmlRegisterType<TrayCanvas>("Brevanto.Tray", 1, 0, "TrayCanvas");
    qmlRegisterUncreatableType<TrayAdapter>("Brevanto.Tray", 1, 0, "TrayAdapter", "made by the app");
    return true;
  }();
  (void)once;
}

void TrayCanvas::setTray(QObject* tray) {
  if (adapter_ == tray) return;
  if (adapter_) disconnect(adapter_, nullptr, this, nullptr);
  // An object of another type becomes null here, and without an adapter paint() draws nothing.
  adapter_ = qobject_cast<TrayAdapter*>(tray);
  if (adapter_) connect(adapter_, &TrayAdapter::changed, this, &TrayCanvas::modelChanged);
  // A new tray starts with fresh motion, so it does not animate away from the state of the one
  // before. The modelChanged() below then takes in its current state without waiting for a change.
  motion_ = TrayMotion{};
  emit trayChanged();
  modelChanged();
}

// paint() moves the whole picture left by this much: a shift of 10 puts the canvas's x of 10 on
// the item's left edge.
void TrayCanvas::setShift(double shift) {
  if (shift_ == shift) return;
  shift_ = shift;
  emit shiftChanged();
  update();
}

void TrayCanvas::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
  QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
  // Sharp at the scale a picture is drawn at (the window's own pixel ratio Qt applies itself):
  // four times that, always, painted the whole tray in sixteen times its pixels at each frame.
  setTextureSize(look::sharpSize(newGeometry.size()));
}

double TrayCanvas::clock() const { return static_cast<double>(clock_.nsecsElapsed()) / 1e9; }

bool TrayCanvas::calm() const { return adapter_ && adapter_->model().motion.easeOut; }

double TrayCanvas::seconds() const {
  if (adapter_ && (adapter_->still() || calm())) return 4.0;
  // While the sky plays, its time is what earlier plays added up to plus the time since this one
  // began.
  return skyPlays() ? skyTime_ + (clock() - skyFrom_) : skyTime_;
}

bool TrayCanvas::skyPlays() const {
  if (!adapter_ || calm()) return false;
  const Stage stage = adapter_->model().stage;
  return stage != Stage::hidden && stage != Stage::compact && clock() < skyUntil_;
}

void TrayCanvas::modelChanged() {
  if (!adapter_) return;
  const double now = clock();
  motion_.follow(adapter_->model(), now, calm(), adapter_->still());
  constexpr double kSkySpan = 5;
  // A change during a play only extends it; `skyFrom_` moves only when the last play is over.
  // Changes at clock 10 and 12 make one play from 10 to 17, which adds 7 seconds to the sky's
  // time; a change at 60 goes on from there.
  if (now >= skyUntil_) skyFrom_ = now;
  skyUntil_ = now + kSkySpan;
  // A still picture needs no timer: the single update() below paints it.
  if (!adapter_->still() && !frames_.isActive()) frames_.start();
  update();
}

void TrayCanvas::frameTick() {
  if (!adapter_) return;
  const TrayModel& model = adapter_->model();
  // A tile's breath, like the sky, plays only for a while after a change.
  const bool plays = skyPlays();
  // Frames go on while a transition runs, the sky plays or the model's demo timer is set. After
  // the stop, modelChanged() starts them again, so a tray at rest costs no repaints.
  if (motion_.resting(clock(), plays) && !plays && !model.demoTimer) {
    // The sky stands where it got to, and goes on from there at the next change.
    skyTime_ += std::max(0.0, std::min(clock(), skyUntil_) - skyFrom_);
    skyFrom_ = skyUntil_;
    frames_.stop();
  }
  // Also reached after the timer stops, so the last picture painted is the resting one.
  update();
}

void TrayCanvas::paint(QPainter* p) {
  if (!adapter_) return;
  TrayModel& model = adapter_->model();
  const DropStore& store = adapter_->store();
  const bool calmNow = calm();
  // Time stands still in shots and with reduce motion.
  const bool still = adapter_->still() || calmNow;
  // `t` can be frozen and feeds decoration such as the sky and the rings; `now` keeps running and
  // drives the transitions. Swapping them would break still pictures.
  const double t = seconds();
  const double now = clock();
  // Cheap, and keeps the picture true to the model even between change notifications.
  motion_.follow(model, now, calmNow, adapter_->still());
  const double bar = model.layout.bar, anchor = model.layout.anchor, seed = model.layout.seed;
  const bool notch = model.dark;
  const bool light = model.light && !model.dark;
  const Stage stage = model.stage;
  const double opacity = motion_.opacity(now);
  if (opacity <= 0.001) return;
  p->setRenderHint(QPainter::Antialiasing);
  p->setRenderHint(QPainter::TextAntialiasing);
  p->setOpacity(opacity);
  const TrayFrame f = motion_.outline(now);
  const QPainterPath shape = outline(f, 8);
  const double W = std::max(2.0, f.width), H = std::max(2.0, f.height);
  p->translate(-shift_, 0);
  // Growing from the bottom edge, the outline, its shadow and the sky turn over; each stage's
  // contents keep their reading order and move as a block (TrayLayout::contentShift).
  const QTransform base = p->transform();
  // The left factor applies first: y is turned over inside the canvas, and then the base transform
  // with its shift follows. On a canvas 280 high, y = 0 lands at 280 and y = 280 at 0.
  const QTransform mirrored =
      model.layout.bottom ? QTransform(1, 0, 0, -1, 0, model.layout.canvasHeight()) * base : base;
  const auto contentsOf = [&](Stage of) {
    // Sets the transform from `base` afresh, so the shifts of different stages do not add up and
    // their order does not matter.
    p->setTransform(QTransform::fromTranslate(0, model.layout.contentShift(of, notch)) * base);
  };
  p->setTransform(mirrored);

  // The shadow, and in the menu-bar look only the shadow outside the outline.
  {
    QColor c = QColor::fromRgbF(0.016, 0.063, 0.196, 0.3);
    double radius = 14, dy = 8;
    if (stage == Stage::peek) {
      // Runs from 0 to 1 and back in 2.2 seconds, which moves the blur between 16 and 26 and the
      // offset between 6 and 8.
      const double pulse = still ? 0 : (1 - std::cos(2 * kPi * t / 2.2)) / 2;
      c = QColor::fromRgbF(0.745, 0.51, 1.0, 0.95);
      radius = 16 + 10 * pulse;
      dy = 6 + 2 * pulse;
    } else if (stage == Stage::open) {
      c = QColor::fromRgbF(0.016, 0.063, 0.196, 0.45);
      radius = 34;
      dy = 22;
    }
    softShadow(p, shape, c, radius, dy);
    p->fillPath(shape, Qt::black);
    if (!notch) {
      p->save();
      // This mode removes what is already painted according to the new paint's alpha, so opaque
      // black wipes the inside whatever its colour. The restore() below must end it, or the sky
      // would erase instead of paint.
      p->setCompositionMode(QPainter::CompositionMode_DestinationOut);
      p->fillPath(shape, Qt::black);
      p->restore();
    }
  }

  p->save();
  // The clip keeps the place it had under the transform in force here; the later transform changes
  // in contentsOf() do not move it. It holds until the restore() before the rim.
  p->setClipPath(shape);
  // The sky.
  const double openAmount = motion_.skyOpen(now);
  const auto shownDrop = model.shown ? store.record(*model.shown) : std::nullopt;
  const bool tideShown = stage == Stage::live && shownDrop &&
                         (shownDrop->state == DropRecord::State::copying ||
                          shownDrop->state == DropRecord::State::uploading);
  {
    // Reaches 10 points past the frame on both sides, enough to fill the ears of up to 8; the clip
    // cuts off the rest.
    const QRectF back(f.x - 10, 0, W + 20, H);
    if (notch && H <= bar + 2.5) {
      p->fillRect(back, Qt::black);
    } else if (notch) {
      // P is the share of the height that stays black, the bar and 2 points more. With a bar of
      // 30, a height of 128 gives P = 0.25 and the next stops stay at 0.52 and 0.82; at a height
      // of 40, P = 0.8 pushes them to 0.8 and 0.9, so they cannot fall inside the black.
      const double P = (bar + 2) / H;
      QLinearGradient g(0, 0, 0, H);
      g.setColorAt(0, Qt::black);
      g.setColorAt(std::min(1.0, P), Qt::black);
      g.setColorAt(std::min(1.0, std::max(P, 0.52)), rgb(7, 6, 30));
      g.setColorAt(std::min(1.0, std::max(P + (1 - P) / 2, 0.82)), rgb(26, 20, 80));
      g.setColorAt(1, rgb(58, 42, 128));
      p->fillRect(back, g);
    } else {
      QLinearGradient g(f.x + 0.415 * W, -0.14 * H, f.x + 0.585 * W, 1.14 * H);
      if (light) {
        g.setColorAt(0, rgb(185, 180, 255)); g.setColorAt(0.4, rgb(214, 202, 251));
        g.setColorAt(0.74, rgb(241, 216, 238)); g.setColorAt(1, rgb(255, 232, 225));
      } else {
        g.setColorAt(0, rgb(9, 9, 34)); g.setColorAt(0.4, rgb(24, 20, 76));
        g.setColorAt(0.74, rgb(56, 40, 122)); g.setColorAt(1, rgb(119, 74, 156));
      }
      p->fillRect(back, g);
    }
    // The glow comes in over the first 40 points that the outline reaches below the bar. In the
    // icon look, a bar of 28 and a height of 58 give 0.75, halved to 0.375; at the bar's own
    // height there is none.
    const double d = std::min(1.0, (H - (notch ? bar + 2 : bar)) / 40);
    if (d > 0.01) {
      const double g = notch ? d : d / 2;
      const double b = (1 - std::cos(2 * kPi * t / 7)) / 2, s = 1 + 0.18 * b;
      // The centre lies below the outline's bottom. At s = 1 it is 12 points under it and the
      // first glow reaches 54 above the edge; at 1.18 it is about 22 under and reaches 56, so the
      // breath hardly moves the top of the glow.
      const double S = 1.2 * W, X0 = f.x - 0.1 * W, e = (0.06 * b - 0.03) * S, cy = H - 43 + 55 * s;
      const auto glow = [&](double cx, double rx, double ry, QColor c) {
        p->save();
        p->translate(cx, cy);
        // The gradient is a circle of radius 1, stretched here into an ellipse.
        p->scale(rx, ry);
        QRadialGradient rg(0, 0, 1);
        rg.setColorAt(0, c);
        // The outer stops keep the glow's own hue with no opacity, so its edge does not turn grey.
        c.setAlphaF(0);
        rg.setColorAt(0.7, c);
        rg.setColorAt(1, c);
        p->fillRect(QRectF(-1, -1, 2, 2), rg);
        p->restore();
      };
      glow(X0 + 0.3 * S + e, 0.5 * S, 66 * s, QColor::fromRgbF(0.549, 0.471, 1.0, 0.6 * g));
      glow(X0 + 0.72 * S + e, 0.45 * S, 60.5 * s, QColor::fromRgbF(0.91, 0.549, 0.839, 0.42 * g));
    }
    if (openAmount > 0.01) {
      const auto cloud = [&](QRectF r, double alpha) {
        p->fillPath(MenuIcon::cloudPath(r), QColor::fromRgbF(1, 1, 1, alpha));
      };
      // The first cloud, 88 wide, enters from just outside the left edge and covers 690 points in
      // 22 seconds. The second takes 31 and starts 12 seconds ahead, so the two do not move in
      // step.
      cloud(QRectF(f.x - 90 + 690 * frac(t / 22), 48, 88, 58.667), 0.13 * openAmount);
      cloud(QRectF(f.x - 90 + 690 * frac((t + 12) / 31), 96, 132, 88), 0.09 * openAmount);
      if (notch) {
        // A row holds the share of the width, the y in points and a head start in seconds. Every
        // star goes from 0.25 to 0.95 of the open amount and back in 3 seconds.
        const double stars[6][3] = {{0.08, 44, 0.0}, {0.22, 58, 0.8}, {0.41, 40, 1.6},
                                    {0.63, 52, 0.4}, {0.79, 42, 1.2}, {0.92, 60, 2.0}};
        for (const auto& star : stars) {
          const double a = openAmount * (0.25 + 0.35 * (1 - std::cos(2 * kPi * (t + star[2]) / 3)));
          QPainterPath dot;
          dot.addRoundedRect(QRectF(f.x + star[0] * W, star[1], 2, 2), 1, 1);
          p->fillPath(dot, QColor::fromRgbF(1, 1, 1, std::min(1.0, a)));
        }
      }
    }
    if (tideShown) {
      const auto found = store.progress.find(shownDrop->id);
      const double tide = found == store.progress.end() ? 0 : found->second;
      // At least 4% of the width shows, so an upload that has just begun is visible: at a width of
      // 300 that is 12 points, and at half done 150.
      const double T = W * std::min(1.0, std::max(0.04, tide));
      // The wave is 40 points long and moves by exactly one length before the phase falls back to
      // 0, so the jump is not seen.
      const double phase = still ? 0 : 40 * frac(t / 2.4);
      QPainterPath wave;
      wave.moveTo(f.x, H);
      for (double k = 0; k <= T + 1; k += 1)
        wave.lineTo(f.x + k, H - 5 + 3 * std::sin(-2 * kPi * (phase + k) / 40));
      wave.lineTo(f.x + T, H);
      wave.closeSubpath();
      // The colours span the full width and not just the filled part, so a spot keeps its colour
      // while the tide moves on.
      QLinearGradient g(f.x, 0, f.x + W, 0);
      g.setColorAt(0, rgb(111, 107, 255));
      g.setColorAt(1, rgb(232, 166, 224));
      p->save();
      // IntersectClip keeps the outline's clip in force as well; replacing it would let the tide
      // paint over the rounded corners.
      p->setClipRect(QRectF(f.x, H - 10, T, 10), Qt::IntersectClip);
      p->fillPath(wave, g);
      p->restore();
    }
  }

  const QColor ink = colour(model.ink()), soft = colour(model.soft()), accent = colour(model.accent());
  const auto hovered = model.hoveredTarget();
  contentsOf(Stage::open);
  if (const double shows = motion_.contents(Stage::open, now); shows > 0.001) {
    p->save();
    // setOpacity() replaces the value, so the stage's share is multiplied in to keep the fade of
    // the whole tray.
    p->setOpacity(p->opacity() * shows);
    text(p, QRectF(86, bar + 8, 508, 18), openTitle(model), font(13, QFont::DemiBold),
         hovered ? ink : soft, (notch ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
    p->restore();
  }
  {
    const TrayMotion::Row row = motion_.row(now);
    const auto spots = tileLayout(model.targets.size(), row.px, row.py, row.strength, bar, calmNow);
    const TileColours rest = tileColours(false, notch, light, model.accent());
    const TileColours lit = tileColours(true, notch, light, model.accent());
    for (std::size_t i = 0; i < model.targets.size(); ++i) {
      const auto& target = model.targets[i];
      // Tiles arrive and leave with their own entrance, after and before the stage.
      const TileLook look = motion_.tileAt(i, now);
      if (look.shown <= 0.001) continue;
      const bool isHovered = hovered && hovered->id() == target.id();
      const double s = spots[i].scale * look.scale * (0.94 + 0.06 * look.shown);
      // A tile magnified by its neighbour layout keeps the point 30% down its height in place: at
      // a scale of 1.5 it grows 13.8 points up and 32.2 down. One that is still arriving sits up
      // to 14 points lower.
      const QPointF centre(spots[i].left + 48 * spots[i].scale,
                           bar + 34 + 92 * (0.5 + 0.2 * (spots[i].scale - 1)) - look.lift +
                               14 * (1 - look.shown));
      p->save();
      p->setOpacity(p->opacity() * std::min(1.0, look.shown));
      const QRectF tile(centre.x() - 48 * s, centre.y() - 46 * s, 96 * s, 92 * s);
      QPainterPath tileShape;
      tileShape.addRoundedRect(tile, 18 * s, 18 * s);
      // Glow, fill and edge blend by look.hover and so change gradually; `isHovered` switches only
      // the weight of the name.
      const QColor glow = mix(colour(rest.glow), colour(lit.glow), look.hover);
      if (glow.alphaF() > 0.002) softShadow(p, tileShape, glow, notch ? 13 : 11, notch ? 12 : 10);
      p->fillPath(tileShape, mix(colour(rest.fill), colour(lit.fill), look.hover));
      p->setPen(QPen(mix(colour(rest.edge), colour(lit.edge), look.hover), notch ? 1 : 1 + 0.5 * look.hover));
      p->setBrush(Qt::NoBrush);
      p->drawPath(tileShape);
      if (notch && look.hover > 0.002) {
        QLinearGradient sheen(tile.center().x(), tile.top(), tile.center().x(), tile.top() + 0.22 * tile.height());
        sheen.setColorAt(0, QColor::fromRgbF(1, 1, 1, 0.55 * look.hover));
        sheen.setColorAt(1, QColor::fromRgbF(1, 1, 1, 0));
        p->setPen(QPen(QBrush(sheen), 1));
        p->drawPath(tileShape);
      }
      // The glyph and the name, one centred column.
      const double glyphHeight = target.kind == TrayModel::Target::Kind::drive ? 40 * s / 1.5
                                 : target.kind == TrayModel::Target::Kind::folder ? 32 * s : 30 * s;
      const double nameHeight = 15 * s;
      // Centres glyph, gap and name as one block: for a folder at scale 1 that is 32 + 8 + 15 =
      // 55, so the glyph starts 27.5 above the middle.
      const double top = tile.center().y() - (glyphHeight + 8 * s + nameHeight) / 2;
      const QColor quietInk = target.kind == TrayModel::Target::Kind::newFolder ? mix(soft, ink, look.hover) : ink;
      if (target.kind == TrayModel::Target::Kind::drive) {
        const QRectF g(tile.center().x() - 20 * s, top, 40 * s, glyphHeight);
        QLinearGradient fill(g.topLeft(), g.bottomRight());
        fill.setColorAt(0, rgb(183, 171, 255));
        fill.setColorAt(1, rgb(95, 90, 247));
        p->fillPath(MenuIcon::cloudPath(g), fill);
      } else if (target.kind == TrayModel::Target::Kind::folder) {
        drawFolder(p, QRectF(tile.center().x() - 19 * s, top, 38 * s, 32 * s), look.flap);
      } else {
        QColor border = quietInk;
        border.setAlphaF(quietInk.alphaF() * 0.75);
        const QRectF g(tile.center().x() - 19 * s, top, 38 * s, 30 * s);
        p->setPen(QPen(border, 1));
        p->drawRoundedRect(g.adjusted(0.5, 0.5, -0.5, -0.5), 9 * s, 9 * s);
        p->setPen(QPen(quietInk, 1.3 * s, Qt::SolidLine, Qt::RoundCap));
        const QPointF m = g.center();
        p->drawLine(QPointF(m.x(), m.y() - 6 * s), QPointF(m.x(), m.y() + 6 * s));
        p->drawLine(QPointF(m.x() - 6 * s, m.y()), QPointF(m.x() + 6 * s, m.y()));
      }
      text(p, QRectF(tile.left() + 6 * s, top + glyphHeight + 8 * s, tile.width() - 12 * s, nameHeight),
           target.name, font(12 * s, isHovered ? QFont::DemiBold : QFont::Medium), quietInk, Qt::AlignCenter);
      if (target.suggested)
        text(p, QRectF(tile.left() + 8 * s, tile.top() + 6 * s, 14 * s, 14 * s), "\u2726",
             font(9 * s, QFont::DemiBold), accent, Qt::AlignCenter);
      if (target.pinned) {
        QColor pin = ink;
        pin.setAlphaF(ink.alphaF() * 0.45);
        p->setPen(Qt::NoPen);
        p->setBrush(pin);
        const QPointF head(tile.right() - 12 * s, tile.top() + 11 * s);
        p->drawEllipse(head, 2.6 * s, 2.6 * s);
        p->setPen(QPen(pin, 1.1 * s, Qt::SolidLine, Qt::RoundCap));
        p->drawLine(head, head + QPointF(-3 * s, 5 * s));
      }
      p->restore();
    }
  }

  // Each stage's contents fade in after the outline starts moving and out before it ends,
  // placed where that stage's outline lies.
  contentsOf(Stage::live);
  if (const double shows = motion_.contents(Stage::live, now); shows > 0.001) {
    p->save();
    p->setOpacity(p->opacity() * shows);
    // Uses the stage's resting frame and not the moving outline, so the contents stay in place
    // while the outline grows around them.
    const TrayFrame live = model.layout.frame(Stage::live, notch);
    const QRectF row(live.x + 16, bar, live.width - 32, 46);
    const auto cloudPart = liveCloudPart(shownDrop, store);
    drawCloud(p, QRectF(row.left(), row.center().y() - 12, 36, 24), cloudPart, rgb(95, 90, 247),
              rgb(183, 171, 255), colour(model.ink(), 0.2), t, still);
    const std::string percent = livePercent(shownDrop, store);
    double trailing = 0;
    if (shownDrop && shownDrop->state != DropRecord::State::copying) {
      if (!percent.empty()) {
        // Rounded up, since a box even slightly narrower than the number would make text() shorten
        // it.
        trailing = std::ceil(QFontMetricsF(font(11, QFont::DemiBold)).horizontalAdvance(QString::fromStdString(percent)));
        text(p, QRectF(row.right() - trailing, row.top(), trailing, row.height()), percent,
             font(11, QFont::DemiBold), soft, Qt::AlignRight | Qt::AlignVCenter);
      } else {
        trailing = 18;
        drawRing(p, QPointF(row.right() - 9, row.center().y()), 18, dropRing(shownDrop, store),
                 accent, colour(model.ink(), 0.18), Qt::white, t);
      }
    }
    const StatusLines lines = statusLines(model, store);
    // The cloud takes 36 points and a gap of 12; the percentage or ring takes its width and
    // another 12. A row of 268 with a ring of 18 leaves 190 for the two lines.
    const QRectF column(row.left() + 48, row.top(), row.width() - 48 - (trailing > 0 ? trailing + 12 : 0), row.height());
    text(p, QRectF(column.left(), column.center().y() - 17, column.width(), 17), lines.first,
         font(13, QFont::DemiBold), ink);
    text(p, QRectF(column.left(), column.center().y() + 1, column.width(), 15), lines.second,
         font(11, QFont::Normal), soft);
    p->restore();
  }

  contentsOf(Stage::compact);
  if (const double shows = motion_.contents(Stage::compact, now); shows > 0.001) {
    p->save();
    p->setOpacity(p->opacity() * shows);
    // The compact tray is the seed plus 92 wide and centred on the anchor, with 13 points free at
    // either end. An anchor of 340 and a seed of 190 put the row at 212 with a width of 256.
    const QRectF row(anchor - (seed + 92) / 2 + 13, 0, seed + 92 - 26, bar);
    // A drop without a progress entry counts as 0, while no drop at all passes no part and gets
    // the swaying level.
    drawCloud(p, QRectF(row.left(), row.center().y() - 7, 21, 14),
              shownDrop ? std::optional<double>(store.progress.count(shownDrop->id) ? store.progress.at(shownDrop->id) : 0)
                        : std::nullopt,
              rgb(111, 107, 255), rgb(183, 171, 255), QColor::fromRgbF(1, 1, 1, 0.24), t, still);
    drawRing(p, QPointF(row.right() - 7.5, row.center().y()), 15, dropRing(shownDrop, store), accent,
             colour(model.ink(), 0.18), Qt::white, t);
    p->restore();
  }

  contentsOf(Stage::ask);
  if (const double shows = motion_.contents(Stage::ask, now); shows > 0.001) {
    p->save();
    p->setOpacity(p->opacity() * shows);
    const double x = model.layout.frame(Stage::ask, notch).x;
    drawRing(p, QPointF(x + 18 + 13, bar + 8 + 20), 26, RingLook{1.0, true, false}, accent,
             Qt::transparent, rgb(6, 40, 15), t);
    const StatusLines lines = askLines(shownDrop);
    // Of the 420 points, 36 are the side margins and 38 the ring of 26 with its gap of 12, which
    // leaves 346 for the text.
    text(p, QRectF(x + 18 + 26 + 12, bar + 8 + 3, 420 - 36 - 38, 18), lines.first,
         font(13, QFont::DemiBold), ink);
    text(p, QRectF(x + 18 + 26 + 12, bar + 8 + 22, 420 - 36 - 38, 15), lines.second,
         font(11, QFont::Normal), soft);
    const auto box = [&](AskButton button) {
      const TrayBox b = askButtonFrame(model.layout, button);
      return QRectF(b.x, b.y, b.width, b.height);
    };
    // "This Computer" is longer than the word it stands for: the titles shrink to fit, both
    // to the size the longer one needs.
    const std::string keep = "Keep on This Computer", remove = "Remove from This Computer";
    // Measured against the keep button alone, so the remove button must not be narrower.
    const double size = buttonTitleSize({keep, remove}, box(AskButton::keep).width());
    drawButton(p, box(AskButton::keep), keep, size, false, ink, colour(model.quiet()));
    drawButton(p, box(AskButton::remove), remove, size, true, ink, colour(model.quiet()));
    p->restore();
  }
  p->restore();

  if (!notch) {
    p->setTransform(mirrored);
    // Drawn after the clip is lifted, as the clip would cut away the outer half of this line.
    p->setPen(QPen(QColor::fromRgbF(1, 1, 1, light ? 0.7 : 0.16), 1));
    p->setBrush(Qt::NoBrush);
    p->drawPath(shape);
  }
}

}  // namespace brevanto::tray
