// Where the app's panels and sheets open: on the screen under the pointer (the primary screen
// when the pointer is on none), inside the part of it that the desktop's bars leave free.
#pragma once

#include <QCursor>
#include <QGuiApplication>
#include <QPoint>
#include <QRect>
#include <QScreen>
#include <QSize>
#include <optional>

namespace brevanto {

inline std::optional<QRect> freeAreaUnderPointer() {
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return std::nullopt;
  return screen->availableGeometry();
}

// Centred across `free`, raised by `lift` of its height above the middle.
inline QPoint centredAbove(const QRect& free, QSize size, double lift) {
  return {free.x() + (free.width() - size.width()) / 2,
          free.y() + (free.height() - size.height()) / 2 - static_cast<int>(lift * free.height())};
}

}  // namespace brevanto
