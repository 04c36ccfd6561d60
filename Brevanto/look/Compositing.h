// Whether the desktop blends windows: on X11 only while a compositing manager owns the
// `_NET_WM_CM_S<screen>` selection; without one a window's transparent pixels reach the screen as
// black, so frameless windows then draw opaque shapes. A manager may start or stop while the app
// runs: the windows given to followCompositing change their look with it. Main thread only
// (asks the X server).
#pragma once

#include <QColor>
#include <QSize>

class QQuickView;
class QQuickWindow;

namespace brevanto {

// True on X11 while a compositing manager runs, and on every other platform (Wayland always
// blends; offscreen renders keep their alpha).
bool compositingManagerRuns();

// Makes `window` transparent around what its QML draws while the desktop blends windows, else
// gives it the opaque `fill`, and keeps it so when a compositing manager starts or stops later
// (XFixes reports the selection changing hands); a view's root item is told through its
// `opaque` property. Call before the window is first shown: it gets an alpha channel either
// way, so that a later change needs no new native window. Returns whether it is clear now.
bool followCompositing(QQuickWindow& window, const QColor& fill);

// Keeps `view` the size of its root item's implicit size, now and whenever that changes (a
// sheet that grows a problem line or turns to another face, or whose shadow's margin comes or
// goes with the compositing manager). While the root is not `opaque` and `whileClear` is
// given, the window keeps that size instead. A change of look keeps the window's centre.
void sizeToContent(QQuickView& view, QSize whileClear = {});

}  // namespace brevanto
