#include "Brevanto/search/QtPictureReader.h"

#include <libexif/exif-data.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QTimeZone>
#include <memory>

namespace brevanto::search {

namespace {

// The EXIF original date, read in this computer's time zone.
std::optional<double> takenDate(const std::string& path) {
  std::unique_ptr<ExifData, void (*)(ExifData*)> data(exif_data_new_from_file(path.c_str()),
                                                      exif_data_unref);
  if (!data) return std::nullopt;
  ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_EXIF], EXIF_TAG_DATE_TIME_ORIGINAL);
  if (entry == nullptr) return std::nullopt;
  char value[64] = {};
  exif_entry_get_value(entry, value, sizeof value);
  QDateTime date = QDateTime::fromString(QString::fromLatin1(value).trimmed(),
                                         QStringLiteral("yyyy:MM:dd HH:mm:ss"));
  if (!date.isValid()) return std::nullopt;
  date.setTimeZone(QTimeZone::systemTimeZone());
  return static_cast<double>(date.toMSecsSinceEpoch()) / 1000.0;
}

// The stored thumbnail: longest side at most `side`, RGB without alpha, JPEG at 72.
std::optional<drive::Bytes> storedThumbnail(const QImage& image, int side) {
  double scale = std::min(static_cast<double>(side) / std::max(image.width(), image.height()), 1.0);
  int width = std::max(1, static_cast<int>(image.width() * scale));
  int height = std::max(1, static_cast<int>(image.height() * scale));
  QImage small = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                     .convertToFormat(QImage::Format_RGB888);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(72);
  if (!writer.write(small)) return std::nullopt;
  return drive::Bytes(bytes.begin(), bytes.end());
}

// Tesseract's lines of text with their confidence, read fast from a grey image.
std::vector<PictureReader::Found> readLines(const QImage& image) {
  std::vector<PictureReader::Found> lines;
  tesseract::TessBaseAPI api;
  if (api.Init(nullptr, "eng", tesseract::OEM_DEFAULT) != 0) return lines;
  QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
  api.SetImage(grey.constBits(), grey.width(), grey.height(), 1,
               static_cast<int>(grey.bytesPerLine()));
  if (api.Recognize(nullptr) != 0) {
    api.End();
    return lines;
  }
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (it) {
    do {
      std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
      if (!text) continue;
      QString line = QString::fromUtf8(text.get()).simplified();
      if (line.isEmpty()) continue;
      lines.push_back({line.toStdString(), it->Confidence(tesseract::RIL_TEXTLINE) / 100.0});
    } while (it->Next(tesseract::RIL_TEXTLINE));
  }
  api.End();
  return lines;
}

}  // namespace

std::optional<PictureReader::Picture> QtPictureReader::read(const std::string& path) {
  QImageReader reader(QString::fromStdString(path));
  reader.setAutoTransform(true);
  QSize size = reader.size();
  if (size.isValid() && std::max(size.width(), size.height()) > 1024) {
    reader.setScaledSize(size.scaled(1024, 1024, Qt::KeepAspectRatio));
  }
  QImage image = reader.read();
  if (image.isNull()) return std::nullopt;
  if (std::max(image.width(), image.height()) > 1024) {
    image = image.scaled(1024, 1024, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  Picture picture;
  picture.taken = takenDate(path);
  picture.lines = readLines(image);
  picture.thumb = storedThumbnail(image, 240);
  return picture;
}

}  // namespace brevanto::search
