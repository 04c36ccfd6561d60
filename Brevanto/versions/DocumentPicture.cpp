/*
 * Picks a reader by the file's extension and draws the first page into an image that fits the
 * bound. PDFs go through poppler, other readable types through the search text reader and a Qt
 * text layout. Each failure ends in none, so callers have a single case to handle.
 */
#include "Brevanto/versions/DocumentPicture.h"

#include <poppler-document.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <QFont>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <memory>

#include "Brevanto/search/TextReading.h"

namespace brevanto {

namespace {

// The tighter side sets the resolution: a page of 612 by 792 points in 440 by 330 pixels gives 72
// * 330 / 792 = 30 dpi, so about 255 by 330. An empty page box is refused before it can be divided
// by.
std::optional<QImage> pdfFirstPage(const std::string& path, QSize bound) {
  std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path));
  if (!document || document->is_locked() || document->pages() < 1) return std::nullopt;
  std::unique_ptr<poppler::page> page(document->create_page(0));
  if (!page) return std::nullopt;
  const poppler::rectf box = page->page_rect();
  if (box.width() <= 0 || box.height() <= 0) return std::nullopt;
  // Points are 1/72 inch: the resolution that makes the page just fit.
  const double dpi = 72.0 * std::min(bound.width() / box.width(), bound.height() / box.height());
  poppler::page_renderer renderer;
  renderer.set_render_hints(poppler::page_renderer::antialiasing |
                            poppler::page_renderer::text_antialiasing);
  const poppler::image drawn = renderer.render_page(page.get(), dpi, dpi);
  // The buffer is read as ARGB32 below, so another pixel format cannot be accepted.
  if (!drawn.is_valid() || drawn.format() != poppler::image::format_argb32) return std::nullopt;
  // This QImage only borrows poppler's memory, which goes away with `drawn`; copy() gives the
  // result its own pixels.
  return QImage(reinterpret_cast<const uchar*>(drawn.const_data()), drawn.width(), drawn.height(),
                drawn.bytes_per_row(), QImage::Format_ARGB32)
      .copy();
}

// A page of A4's shape with as much of the text's beginning as fits, in lines broken at words.
std::optional<QImage> textFirstPage(const std::string& path, QSize bound) {
  const search::TextResult read = search::readText(path);
  if (read.kind != search::TextResult::Kind::text) return std::nullopt;
  // A bound of 440 by 330 gives a page of 233 by 330, with 8-pixel type. A very flat bound can
  // round a side to 0, which the next line catches.
  const QSize pageSize = QSize(210, 297).scaled(bound, Qt::KeepAspectRatio);
  if (pageSize.isEmpty()) return std::nullopt;
  QImage page(pageSize, QImage::Format_ARGB32);
  page.fill(Qt::white);
  QPainter painter(&page);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setPen(QColor(40, 40, 40));
  QFont font;
  font.setPixelSize(std::max(6, pageSize.width() / 28));
  painter.setFont(font);
  const double margin = pageSize.width() * 0.1;
  const double width = pageSize.width() - 2 * margin;
  const double bottom = pageSize.height() - margin;
  // Only the beginning can be seen.
  const QString text = QString::fromStdString(read.text.substr(0, 4000));
  QTextLayout layout(text, font);
  layout.beginLayout();
  double y = margin;
  int fitting = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // The width must be set first: it decides where the line breaks and how high it is.
    line.setLineWidth(width);
    // This line already belongs to the layout but has no position, so `fitting` leaves it out of
    // the drawing below.
    if (y + line.height() > bottom) break;
    line.setPosition(QPointF(margin, y));
    y += line.height();
    ++fitting;
  }
  layout.endLayout();
  for (int i = 0; i < fitting; ++i) layout.lineAt(i).draw(&painter, QPointF(0, 0));
  return page;
}

}  // namespace

std::optional<QImage> documentPicture(const std::string& path, QSize bound) {
  if (bound.isEmpty()) return std::nullopt;
  const std::string extension = search::lowerExtension(path);
  if (extension == "pdf") return pdfFirstPage(path, bound);
  if (search::readableExtensions().count(extension) != 0) return textFirstPage(path, bound);
  return std::nullopt;
}

}  // namespace brevanto
