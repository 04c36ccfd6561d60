// The one fixture drawn with Qt: PDFs, so the plain programs can share the other fixtures.
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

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

}  // namespace search_test
