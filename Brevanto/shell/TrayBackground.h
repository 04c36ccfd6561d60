// Whether the tray host draws its icons on a dark background, so the tray icon can be drawn
// light there and dark on a light tray, whatever the app's own palette says. Stateless; main
// thread only (it reads the X server through the application's connection).
#pragma once

#include <QRect>
#include <optional>

class QImage;

namespace brevanto::TrayBackground {

// Asks the XEmbed tray host first (the foreground colour it offers its icons in
// _NET_SYSTEM_TRAY_COLORS: a light one means a dark tray), then reads the screen's pixels at
// `icon` (the icon's place on the screen), where the icon's own margins show the tray. None
// off X11, with no tray host, or when the icon's place is not known yet.
std::optional<bool> looksDark(const QRect& icon);

// The background around an icon drawn centred in `picture`: its top and bottom rows, where
// no icon art reaches, taken by their middle lightness. False for an empty picture.
bool marginsLookDark(const QImage& picture);

}  // namespace brevanto::TrayBackground
