// Small conversions the view adapters share. Pure; any thread.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <string>

namespace brevanto {

inline QString qText(const std::string& text) { return QString::fromStdString(text); }
inline QString qText(const std::optional<std::string>& text) {
  return text ? QString::fromStdString(*text) : QString();
}

// The six characters of a code box row, one per box (empty past the code's end); a code is
// counted in characters, not bytes.
QStringList codeBoxDigits(const std::string& code);
int codeLength(const std::string& code);

}  // namespace brevanto
