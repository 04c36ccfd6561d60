// Whether the desktop blends windows: on X11 only while a compositing manager owns the
// `_NET_WM_CM_S<screen>` selection; without one a window's transparent pixels reach the screen as
// black, so frameless windows then draw opaque shapes. Main thread only (asks the X server).
#pragma once

#include <QColor>

class QQuickView;
class QQuickWindow;

namespace brevanto {

// True on X11 while a compositing manager runs, and on every other platform (Wayland always
// blends; offscreen renders keep their alpha).
bool compositingManagerRuns();

// Makes `window` transparent around what its QML draws when the desktop blends windows, else
// gives it the opaque `fill`; returns whether it stayed transparent.
bool clearWhereComposited(QQuickWindow& window, const QColor& fill);

// Keeps `view` the size of its root item's implicit size, now and whenever that changes (a
// sheet that grows a problem line or turns to another face).
void sizeToContent(QQuickView& view);

}  // namespace brevanto
