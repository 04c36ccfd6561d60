// The app's icon as the desktop shows it: the logo tile (a violet tile with the white cloud) in
// full colour, and the cloud alone in the one-colour "symbolic" forms that the desktop and a
// StatusNotifierItem tray host recolour. Each is drawn from one description into pictures of
// any size and into SVG text, so the installed theme icons (made at build time) and what the
// app draws for itself agree. Stateless; any thread may draw into its own image.
#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>

namespace brevanto::AppIcon {

// The names in the icon theme: the desktop entry's Icon, its symbolic form, and the tray's.
inline constexpr const char* kName = "com.orvane.drive";
inline constexpr const char* kSymbolicName = "com.orvane.drive-symbolic";
inline constexpr const char* kTrayName = "com.orvane.drive-tray-symbolic";

// The full-colour icon, `size` x `size` pixels.
QImage image(int size);
// The same, scalable.
QString svg();
// The app's cloud, in one colour on a 16-unit square.
QString symbolicSvg();
// The tray's idle cloud (the tray icon's proportions), in one colour on a 16-unit square.
QString traySymbolicSvg();
// The theme's icon when one is installed, else the drawn pictures.
QIcon icon();
// Whether the tray's symbolic icon is installed where the desktop's icon themes look for it:
// in hicolor (which every theme falls back to) under $XDG_DATA_HOME or a folder of
// $XDG_DATA_DIRS. Qt itself sees no SVG icon without its SVG plugin; a tray host does.
bool trayIconInstalled();
// The picture `drawn` under the theme name `name`: a StatusNotifierItem host that finds the
// name in its theme draws that (in its panel's colours), any other draws the picture.
QIcon named(const QPixmap& drawn, const QString& name);

}  // namespace brevanto::AppIcon
