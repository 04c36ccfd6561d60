// The preview pane's pictures of documents: a PDF's first page drawn by poppler and the
// beginning of a text document on a page, where Qt's image readers see nothing.
#include <gtest/gtest.h>

#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QQmlEngine>
#include <fstream>

#include "Brevanto/versions/DocumentPicture.h"
#include "Brevanto/versions/VersionsAdapter.h"
#include "tests/support/TempDir.h"

namespace brevanto {
namespace {

// An A6 page whose upper half is black.
void writeHalfBlackPdf(const std::string& path) {
  QPdfWriter writer(QString::fromStdString(path));
  writer.setPageSize(QPageSize(QPageSize::A6));
  writer.setResolution(72);
  QPainter painter(&writer);
  const QRect page = painter.viewport();
  painter.fillRect(QRect(0, 0, page.width(), page.height() / 2), Qt::black);
  painter.end();
}

int lightness(const QImage& image, double x, double y) {
  return image.pixelColor(static_cast<int>(x * image.width()), static_cast<int>(y * image.height()))
      .lightness();
}

TEST(VersionsPictures, APdfShowsItsFirstPage) {
  testing_support::TempDir dir;
  const std::string pdf = dir.file("Budget.pdf");
  writeHalfBlackPdf(pdf);
  const auto page = documentPicture(pdf, QSize(880, 660));
  ASSERT_TRUE(page.has_value());
  // A6 stands 148 by 105: the height fills the bound, the shape is kept.
  EXPECT_NEAR(page->height(), 660, 2);
  EXPECT_NEAR(page->width(), 660 * 105 / 148, 3);
  EXPECT_LT(lightness(*page, 0.5, 0.2), 30);
  EXPECT_GT(lightness(*page, 0.5, 0.8), 225);

  // The window's link serves it instead of the type's icon.
  QQmlEngine engine;
  QObject context;
  const auto links = VersionsAdapter::appLinks(engine, &context);
  const auto source = links.picture(pdf);
  ASSERT_TRUE(source.has_value());
  EXPECT_EQ(source->rfind("image://versions/", 0), 0u) << *source;
}

TEST(VersionsPictures, TextDocumentsShowTheirBeginningAndOtherFilesNothing) {
  testing_support::TempDir dir;
  const std::string notes = dir.file("notes.md");
  std::ofstream(notes) << "Milk, eggs and bread for the weekend.\nCall the plumber.\n";
  const auto page = documentPicture(notes, QSize(880, 660));
  ASSERT_TRUE(page.has_value());
  EXPECT_NEAR(page->height(), 660, 1);
  EXPECT_LT(page->width(), page->height());
  // Ink near the top left where the text begins, none at the foot of the page.
  int darkest = 255;
  for (int y = 0; y < page->height() / 4; ++y)
    for (int x = 0; x < page->width() / 2; ++x)
      darkest = std::min(darkest, page->pixelColor(x, y).lightness());
  EXPECT_LT(darkest, 128);
  EXPECT_EQ(lightness(*page, 0.5, 0.95), 255);

  const std::string broken = dir.file("broken.pdf");
  std::ofstream(broken) << "%PDF-1.4 nothing more";
  const std::string data = dir.file("data.bin");
  std::ofstream(data) << std::string("\x01\x02\x03\x04", 4);
  for (const std::string& path : {broken, data, dir.file("missing.pdf")})
    EXPECT_FALSE(documentPicture(path, QSize(880, 660)).has_value()) << path;
}

}  // namespace
}  // namespace brevanto
