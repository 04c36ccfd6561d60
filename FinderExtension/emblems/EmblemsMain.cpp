// Draws the badge of an item kept on this computer ("kept", full colour) and of one coming
// down ("keeping", its disc at 0.45 opacity) into <folder>/scalable/emblems/*.svg and
// <folder>/<n>x<n>/emblems/*.png for each size n given.
//   glimmark-emblems FOLDER SIZE...
// The badge lives on a 64-unit square with the origin at the bottom left: a white disc inset
// by 5, a blue disc inset by a further 4, and a white down-arrow stroked over it.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {

constexpr double kSide = 64;
constexpr double kWhiteInset = 5;
constexpr double kBlueInset = 9;
constexpr double kArrowWidth = 5.5;
// In the badge's own coordinates (y up).
constexpr QPointF kStemTop{32, 44}, kStemEnd{32, 21};
constexpr QPointF kHeadLeft{22.5, 30}, kHeadTip{32, 20.5}, kHeadRight{41.5, 30};
const QColor kBlue = QColor::fromRgbF(0, 0.443f, 0.89f);

struct Emblem {
  const char* name;
  double opacity;
};
constexpr Emblem kEmblems[] = {{"emblem-orvane-kept", 1.0}, {"emblem-orvane-keeping", 0.45}};

// Image coordinates put y downwards.
QPointF down(QPointF p) { return {p.x(), kSide - p.y()}; }

QString number(double value) { return QString::number(value, 'g', 6); }

QString svg(const Emblem& emblem) {
  const double white = kSide / 2 - kWhiteInset, blue = kSide / 2 - kBlueInset;
  const auto point = [](QPointF p) { return number(down(p).x()) + "," + number(down(p).y()); };
  QString text;
  text +=
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" "
      "viewBox=\"0 0 64 64\">\n";
  text += "  <circle cx=\"32\" cy=\"32\" r=\"" + number(white) + "\" fill=\"#ffffff\"/>\n";
  text += "  <circle cx=\"32\" cy=\"32\" r=\"" + number(blue) + "\" fill=\"" +
          kBlue.name(QColor::HexRgb) + "\" fill-opacity=\"" + number(emblem.opacity) + "\"/>\n";
  text += "  <path d=\"M" + point(kStemTop) + " L" + point(kStemEnd) + " M" + point(kHeadLeft) +
          " L" + point(kHeadTip) + " L" + point(kHeadRight) +
          "\" fill=\"none\" stroke=\"#ffffff\" stroke-width=\"" + number(kArrowWidth) +
          "\" stroke-linecap=\"round\" stroke-linejoin=\"round\"/>\n";
  text += "</svg>\n";
  return text;
}

QImage png(const Emblem& emblem, int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(size / kSide, size / kSide);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  painter.drawEllipse(
      QRectF(kWhiteInset, kWhiteInset, kSide - 2 * kWhiteInset, kSide - 2 * kWhiteInset));
  QColor blue = kBlue;
  blue.setAlphaF(static_cast<float>(emblem.opacity));
  painter.setBrush(blue);
  painter.drawEllipse(
      QRectF(kBlueInset, kBlueInset, kSide - 2 * kBlueInset, kSide - 2 * kBlueInset));
  QPen pen(Qt::white, kArrowWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  QPainterPath arrow;
  arrow.moveTo(down(kStemTop));
  arrow.lineTo(down(kStemEnd));
  arrow.moveTo(down(kHeadLeft));
  arrow.lineTo(down(kHeadTip));
  arrow.lineTo(down(kHeadRight));
  painter.drawPath(arrow);
  painter.end();
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc < 2) {
    std::fputs("usage: glimmark-emblems FOLDER SIZE...\n", stderr);
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(folder + "/scalable/emblems");
  for (const Emblem& emblem : kEmblems) {
    QFile file(folder + "/scalable/emblems/" + emblem.name + ".svg");
    if (!file.open(QIODevice::WriteOnly) || file.write(svg(emblem).toUtf8()) < 0) return 1;
  }
  for (int i = 2; i < argc; ++i) {
    const int size = QString::fromLocal8Bit(argv[i]).toInt();
    if (size <= 0) return 2;
    const QString sized = folder + QString("/%1x%1/emblems").arg(size);
    QDir().mkpath(sized);
    for (const Emblem& emblem : kEmblems)
      if (!png(emblem, size).save(sized + "/" + emblem.name + ".png")) return 1;
  }
  return 0;
}
