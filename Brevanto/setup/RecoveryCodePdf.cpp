/*
 * Draws the recovery code's page into memory as a PDF, and separately puts ready bytes on disk.
 * make opens a writer over a byte buffer and lays four texts at fixed heights through drawBlock,
 * so a long drive name cannot push the code down the page; the bytes count as a page once the
 * painter has ended without error. write takes bytes and a path and knows nothing of what the
 * bytes hold. The two share no state, so the page can be made before a path is chosen.
 */
#include "Brevanto/setup/RecoveryCodePdf.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QLocale>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextLayout>

#include "Brevanto/setup/RecoveryCodeText.h"

namespace brevanto {

namespace {

constexpr double kPageWidth = 595;
constexpr double kLeft = 72;
constexpr double kWidth = kPageWidth - 144;

// One block of text in its box, wrapped at the box's width with `spacing` points between
// lines; what does not fit the box is cut off by it.
void drawBlock(QPainter& painter, const QString& text, const QFont& font, const QColor& colour,
               double spacing, double top, double height) {
  const QRectF box(kLeft, top, kWidth, height);
  painter.save();
  painter.setClipRect(box);
  painter.setPen(colour);
  // `y` runs on across paragraphs, while line positions are relative to the box. In the code block
  // (top 186, spacing 10) lines of height 20 would sit at 0, 30 and 60, and draw adds the box's
  // corner back.
  double y = top;
  for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
    // The painter's device gives the text its metrics, so widths are measured in the PDF's 72
    // units per inch and not the screen's.
    QTextLayout layout(paragraph, font, painter.device());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(kWidth);
      line.setPosition(QPointF(0, y - top));
      y += line.height() + spacing;
    }
    layout.endLayout();
    layout.draw(&painter, QPointF(kLeft, top));
  }
  painter.restore();
}

QFont systemFont(double points, QFont::Weight weight, bool fixed) {
  QFont font =
      QFontDatabase::systemFont(fixed ? QFontDatabase::FixedFont : QFontDatabase::GeneralFont);
  if (fixed) font.setStyleHint(QFont::Monospace);
  font.setPointSizeF(points);
  font.setWeight(weight);
  return font;
}

}  // namespace

QString RecoveryCodePdf::proposedName(const QString& appName) {
  return appName + QStringLiteral(" recovery code.pdf");
}

std::optional<QByteArray> RecoveryCodePdf::make(const QString& code, const QString& drive,
                                                const QString& appName, const QDate& date) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly)) return std::nullopt;
  {
    QPdfWriter writer(&buffer);
    // One point per unit: the page is 595 x 842 in the painter's coordinates.
    writer.setResolution(72);
    // With no margins the painter's origin is the paper's corner, so kLeft leaves 72 points on the
    // left, and the text width of 595 - 144 = 451 points leaves the same on the right.
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(0, 0, 0, 0), QPageLayout::Point));
    writer.setCreator(appName);
    QPainter painter;
    if (!painter.begin(&writer)) return std::nullopt;
    const QColor dark = QColor::fromRgbF(0.1f, 0.1f, 0.1f);
    const QColor mid = QColor::fromRgbF(0.35f, 0.35f, 0.35f);
    const QString day = QLocale::system().toString(date, QLocale::LongFormat);
    // The boxes follow one another without touching: 90 to 124, 132 to 152, 186 to 306 and 330 to
    // 420.
    drawBlock(painter, appName + QStringLiteral(" recovery code"),
              systemFont(24, QFont::Bold, false), dark, 4, 90, 34);
    drawBlock(painter,
              QStringLiteral("For the drive \u201c") + drive + QStringLiteral("\u201d. Saved on ") +
                  day + QStringLiteral("."),
              systemFont(12, QFont::Normal, false), mid, 4, 132, 20);
    drawBlock(painter, QString::fromUtf8(RecoveryCodeText::lines(code.toStdString()).view()),
              systemFont(17, QFont::Medium, true), dark, 10, 186, 120);
    drawBlock(painter,
              QStringLiteral("This code is the only way to open your files on another computer, "
                             "or on this one after a reset. ") +
                  appName +
                  QStringLiteral(" cannot see it or reset it. Anyone who has it, together with "
                                 "your account, can read your files: keep this page somewhere "
                                 "safe that is not your computer."),
              systemFont(12, QFont::Normal, false), mid, 4, 330, 90);
    // Ending the painter finishes the PDF in the buffer, so `bytes` is complete only after this
    // succeeds.
    if (!painter.end()) return std::nullopt;
  }
  return bytes;
}

std::optional<QString> RecoveryCodePdf::write(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return file.errorString();
  // The page opens the drive: only its owner may read it, from the first byte on.
  if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
    file.cancelWriting();
    return file.errorString();
  }
  if (file.write(bytes) != bytes.size()) {
    // The reason is read first, because cancelWriting replaces it with an error of its own.
    const QString reason = file.errorString();
    file.cancelWriting();
    return reason;
  }
  if (!file.commit()) return file.errorString();
  return std::nullopt;
}

}  // namespace brevanto
