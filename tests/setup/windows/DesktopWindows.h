// The app's windows on a real desktop as a person handles them: clicked, scrolled and typed
// into with QTest at their items' places, moved and resized with the pointer through the X
// server (xdotool), and what the desktop reads of them through an X connection of the test's
// own. Main thread only.
#pragma once

#include <xcb/xcb.h>

#include <QMargins>
#include <QRect>
#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

class QQuickItem;
class QQuickWindow;
class QString;
class QWindow;

namespace setup_windows::real_desktop {

bool onWayland();

// ---- the X server's side of a window

// One connection of the test's own to the X server, for what Qt does not tell.
class XServer {
 public:
  XServer();
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  xcb_atom_t atom(const char* name);
  // The property's 32-bit values; empty when it is not set.
  std::vector<std::uint32_t> values(xcb_window_t window, const char* name);
  // The window's client area in the root window's pixels, and the frame the window manager
  // put around it (none: no frame).
  struct Placement {
    QRect client;
    QMargins frame;
  };
  Placement placement(xcb_window_t window);

 private:
  xcb_connection_t* connection_;
};

// The person's hand on the pointer and the keys: one xdotool run of `steps` (its own commands:
// "mousemove", "mousedown", "sleep", ...), to its end.
void hand(const std::vector<std::string>& steps);
std::string px(int value);

// The window's X id; what the desktop reads of it goes by that.
xcb_window_t xWindow(QWindow* window);

// ---- the app's windows, through QTest

std::set<QQuickWindow*> shownWindows();
// Waits for the windows that `action` shows and were not shown before it.
std::vector<QQuickWindow*> windowsOpenedBy(const std::function<void()>& action);
// Turns the mouse wheel over the item's scrolling page, as a person does, until the item lies
// inside the page's shown part.
void scrollTo(QQuickWindow* window, QQuickItem* item);
void clickAt(QQuickWindow* window, QQuickItem* item);
// The visible items under `from` for which `pick` holds.
std::vector<QQuickItem*> itemsWhere(QQuickWindow* window,
                                    const std::function<bool(QQuickItem*)>& pick);
// Whether a panel shows a failure (the bring-back panel's reason).
bool showsFailure(QQuickWindow* window);
QQuickItem* withText(QQuickWindow* window, const QString& text);
void typeInto(QQuickWindow* window, QQuickItem* field, const QString& text);
// The visible item of that object name in the window, or none.
QQuickItem* named(QQuickWindow* window, const QString& name);
// Waits for the visible item of that object name; none when it does not come.
QQuickItem* waitForNamed(QQuickWindow* window, const QString& name,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));

// ---- the desktop's side of the app's windows

// What the desktop reads of a window: it carries the app's icon; a window with a title bar is
// framed by the window manager and listed in the task bar, a frameless one (a panel, a sheet,
// the search window) is not listed.
void checkDress(QWindow* window, const std::string& name, bool framed);
// Moves a window with the pointer by the window manager's title bar and, when it resizes,
// resizes it by its bottom right corner, as a person does: each drag follows the pointer while
// the button is down and ends at the release. The pointer then moves on, and the window stays
// where it was let go.
void dragByTheFrame(QQuickWindow* window, const std::string& name, bool resizes);
// A left click at the item through the X server, as the person's hand gives it.
void handClick(QQuickWindow* window, QQuickItem* item);
// A window nobody moves in comes to rest a few seconds after it came to the front (its sky and
// gauge play a while, then stand), and then draws no frame at all.
void drawsNothingAtRest(QQuickWindow* window, const std::string& name);

}  // namespace setup_windows::real_desktop
