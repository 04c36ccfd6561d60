// The fixtures drawn with Qt: PDFs, so the plain programs can share the other fixtures.
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "SearchFixtures.h"

namespace search_test {

void writePdf(const std::string& path, int pages, const std::string& word) {
  QPdfWriter writer(QString::fromStdString(path));
  writer.setPageSize(QPageSize(QPageSize::A6));
  writer.setResolution(72);
  QPainter painter(&writer);
  QFont font = painter.font();
  font.setPointSize(12);
  painter.setFont(font);
  for (int i = 1; i <= pages; ++i) {
    if (i > 1) writer.newPage();
    painter.drawText(QPointF(20, 40), QString("page %1 %2").arg(i).arg(QString::fromStdString(word)));
  }
  painter.end();
}

void writeScannedPdf(const std::string& path, const std::vector<std::string>& lines) {
  // A page of 6 by 4 inches scanned at 200 dots per inch, in 24-point type.
  QImage page(1200, 800, QImage::Format_Grayscale8);
  page.fill(Qt::white);
  page.setDotsPerMeterX(7874);
  page.setDotsPerMeterY(7874);
  {
    QPainter painter(&page);
    QFont font("DejaVu Sans");
    font.setPixelSize(64);
    painter.setFont(font);
    painter.setPen(Qt::black);
    int y = 160;
    for (const auto& line : lines) {
      painter.drawText(QPointF(80, y), QString::fromStdString(line));
      y += 110;
    }
  }
  const std::string png = path + ".png";
  if (!page.save(QString::fromStdString(png), "PNG"))
    throw std::runtime_error("cannot write " + png);
  // img2pdf wraps the picture as it is, with no text layer: a scanner's PDF.
  const std::string command = "img2pdf '" + png + "' -o '" + path + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("img2pdf failed for " + path);
  std::remove(png.c_str());
}

}  // namespace search_test
