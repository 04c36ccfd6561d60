/*
 * Paints the look's shapes (sky, gauge, shadow, disc, cloud, glow and symbol icons) with QPainter
 * and registers them for QML. Each item repaints when its `changed` signal fires; those that
 * override geometryChange choose their texture's size there, while paint() keeps working in item
 * units. QML gets the clock and the gauge's motion through LookFunctions, and the items draw
 * whatever their fields hold at that moment. The paint scale and the symbol cache are shared
 * without locks, so nothing here may run concurrently.
 */
#include "Brevanto/look/LookItems.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QHash>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QQmlEngine>
#include <QRadialGradient>
#include <QStandardPaths>
#include <algorithm>
#include <cmath>

#include "Brevanto/look/LookGeometry.h"
#include "Brevanto/look/MenuIcon.h"

namespace brevanto::look {

namespace {

QColor rgb(unsigned value) {
  return QColor((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

QColor withOpacity(QColor colour, double opacity) {
  colour.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
  return colour;
}

// A cheap blur: drawn small and scaled up smoothly. Good enough for glows and shadows, and it
// works on the software renderer, which has no shader effects.
template <class Draw>
void drawBlurred(QPainter* painter, const QRectF& area, double blur, Draw draw) {
  const double scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
  // The larger the blur, the smaller the picture: a blur of 7 gives a factor of about 0.21, so an
  // area of 280 x 213 is drawn at about 60 x 46. A blur of 1.5 or less draws at full size, 30 or
  // more at a twentieth; the inner max keeps a zero blur from dividing by zero.
  const double factor = std::clamp(1.5 / std::max(blur, 0.5), 0.05, 1.0);
  const QSize small(std::max(1, static_cast<int>(std::ceil(area.width() * factor))),
                    std::max(1, static_cast<int>(std::ceil(area.height() * factor))));
  QImage image(small, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    // This painter lives in its own block because it must have finished with the image before the
    // image is drawn below.
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(factor, factor);
    // Moves the area's corner to the small image's origin, so `draw` can use the same coordinates
    // as the outer painter.
    p.translate(-area.topLeft());
    draw(p);
  }
  (void)scale;
  painter->save();
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  // The blur arrives as one finished picture, so an opacity the caller has set fades it as a
  // whole, not each shape in it.
  painter->drawImage(area, image);
  painter->restore();
}

double paintScale_ = 1;  // main thread only, as every painted item

// Rounds up and never goes below one pixel, so an item without a size yet still gets a valid
// texture size: 10.5 x 0 at a factor of 2 becomes 21 x 1.
QSize scaled(const QSizeF& size, double factor) {
  return QSize(std::max(1, static_cast<int>(std::ceil(size.width() * factor))),
               std::max(1, static_cast<int>(std::ceil(size.height() * factor))));
}

QSize sharp(const QSizeF& size) { return scaled(size, paintScale_); }

}  // namespace

// Scales below 1 count as 1. The items read the scale in geometryChange, so a new value reaches a
// texture only when that item's geometry next changes; set it before the items are laid out.
void setPaintScale(double scale) { paintScale_ = std::max(1.0, scale); }

QSize sharpSize(const QSizeF& size) { return sharp(size); }

SkyItem::SkyItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  // update() only schedules a paint, so several changes before the next frame cost one repaint.
  connect(this, &SkyItem::changed, this, [this] { update(); });
}

void SkyItem::paint(QPainter* painter) {
  const double w = width(), h = height();
  if (w <= 0 || h <= 0) return;
  painter->setRenderHint(QPainter::Antialiasing);
  // The line leans slightly and both its ends lie outside the view, so the first and last stops'
  // pure colours fall beyond the top and bottom edges.
  QLinearGradient sky(QPointF(0.415 * w, -0.14 * h), QPointF(0.585 * w, 1.14 * h));
  for (const SkyStop& stop : skyStops()) sky.setColorAt(stop.location, rgb(dark_ ? stop.dark : stop.light));
  painter->fillRect(QRectF(0, 0, w, h), sky);
  for (const GlowFrame& f : glowFrames(clouds_, w, h, seconds_, still_)) {
    // The elliptical gradient: a circular one drawn in a unit square stretched to the frame.
    painter->save();
    painter->translate(f.x, f.y);
    painter->scale(f.width, f.height);
    QRadialGradient glow(QPointF(0.5, 0.5), 0.5);
    glow.setColorAt(0, glow_);
    glow.setColorAt(0.42, withOpacity(glow_, 0.75));
    glow.setColorAt(0.74, withOpacity(glow_, 0.22));
    // Ends in the glow's own colour at zero alpha, so the ellipse has no visible rim and the fade
    // does not shift towards another colour.
    glow.setColorAt(1.0, withOpacity(glow_, 0));
    painter->setPen(Qt::NoPen);
    painter->setBrush(glow);
    painter->drawEllipse(QRectF(0, 0, 1, 1));
    painter->restore();
  }
}

void SkyItem::geometryChange(const QRectF& now, const QRectF& before) {
  QQuickPaintedItem::geometryChange(now, before);
  // Half the resolution each way is enough for soft gradients and costs a quarter of the pixels: a
  // sky of 800 x 600 paints 400 x 300. Qt scales the painter to match, so paint() still sees the
  // full size.
  setTextureSize(QSize(std::max(1, static_cast<int>(std::ceil(now.width() / 2))),
                       std::max(1, static_cast<int>(std::ceil(now.height() / 2)))));
}

GaugeItem::GaugeItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  connect(this, &GaugeItem::changed, this, [this] { update(); });
}

void GaugeItem::paint(QPainter* painter) {
  // The 240 : 161 box fitted and centred.
  double W = width(), H = W * 161 / 240;
  if (H > height()) {
    H = height();
    W = H * 240 / 161;
  }
  if (W <= 0 || H <= 0) return;
  // In an item of 480 x 161 the height decides: the box is 240 x 161 and starts at x = 120.
  const QRectF box((width() - W) / 2, (height() - H) / 2, W, H);
  const double s = W / 240;
  // One outline: the body and the circle united, so the stroke does not cross the inside.
  const QPainterPath cloud = MenuIcon::cloudPath(box).simplified();
  painter->setRenderHint(QPainter::Antialiasing);

  if (glow_) {
    // The glow is the cloud moved 12 units down, so the area reaches 12 units further below than
    // on the other sides and leaves the same 20 for the blur all round.
    const QRectF area = box.adjusted(-20 * s, -20 * s, 20 * s, 32 * s);
    painter->save();
    painter->setOpacity(0.45);
    drawBlurred(painter, area, 7 * s, [&](QPainter& p) {
      p.fillPath(cloud.translated(0, 12 * s), bottom_);
    });
    painter->restore();
  }

  painter->save();
  // Everything up to the restore is cut to the cloud, so the body, the liquid and the gloss can be
  // filled as plain boxes and waves.
  painter->setClipPath(cloud);
  painter->fillRect(box, body_);
  // wavePath works from a corner at (0, 0), so the finished outline is moved to the box's place.
  // Level and shift are in design units, while W and H are the box's real size.
  const auto liquid = [&](double level, double shift) {
    const WavePath wave = wavePath(level, shift, 8, W, H);
    QPainterPath path(QPointF(wave.start.x, wave.start.y));
    for (const Hump& hump : wave.humps)
      path.quadTo(QPointF(hump.control.x, hump.control.y), QPointF(hump.end.x, hump.end.y));
    path.lineTo(wave.down.x, wave.down.y);
    path.lineTo(wave.back.x, wave.back.y);
    path.closeSubpath();
    return path.translated(box.topLeft());
  };
  QLinearGradient fill(QPointF(box.left() + 0.5 * W, box.top() + 0.45 * H),
                       QPointF(box.left() + 0.5 * W, box.bottom()));
  fill.setColorAt(0, top_);
  fill.setColorAt(1, bottom_);
  painter->fillPath(liquid(level_, shift_), fill);
  // A second, faint wave 4 units lower. Its 60 extra units of shift are exactly one hump, so its
  // crests stand where the first wave has troughs.
  painter->fillPath(liquid(level_ + 4, shift_ + 60), QColor(255, 255, 255, 46));
  // The gloss fades out at the box's centre and stays transparent beyond it, so only the upper
  // left is lightened, by at most 0.85 x 0.5 = 0.425 of white.
  QLinearGradient gloss(box.topLeft(), box.center());
  gloss.setColorAt(0, QColor::fromRgbF(1, 1, 1, 0.85f));
  gloss.setColorAt(1, QColor::fromRgbF(1, 1, 1, 0));
  painter->setOpacity(0.5);
  painter->fillRect(box, gloss);
  // Back to full opacity, or the rim below would be halved along with the gloss.
  painter->setOpacity(1);
  // Clipped to the cloud, only the inner half of the stroke shows.
  painter->strokePath(cloud, QPen(QColor::fromRgbF(1, 1, 1, 0.85f), 2.2 * s));
  painter->restore();
}

ShadowItem::ShadowItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  connect(this, &ShadowItem::changed, this, [this] { update(); });
}

void ShadowItem::paint(QPainter* painter) {
  const QRectF area(0, 0, width(), height());
  // The item includes the shadow's margin: with a blur of 10, an item of 100 x 60 holds a shape of
  // 80 x 40. An item that is all margin draws nothing.
  const QRectF shape = area.adjusted(blur_, blur_, -blur_, -blur_);
  if (shape.width() <= 0 || shape.height() <= 0) return;
  drawBlurred(painter, area, blur_ / 2, [&](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(color_);
    p.drawRoundedRect(shape, radius_, radius_);
  });
}

DiscItem::DiscItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  connect(this, &DiscItem::changed, this, [this] { update(); });
}

void DiscItem::paint(QPainter* painter) {
  painter->setRenderHint(QPainter::Antialiasing);
  QLinearGradient fill(QPointF(0, 0), QPointF(width(), height()));
  const qsizetype n = colours_.size();
  // Spreads the colours evenly from the top left corner to the bottom right: three colours stand
  // at 0, 0.5 and 1. A single colour goes at 0, which avoids dividing by n - 1 = 0.
  for (qsizetype i = 0; i < n; ++i)
    fill.setColorAt(n > 1 ? static_cast<double>(i) / static_cast<double>(n - 1) : 0,
                    colours_[i].value<QColor>());
  painter->setPen(Qt::NoPen);
  painter->setBrush(fill);
  painter->drawEllipse(QRectF(0, 0, width(), height()));
}

void DiscItem::geometryChange(const QRectF& now, const QRectF& before) {
  QQuickPaintedItem::geometryChange(now, before);
  setTextureSize(sharp(now.size()));
}

CloudItem::CloudItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  connect(this, &CloudItem::changed, this, [this] { update(); });
}

void CloudItem::paint(QPainter* painter) {
  painter->setRenderHint(QPainter::Antialiasing);
  painter->fillPath(MenuIcon::cloudPath(QRectF(0, 0, width(), height())), color_);
}

void GaugeItem::geometryChange(const QRectF& now, const QRectF& before) {
  QQuickPaintedItem::geometryChange(now, before);
  // The texture follows the paint scale, so the cloud's edge stays sharp when the scene is shown
  // enlarged.
  setTextureSize(sharp(now.size()));
}

void CloudItem::geometryChange(const QRectF& now, const QRectF& before) {
  QQuickPaintedItem::geometryChange(now, before);
  setTextureSize(sharp(now.size()));
}

GlowItem::GlowItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  connect(this, &GlowItem::changed, this, [this] { update(); });
}

void GlowItem::paint(QPainter* painter) {
  if (rings_ <= 0 || glow_.isEmpty()) return;
  painter->setRenderHint(QPainter::Antialiasing);
  QPainterPath card;
  card.addRoundedRect(QRectF(0, 0, width(), height()), radius_, radius_);
  // The glow may reach past the item's edges; the clip cuts it to the rounded card.
  painter->setClipPath(card);
  painter->setPen(Qt::NoPen);
  painter->setBrush(color_);
  const QPointF centre = glow_.center();
  for (int ring = 0; ring < rings_; ++ring) {
    // The rings shrink evenly from the full size: four rings are 1, 0.75, 0.5 and 0.25 of it. Each
    // is painted over the last, so a translucent colour builds up towards the centre: an alpha of
    // 0.1 gives 0.1 at the rim and about 0.34 in the middle.
    const double f = 1.0 - static_cast<double>(ring) / rings_;
    const QSizeF size(glow_.width() * f, glow_.height() * f);
    painter->drawEllipse(QRectF(centre - QPointF(size.width() / 2, size.height() / 2), size));
  }
}

void GlowItem::geometryChange(const QRectF& now, const QRectF& before) {
  QQuickPaintedItem::geometryChange(now, before);
  setTextureSize(sharp(now.size()));
}

SymbolIconItem::SymbolIconItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setImplicitSize(16, 16);
  connect(this, &SymbolIconItem::changed, this, [this] { update(); });
}

namespace {

// Looked up once per symbol: SymbolIconItem::icon keeps what it found.
QString iconFile(const QString& symbol) {
  // Every symbol name a view or model uses, by meaning; a name that is already an icon's
  // (the panel and the free-up views name some icons themselves) stands for itself.
  static const QHash<QString, QString> names = {
      {"app.badge", "application-x-executable"},
      {"arrow.down.circle.fill", "folder-download"},
      {"arrow.left.arrow.right", "emblem-synchronizing"},
      {"arrow.turn.down.right", "mail-forward"},
      {"arrow.up", "go-up"},
      {"at", "mail-unread"},
      {"bell", "preferences-system-notifications"},
      {"bubble.left.fill", "chat-message-new"},
      {"character.cursor.ibeam", "insert-text"},
      {"chart.pie.fill", "power-profile-balanced"},
      {"checkmark", "object-select"},
      {"checkmark.circle.fill", "emblem-ok"},
      {"chevron.left", "go-previous"},
      {"chevron.right", "go-next"},
      {"clock", "document-open-recent"},
      {"clock.arrow.circlepath", "document-open-recent"},
      {"cloud.fill", "weather-overcast"},
      {"desktopcomputer", "video-display"},
      {"doc", "text-x-generic"},
      {"doc.text", "x-office-document"},
      {"doc.text.magnifyingglass", "edit-find"},
      {"envelope", "mail-unread"},
      {"exclamationmark", "emblem-important"},
      {"exclamationmark.triangle.fill", "dialog-warning"},
      {"externaldrive.fill", "network-server"},
      {"folder", "folder"},
      {"folder.badge.gearshape", "view-sort-ascending"},
      {"folder.fill", "folder"},
      {"gearshape.fill", "emblem-system"},
      {"globe", "web-browser"},
      {"hand.draw.fill", "folder-drag-accept"},
      {"hand.raised.fill", "action-unavailable"},
      {"house", "user-home"},
      {"icloud.and.arrow.down", "folder-download"},
      {"internaldrive", "drive-harddisk"},
      {"internaldrive.fill", "drive-harddisk"},
      {"key", "dialog-password"},
      {"key.fill", "dialog-password"},
      {"laptopcomputer", "computer"},
      {"lifepreserver.fill", "help-browser"},
      {"link", "insert-link"},
      {"lock", "changes-prevent"},
      {"lock.fill", "changes-prevent"},
      {"magnifyingglass", "system-search"},
      {"person", "avatar-default"},
      {"person.2", "system-users"},
      {"person.2.fill", "system-users"},
      {"person.crop.circle.badge.exclamationmark", "avatar-default"},
      {"person.fill", "avatar-default"},
      {"photo", "image-x-generic"},
      {"photo.on.rectangle", "emblem-photos"},
      {"pin.fill", "view-pin"},
      {"power", "system-shutdown"},
      {"rectangle.portrait.and.arrow.right", "system-log-out"},
      {"sparkle", "starred"},
      {"sparkles", "starred"},
      {"square.grid.2x2.fill", "view-app-grid"},
      {"text.magnifyingglass", "system-search"},
      {"text.page", "x-office-document"},
      {"trash", "user-trash"},
      {"trash.fill", "user-trash"},
      {"tray.and.arrow.down.fill", "document-save"},
      {"wifi.slash", "network-wireless-offline"},
  };
  // A view with nothing to show names no symbol: that is no reason to walk the whole theme.
  if (symbol.isEmpty()) return {};
  QString file;
  // A name missing from the table is used as it is: "trash" looks for
  // "user-trash-symbolic.symbolic.png", while "go-up" looks for "go-up-symbolic.symbolic.png".
  const QString name = names.value(symbol, symbol) + QStringLiteral("-symbolic.symbolic.png");
  // The user's own data folder comes before the system's, and the first folder that holds the file
  // wins. With no match the result stays empty.
  for (const QString& base :
       QStandardPaths::locateAll(QStandardPaths::GenericDataLocation,
                                 QStringLiteral("icons/Adwaita/96x96"), QStandardPaths::LocateDirectory)) {
    QDirIterator it(base, {name}, QDir::Files, QDirIterator::Subdirectories);
    if (it.hasNext()) {
      file = it.next();
      break;
    }
  }
  return file;
}

}  // namespace

QImage SymbolIconItem::icon(const QString& symbol) {
  // Decoding the PNG was most of a symbol's drawing, again at every repaint.
  static QHash<QString, QImage> read;
  // A symbol that was not found is kept too, as a null image, so it costs one search and one
  // warning. An icon installed later is not noticed until the app restarts.
  if (auto at = read.constFind(symbol); at != read.constEnd()) return *at;
  QImage image;
  const QString file = iconFile(symbol);
  if (!file.isEmpty()) image = QImage(file).convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // Said once per name: a view that names a symbol nobody drew is a fault to be seen (the
  // shot tests fail on it), not a blank square to be found by eye.
  if (image.isNull() && !symbol.isEmpty())
    qWarning("No drawing for the symbol \"%s\"", qPrintable(symbol));
  read.insert(symbol, image);
  return image;
}

void SymbolIconItem::paint(QPainter* painter) {
  // A copy that shares its pixels with the cache. Painting on it detaches it, so the cached
  // picture keeps its own colours for other items and tints.
  QImage icon = SymbolIconItem::icon(symbol_);
  if (icon.isNull()) return;
  {
    // The icon's shape in the wanted colour.
    QPainter tint(&icon);
    // SourceIn keeps the icon's alpha and replaces its colour: a half-covered edge pixel becomes
    // the wanted colour at half strength, and empty pixels stay empty.
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(icon.rect(), color_);
  }
  // Icons are square, so the shorter side decides: in an item of 40 x 24 the icon is 24 wide and
  // starts at x = 8.
  const double side = std::min(width(), height());
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  painter->drawImage(QRectF((width() - side) / 2, (height() - side) / 2, side, side), icon);
}

void SymbolIconItem::geometryChange(const QRectF& now, const QRectF& before) {
  QQuickPaintedItem::geometryChange(now, before);
  // A fixed three times the item's size, whatever the paint scale: 16 x 16 gets a texture of 48 x
  // 48.
  setTextureSize(scaled(now.size(), 3));
}

QString LookFunctions::letters(const QString& name) const {
  return QString::fromStdString(initialsLetters(name.toStdString()));
}

double LookFunctions::gaugeLevel(double fraction, bool filled) const {
  // The qualifier is needed: inside the class the plain name finds this method, which would call
  // itself without end.
  return look::gaugeLevel(fraction, filled);
}

double LookFunctions::gaugeShift(double seconds, bool still) const {
  // Shift and bob are asked for separately, so pass both the same `seconds` to keep them on one
  // moment. While `still`, both are 0.
  return gaugeMotion(seconds, still).shift;
}

double LookFunctions::gaugeBob(double seconds, bool still) const {
  return gaugeMotion(seconds, still).bob;
}

double LookFunctions::seconds() const {
  // This is the wall clock, so the animations jump when the system's time is set. Dates before
  // 2001 give negative seconds.
  return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - kReferenceEpoch;
}

void registerLookTypes() {
  // The static's initialiser runs once, so further calls register nothing again. The first call
  // must come before any QML that imports Brevanto.Look is loaded.
  static const bool registered = [] {
    qmlRegisterType<SkyItem>("Brevanto.Look", 1, 0, "SkyPainter");
    qmlRegisterType<GaugeItem>("Brevanto.Look", 1, 0, "GaugePainter");
    qmlRegisterType<ShadowItem>("Brevanto.Look", 1, 0, "SoftShadow");
    qmlRegisterType<CloudItem>("Brevanto.Look", 1, 0, "CloudShape");
    qmlRegisterType<DiscItem>("Brevanto.Look", 1, 0, "GradientDisc");
    qmlRegisterType<SymbolIconItem>("Brevanto.Look", 1, 0, "SymbolIcon");
    qmlRegisterType<GlowItem>("Brevanto.Look", 1, 0, "RoundedGlow");
    // Made when an engine first uses it, one for each engine, which then owns and deletes it.
    qmlRegisterSingletonType<LookFunctions>(
        "Brevanto.Look", 1, 0, "Look",
        [](QQmlEngine*, QJSEngine*) -> QObject* { return new LookFunctions; });
    return true;
  }();
  (void)registered;
}

}  // namespace brevanto::look
