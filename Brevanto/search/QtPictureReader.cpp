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
#include <QTransform>
#include <memory>
#include <mutex>
#include <optional>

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

// Tesseract reads lines only the way up it was trained on: text turned a quarter, a half or
// three quarters reads as garbage. Its orientation detection says how far a picture was
// turned, with a margin over the next guess; past 1.0 no picture without text was ever
// believed, while most turned pictures with a line or more of text were.
constexpr float kUprightMargin = 1.0f;
// The detection costs as much as reading a picture of text, so a picture whose reading is
// already sure (upright text reads at 0.9 and more, turned text and bare textures at 0.6 and
// less) is not asked about.
constexpr double kSureReading = 0.7;

using Lines = std::vector<PictureReader::Found>;

// The lines of the grey picture with their confidence, read fast.
Lines recognize(tesseract::TessBaseAPI& api, const QImage& grey) {
  Lines lines;
  api.SetImage(grey.constBits(), grey.width(), grey.height(), 1,
               static_cast<int>(grey.bytesPerLine()));
  if (api.Recognize(nullptr) != 0) return lines;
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
  return lines;
}

// Nothing read, or read surely: the confidence of the lines, weighed by their length.
bool sure(const Lines& lines) {
  double weighed = 0;
  std::size_t letters = 0;
  for (const auto& line : lines) {
    weighed += line.confidence * static_cast<double>(line.text.size());
    letters += line.text.size();
  }
  return letters == 0 || weighed >= kSureReading * static_cast<double>(letters);
}

// The grey picture turned upright when the orientation detection is sure that it was turned;
// none otherwise, and none without the detection's data installed.
std::optional<QImage> turnedUpright(const QImage& grey) {
  tesseract::TessBaseAPI osd;
  if (osd.Init(nullptr, "osd", tesseract::OEM_DEFAULT) != 0) return std::nullopt;
  osd.SetPageSegMode(tesseract::PSM_OSD_ONLY);
  osd.SetImage(grey.constBits(), grey.width(), grey.height(), 1,
               static_cast<int>(grey.bytesPerLine()));
  int degrees = 0;
  float margin = 0;
  const char* script = nullptr;
  float scriptMargin = 0;
  const bool found = osd.DetectOrientationScript(&degrees, &margin, &script, &scriptMargin);
  osd.End();
  if (!found || margin < kUprightMargin || degrees % 90 != 0 || degrees % 360 == 0) {
    return std::nullopt;
  }
  // The detected turn is clockwise; turning back by a quarter's multiple moves pixels only.
  return grey.transformed(QTransform().rotate(-degrees));
}

// Tesseract's notes (a picture with too little text to tell its turn, the resolution it
// guessed) go to standard error, once a picture, unless its one process-wide setting says
// otherwise: set once, before any reading.
void quietTesseract() {
  static std::once_flag once;
  std::call_once(once, [] {
    tesseract::TessBaseAPI api;
    api.SetVariable("debug_file", "/dev/null");
  });
}

// Tesseract's lines of text with their confidence, read from the picture made grey, and read
// again upright when the first reading was unsure and the picture was turned.
Lines linesOf(const QImage& image) {
  quietTesseract();
  tesseract::TessBaseAPI api;
  if (api.Init(nullptr, "eng", tesseract::OEM_DEFAULT) != 0) return {};
  const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
  Lines lines = recognize(api, grey);
  if (!sure(lines)) {
    if (auto upright = turnedUpright(grey)) lines = recognize(api, *upright);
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
  picture.lines = linesOf(image);
  picture.thumb = storedThumbnail(image, 240);
  return picture;
}

}  // namespace brevanto::search

namespace brevanto::search {

std::vector<PictureReader::Found> QtPictureReader::readLines(const GreyPicture& picture) const {
  if (picture.pixels == nullptr || picture.width <= 0 || picture.height <= 0 ||
      picture.stride < picture.width)
    return {};
  // A view of the caller's pixels, not a copy: the reading ends before they go.
  const QImage grey(picture.pixels, picture.width, picture.height, picture.stride,
                    QImage::Format_Grayscale8);
  return linesOf(grey);
}

}  // namespace brevanto::search
