// The drawing of the menu-bar cloud with QPainter: its geometry, the water, and each look.
// Stateless; any thread may draw into its own QImage. y grows downward throughout.
#pragma once

#include <QImage>
#include <QPainterPath>
#include <QRectF>

#include "Brevanto/look/MenuIconLook.h"

class QPainter;

namespace brevanto::MenuIcon {

// The image's size in points.
inline constexpr int kWidth = 23;
inline constexpr int kHeight = 17;

// The cloud on a 24 x 16 grid centred in `rect`: a rounded body and a circle on top, both in
// one path filled with the non-zero rule.
QPainterPath cloudPath(const QRectF& rect);
// The water filling `box` to `level` (clamped to 0...1), its surface a sine wave that is flat
// at empty and full.
QPainterPath wavePath(const QRectF& box, double level, double phase);
// Draws `look` in black into `rect`; false (nothing drawn) without an active painter.
bool draw(const MenuIconLook& look, QPainter* painter, const QRectF& rect);
// The 23 x 17-point image at `scale` pixels per point. Untinted it is a black template on
// transparency for the panel to colour; tinted it is white on a dark panel, black on a light
// one, at 90 % opacity, with the orange attention dot in the bottom-right corner.
QImage image(const MenuIconLook& look, bool tinted, bool darkPanel, double scale = 1);
// Colours a template image for the panel: `templ` in `colour`, alpha kept.
QImage colouredTemplate(const QImage& templ, bool darkPanel);
// The icon for a panel whose colour the app cannot know (a StatusNotifierItem host draws it on
// a background of its own): `light`, the image drawn for a dark panel, over a dark rim a point
// wide around its shape, so that it stands out on dark and light panels alike.
QImage onAnyPanel(const QImage& light);
// The panel looks dark: the application's window colour is dark, or there is no application.
bool statusBarIsDark();

}  // namespace brevanto::MenuIcon
