/*
 * Counts and splits codes by way of UCS-4, so a character stored as a surrogate pair counts once.
 */
#include "Brevanto/views/ViewText.h"

namespace brevanto {

QStringList codeBoxDigits(const std::string& code) {
  const QList<uint> points = QString::fromStdString(code).toUcs4();
  QStringList digits;
  // The code "12" gives "1", "2" and four empty strings; anything past the sixth is dropped.
  for (int i = 0; i < 6; ++i)
    digits << (i < points.size()
                   ? QString::fromUcs4(reinterpret_cast<const char32_t*>(&points[i]), 1)
                   : QString());
  return digits;
}

int codeLength(const std::string& code) {
  return static_cast<int>(QString::fromStdString(code).toUcs4().size());
}

}  // namespace brevanto
