// The recovery code's printable page: one A4 page (595 x 842 points) with the app's name, the
// drive and the date, the code in short lines and a warning; and its safe writing. Main thread
// of a QGuiApplication (fonts).
#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>
#include <optional>

namespace brevanto {

struct RecoveryCodePdf {
  // The page's bytes; none when no PDF could be drawn.
  static std::optional<QByteArray> make(const QString& code, const QString& drive,
                                        const QString& appName, const QDate& date);
  // Writes `bytes` to `path` whole (a temporary file moved into place), readable by the owner
  // only; an earlier file there stays as it was when writing fails. The reason when it failed.
  static std::optional<QString> write(const QString& path, const QByteArray& bytes);
  // The name the save dialog proposes.
  static QString proposedName(const QString& appName);
};

}  // namespace brevanto
