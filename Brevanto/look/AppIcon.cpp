/*
 * Draws the app's icon as pixels and as SVG, and picks the icon the desktop is given. image() and
 * svg() share the measures on the 64-unit square, the tile's colour stops and the cloud's outline,
 * so a change to those reaches both; the opacities of light and rim are written out in each and
 * have to be changed together. The symbolic forms use the same cloud outline in a single colour.
 * icon() prefers the theme's icon to the drawn one, while named() lets a drawn picture carry a
 * theme name.
 */
#include "Brevanto/look/AppIcon.h"

#include <QFileInfo>
#include <QIconEngine>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRadialGradient>
#include <QStringList>
#include <QTransform>
#include <cstdlib>
#include <utility>

#include "Brevanto/look/MenuIcon.h"

namespace brevanto::AppIcon {

namespace {

// The full-colour icon on a 64-unit square: the logo tile, 56 units wide, inset so that it
// sits among other apps' icons, with its corners, light, rim and cloud as the panel's tile.
constexpr double kCanvas = 64;
constexpr double kInset = 4;
constexpr double kTile = kCanvas - 2 * kInset;
// The corner and rim are measures for a tile 60 wide, scaled to this one of 56: the radius is 17 *
// 56 / 60, about 15.87, and the rim about 0.93.
constexpr double kRadius = 17 * kTile / 60;
constexpr double kRim = kTile / 60;
const QRectF kTileRect(kInset, kInset, kTile, kTile);

struct Stop {
  double at;
  QColor colour;
};
const Stop kTileStops[] = {
    {0, QColor(0x6f, 0x74, 0xff)}, {0.7, QColor(0xa7, 0x8b, 0xff)}, {1, QColor(0xd0, 0xa8, 0xff)}};
// The gradient runs from the tile's unit point (0.25, 0) to (0.75, 1).
const QPointF kTileFrom(kInset + 0.25 * kTile, kInset),
    kTileTo(kInset + 0.75 * kTile, kInset + kTile);
// White light from the unit point (0.3, 0), fading out at 0.7 of the tile.
const QPointF kLightCentre(kInset + 0.3 * kTile, kInset);
constexpr double kLightRadius = 0.7 * kTile;

// The symbolic forms' one colour; the desktop paints them in its own.
constexpr const char* kSymbolicFill = "#2e3436";

// The cloud's box, scaled from the same 60-wide tile and centred on (32, 32): about 35.47 by
// 24.27, with its top left corner near (14.27, 19.87).
QRectF cloudFrame() {
  const double w = 38 * kTile / 60, h = 26 * kTile / 60;
  return QRectF(kCanvas / 2 - w / 2, kCanvas / 2 - h / 2, w, h);
}

// Six significant digits, so the radius is written as 15.8667. QString::number ignores the locale,
// which keeps a decimal comma out of the SVG.
QString number(double value) { return QString::number(value, 'g', 6); }

// The path as SVG path data; QPainterPath keeps curves as cubic segments.
QString pathData(const QPainterPath& path) {
  QString data;
  for (int i = 0; i < path.elementCount(); ++i) {
    const QPainterPath::Element e = path.elementAt(i);
    const QString point = number(e.x) + "," + number(e.y);
    if (e.isMoveTo()) {
      // A new subpath first closes the one before it; the last one is closed on return.
      if (!data.isEmpty()) data += "Z ";
      data += "M" + point + " ";
    } else if (e.isLineTo()) {
      data += "L" + point + " ";
    } else if (e.isCurveTo() && i + 2 < path.elementCount()) {
      // Qt stores a cubic curve as three elements: the first control point, carrying the curve
      // type, then the second control point and the end point as data.
      const QPainterPath::Element c2 = path.elementAt(i + 1), end = path.elementAt(i + 2);
      data += "C" + point + " " + number(c2.x) + "," + number(c2.y) + " " + number(end.x) + "," +
              number(end.y) + " ";
      // Moves to the end point, and the loop's own step then goes past it. Without this the two
      // data elements would be visited as elements of their own.
      i += 2;
    }
  }
  return data + "Z";
}

// The path goes in unscaled, so it must already be in the coordinates of the 16-unit square.
QString oneColour(const QPainterPath& cloud) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" "
         "viewBox=\"0 0 16 16\">\n  <path d=\"" +
         pathData(cloud) + "\" fill=\"" + kSymbolicFill + "\"/>\n</svg>\n";
}

// Draws the pictures it holds and answers the theme name it was given (which Qt hands a
// StatusNotifierItem host as the icon's name).
class NamedEngine : public QIconEngine {
 public:
  NamedEngine(QIcon drawn, QString name) : drawn_(std::move(drawn)), name_(std::move(name)) {}
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    drawn_.paint(painter, rect, Qt::AlignCenter, mode, state);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return drawn_.pixmap(size, mode, state);
  }
  // The base engine lists no sizes, so a caller choosing among the pictures by size would find
  // none without this.
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return drawn_.availableSizes(mode, state);
  }
  QString iconName() override { return name_; }
  // QIcon clones its engine when a shared icon is about to be changed; the copy has to keep the
  // name as well as the pictures.
  QIconEngine* clone() const override { return new NamedEngine(drawn_, name_); }

 private:
  QIcon drawn_;
  QString name_;
};

}  // namespace

// `size` is in pixels. The layers go on from the bottom up, tile, light, rim, cloud, so their
// order matters.
QImage image(int size) {
  QImage out(size, size, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised memory, which would show outside the rounded corners.
  out.fill(Qt::transparent);
  QPainter painter(&out);
  painter.setRenderHint(QPainter::Antialiasing);
  // From here on, coordinates are in units of the 64 square: at size 256 each unit is 4 pixels.
  painter.scale(size / kCanvas, size / kCanvas);
  QPainterPath tile;
  tile.addRoundedRect(kTileRect, kRadius, kRadius);
  QLinearGradient fill(kTileFrom, kTileTo);
  for (const Stop& stop : kTileStops) fill.setColorAt(stop.at, stop.colour);
  painter.fillPath(tile, fill);
  QRadialGradient light(kLightCentre, kLightRadius);
  // 128 of 255 is the 0.5 opacity in svg(), and the rim's 153 is its 0.6.
  light.setColorAt(0, QColor(255, 255, 255, 128));
  light.setColorAt(1, QColor(255, 255, 255, 0));
  painter.fillPath(tile, light);
  // The rim, drawn inside the tile: white at the top edge, clear from the middle down.
  QLinearGradient rim(QPointF(0, kInset), QPointF(0, kCanvas / 2));
  rim.setColorAt(0, QColor(255, 255, 255, 153));
  rim.setColorAt(1, QColor(255, 255, 255, 0));
  QPainterPath inner;
  // A stroke lies half on each side of its path. Moving the path in by half the rim's width keeps
  // the whole stroke within the tile, and the radius shrinks by the same amount so the corners
  // stay concentric.
  const double half = kRim / 2;
  inner.addRoundedRect(kTileRect.adjusted(half, half, -half, -half), kRadius - half,
                       kRadius - half);
  painter.strokePath(inner, QPen(QBrush(rim), kRim));
  painter.fillPath(MenuIcon::cloudPath(cloudFrame()), Qt::white);
  return out;
}

// Writes the layers of image() in the same order. The gradients use userSpaceOnUse, so their
// points are in the 64-unit square like the shapes, not fractions of each shape's box. HexRgb
// drops alpha, so the tile's stops must be opaque.
QString svg() {
  QString stops;
  for (const Stop& stop : kTileStops)
    stops += "      <stop offset=\"" + number(stop.at) + "\" stop-color=\"" +
             stop.colour.name(QColor::HexRgb) + "\"/>\n";
  const double half = kRim / 2;
  const QString tile = "x=\"" + number(kInset) + "\" y=\"" + number(kInset) + "\" width=\"" +
                       number(kTile) + "\" height=\"" + number(kTile) + "\" rx=\"" +
                       number(kRadius) + "\"";
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" "
         "viewBox=\"0 0 64 64\">\n"
         "  <defs>\n"
         "    <linearGradient id=\"tile\" gradientUnits=\"userSpaceOnUse\" x1=\"" +
         number(kTileFrom.x()) + "\" y1=\"" + number(kTileFrom.y()) + "\" x2=\"" +
         number(kTileTo.x()) + "\" y2=\"" + number(kTileTo.y()) + "\">\n" + stops +
         "    </linearGradient>\n"
         "    <radialGradient id=\"light\" gradientUnits=\"userSpaceOnUse\" cx=\"" +
         number(kLightCentre.x()) + "\" cy=\"" + number(kLightCentre.y()) + "\" r=\"" +
         number(kLightRadius) +
         "\">\n"
         "      <stop offset=\"0\" stop-color=\"#ffffff\" stop-opacity=\"0.5\"/>\n"
         "      <stop offset=\"1\" stop-color=\"#ffffff\" stop-opacity=\"0\"/>\n"
         "    </radialGradient>\n"
         "    <linearGradient id=\"rim\" gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"" +
         number(kInset) + "\" x2=\"0\" y2=\"" + number(kCanvas / 2) +
         "\">\n"
         "      <stop offset=\"0\" stop-color=\"#ffffff\" stop-opacity=\"0.6\"/>\n"
         "      <stop offset=\"1\" stop-color=\"#ffffff\" stop-opacity=\"0\"/>\n"
         "    </linearGradient>\n"
         "  </defs>\n"
         "  <rect " +
         tile + " fill=\"url(#tile)\"/>\n  <rect " + tile +
         " fill=\"url(#light)\"/>\n"
         "  <rect x=\"" +
         number(kInset + half) + "\" y=\"" + number(kInset + half) + "\" width=\"" +
         number(kTile - kRim) + "\" height=\"" + number(kTile - kRim) + "\" rx=\"" +
         number(kRadius - half) + "\" fill=\"none\" stroke=\"url(#rim)\" stroke-width=\"" +
         number(kRim) + "\"/>\n  <path d=\"" + pathData(MenuIcon::cloudPath(cloudFrame())) +
         "\" fill=\"#ffffff\"/>\n</svg>\n";
}

QString symbolicSvg() { return oneColour(MenuIcon::cloudPath(QRectF(0, 0, 16, 16))); }

QString traySymbolicSvg() {
  // The tray's cloud in its 23 x 17-point picture, scaled to the square's width.
  const double scale = 16.0 / MenuIcon::kWidth;
  QTransform fit;
  // QTransform applies the later call to a point first: the cloud is scaled, then moved down in
  // units of the square. At 23 by 17 the scale is about 0.696, the height 11.83 and the offset
  // 2.09, which centres it vertically.
  fit.translate(0, (16 - MenuIcon::kHeight * scale) / 2);
  fit.scale(scale, scale);
  const QRectF frame =
      QRectF(0, 0, MenuIcon::kWidth, MenuIcon::kHeight).adjusted(0.75, 0.9, -0.75, -0.9);
  return oneColour(fit.map(MenuIcon::cloudPath(frame)));
}

// Needs a running QGuiApplication, as QPixmap does. Each fallback size is drawn from the shapes,
// so small ones are not shrunk from a large picture.
QIcon icon() {
  if (QIcon::hasThemeIcon(kName)) return QIcon::fromTheme(kName);
  QIcon drawn;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) drawn.addPixmap(QPixmap::fromImage(image(size)));
  return drawn;
}

// Looks for the tray icon's scalable file in the user's data directory, then in the system's, and
// stops at the first match. It checks the disk and not Qt's current theme.
bool trayIconInstalled() {
  const auto variable = [](const char* name) {
    const char* value = std::getenv(name);
    // A variable set to nothing counts as unset, so the defaults below apply.
    return value != nullptr && value[0] != '\0' ? QString::fromLocal8Bit(value) : QString();
  };
  QString home = variable("XDG_DATA_HOME");
  if (home.isEmpty()) home = variable("HOME") + "/.local/share";
  QString dirs = variable("XDG_DATA_DIRS");
  if (dirs.isEmpty()) dirs = QStringLiteral("/usr/local/share:/usr/share");
  const QString file =
      QStringLiteral("/icons/hicolor/scalable/status/") + QString::fromLatin1(kTrayName) + ".svg";
  // Relative entries are skipped, since they would depend on the working directory.
  for (const QString& dir : QStringList{home} + dirs.split(':', Qt::SkipEmptyParts))
    if (dir.startsWith('/') && QFileInfo::exists(dir + file)) return true;
  return false;
}

// The QIcon takes ownership of the engine, so nothing here deletes it.
QIcon named(const QPixmap& drawn, const QString& name) {
  return QIcon(new NamedEngine(QIcon(drawn), name));
}

}  // namespace brevanto::AppIcon
