// The person's hands on the app's windows and the desktop's reading of them.
#include "setup/windows/DesktopWindows.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QWheelEvent>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "setup/windows/DesktopLook.h"
#include "setup/windows/RealApp.h"
#include "support/ChildProcess.h"

namespace setup_windows::real_desktop {

using namespace std::chrono_literals;
using testing_support::ChildProcess;

// Handles the app's windows from two sides. Through Qt, the lookups walk the visible items, and
// clicks, wheel turns and keys go straight into the window, with a short pump after them so that
// the next measurement sees their effect. Through the X server, xdotool moves the real pointer,
// and an xcb connection reads back places, frames and properties. Qt measures in points and X in
// pixels, so a place passed from one side to the other is multiplied by the device pixel ratio.
bool onWayland() { return QGuiApplication::platformName().startsWith(QStringLiteral("wayland")); }

// A null display name makes xcb read DISPLAY. xcb_connect returns an object even when it fails, so
// the destructor has one to release either way.
XServer::XServer() : connection_(xcb_connect(nullptr, nullptr)) {}

XServer::~XServer() { xcb_disconnect(connection_); }

// The 0 passed as only_if_exists creates the atom when no client has named it yet, so
// XCB_ATOM_NONE comes back only when the request itself fails.
xcb_atom_t XServer::atom(const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection_,
      xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
      nullptr);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return atom;
}

std::vector<std::uint32_t> XServer::values(xcb_window_t window, const char* name) {
  // The length is counted in units of four bytes, so one reply carries up to 4 MiB, enough for a
  // list of icons.
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      connection_,
      xcb_get_property(connection_, 0, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20),
      nullptr);
  std::vector<std::uint32_t> out;
  // An unset property answers with format 0, and text with format 8; both give an empty list.
  if (reply != nullptr && reply->format == 32) {
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    // The value length is in bytes: four extents are 16 bytes, and 16 / 4 gives four values.
    out.assign(data, data + xcb_get_property_value_length(reply) / 4);
  }
  std::free(reply);
  return out;
}

XServer::Placement XServer::placement(xcb_window_t window) {
  Placement placed;
  xcb_get_geometry_reply_t* size =
      xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  // The geometry's own x and y are relative to the parent, which is the frame once a window
  // manager has reparented the window. Translating the window's corner to the root gives its place
  // on the screen.
  xcb_translate_coordinates_reply_t* at = xcb_translate_coordinates_reply(
      connection_, xcb_translate_coordinates(connection_, window, screen->root, 0, 0), nullptr);
  // If either reply is missing, for example because the window is gone, the client area stays a
  // null rectangle.
  if (size != nullptr && at != nullptr)
    placed.client = QRect(at->dst_x, at->dst_y, size->width, size->height);
  std::free(size);
  std::free(at);
  // The property lists left, right, top, bottom, while QMargins takes left, top, right, bottom.
  // Values 1, 2, 24, 3 therefore become left 1, top 24, right 2, bottom 3.
  const std::vector<std::uint32_t> extents = values(window, "_NET_FRAME_EXTENTS");
  if (extents.size() == 4)
    placed.frame = QMargins(static_cast<int>(extents[0]), static_cast<int>(extents[2]),
                            static_cast<int>(extents[1]), static_cast<int>(extents[3]));
  return placed;
}

// The steps go as separate arguments. The calling thread waits for xdotool to end, so callers pump
// or wait afterwards before they look at what the app made of the input.
void hand(const std::vector<std::string>& steps) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), steps.begin(), steps.end());
  ChildProcess(argv, true).wait(nullptr);
}
std::string px(int value) { return std::to_string(value); }

// Asking for winId creates the native window if there is none yet. The number is an X id only on
// the xcb platform.
xcb_window_t xWindow(QWindow* window) { return static_cast<xcb_window_t>(window->winId()); }

// A window is visible as soon as it is told to show, but exposed only when it has something on the
// screen to draw to; both are asked for.
std::set<QQuickWindow*> shownWindows() {
  std::set<QQuickWindow*> shown;
  for (QWindow* window : QGuiApplication::topLevelWindows())
    if (auto* quick = qobject_cast<QQuickWindow*>(window);
        quick && quick->isVisible() && quick->isExposed())
      shown.insert(quick);
  return shown;
}

std::vector<QQuickWindow*> windowsOpenedBy(const std::function<void()>& action) {
  const std::set<QQuickWindow*> before = shownWindows();
  action();
  std::vector<QQuickWindow*> opened;
  waitUntil(
      [&] {
        // Each look starts afresh, so a window that closed between two looks leaves no stale
        // pointer. The wait ends at the first look that finds a new window; after 20 s without one
        // the list is empty.
        opened.clear();
        for (QQuickWindow* window : shownWindows())
          if (!before.contains(window)) opened.push_back(window);
        return !opened.empty();
      },
      20s);
  return opened;
}

void scrollTo(QQuickWindow* window, QQuickItem* item) {
  QQuickItem* page = item->parentItem();
  while (page != nullptr && !page->inherits("QQuickFlickable")) page = page->parentItem();
  if (page == nullptr) return;
  // The limit ends the loop for an item taller than the page, which can never fit, and for a page
  // already at its end.
  for (int turn = 0; turn < 60; ++turn) {
    const QRectF shown = page->mapRectToScene(QRectF(0, 0, page->width(), page->height()));
    const QRectF place = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    // 120 is one notch of a wheel, and a negative turn moves towards the page's end. An item at
    // 450 to 480 in a page showing 0 to 400 gives -120; one at -30 to 0 gives 120.
    const int step = place.bottom() > shown.bottom() ? -120 : place.top() < shown.top() ? 120 : 0;
    if (step == 0) return;
    const QPointF at = shown.center();
    QWheelEvent wheel(at, window->mapToGlobal(at), QPoint(), QPoint(0, step), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(window, &wheel);
    pump(40ms);
  }
}

void clickAt(QQuickWindow* window, QQuickItem* item) {
  // The click goes to a point of the window, not to the item, so the item has to be in view first
  // and its middle is measured only after the scrolling.
  scrollTo(window, item);
  pump(30ms);
  const QPointF middle = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, middle.toPoint());
  pump(60ms);
}

// The other lookups go through here and so share one rule of what is visible. The clipper that
// comes with each item is not used.
std::vector<QQuickItem*> itemsWhere(QQuickWindow* window,
                                    const std::function<bool(QQuickItem*)>& pick) {
  std::vector<std::pair<QQuickItem*, QQuickItem*>> items;
  visibleItems(window->contentItem(), 1.0, nullptr, items);
  std::vector<QQuickItem*> found;
  for (const auto& [item, clipper] : items)
    if (pick(item)) found.push_back(item);
  return found;
}

// An item without the property gives an invalid value, which reads as false, so any kind of item
// can be asked.
bool showsFailure(QQuickWindow* window) {
  return !itemsWhere(window, [](QQuickItem* item) {
            return item->property("failed").toBool();
          }).empty();
}

// Text items are passed over so that a button is found rather than the label inside it with the
// same words. The match is exact and the first one wins.
QQuickItem* withText(QQuickWindow* window, const QString& text) {
  const auto found = itemsWhere(window, [&](QQuickItem* item) {
    return !isText(item) && item->property("text").toString() == text;
  });
  return found.empty() ? nullptr : found.front();
}

void typeInto(QQuickWindow* window, QQuickItem* field, const QString& text) {
  // A click on a window that was shown without the keyboard gives it the keyboard (the window
  // manager does so on a person's click; QTest's click does not reach it).
  if (!window->isActive()) {
    window->requestActivate();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window, 3000)) << "the window took no keyboard";
  }
  clickAt(window, field);
  // Selecting everything lets the first key replace the old content. An empty text types nothing
  // and leaves the old content selected.
  QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
  // Keys are sent as Latin-1, so the text must hold no character outside it.
  for (const QChar c : text) QTest::keyClick(window, c.toLatin1());
  pump(60ms);
}

QQuickItem* named(QQuickWindow* window, const QString& name) {
  const auto found =
      itemsWhere(window, [&](QQuickItem* item) { return item->objectName() == name; });
  return found.empty() ? nullptr : found.front();
}

QQuickItem* waitForNamed(QQuickWindow* window, const QString& name,
                         std::chrono::milliseconds timeout) {
  QQuickItem* found = nullptr;
  // The last look before the time runs out leaves the pointer null, which is then the answer.
  waitUntil([&] { return (found = named(window, name)) != nullptr; }, timeout);
  return found;
}

void checkDress(QWindow* window, const std::string& name, bool framed) {
  if (onWayland()) {
    // Qt draws the frame of a window with a title bar itself.
    if (framed) {
      EXPECT_GT(window->frameMargins().top(), 0) << name << " has no title bar";
    }
    return;
  }
  // Opened only after the Wayland branch has returned, since the checks below need an X server.
  XServer x;
  const xcb_window_t id = xWindow(window);
  // The icon data begins with a width and a height, so more than two values means that there are
  // pixels too.
  EXPECT_GT(x.values(id, "_NET_WM_ICON").size(), 2u) << name << " carries no icon";
  const std::vector<std::uint32_t> state = x.values(id, "_NET_WM_STATE");
  const bool listed =
      std::find(state.begin(), state.end(), x.atom("_NET_WM_STATE_SKIP_TASKBAR")) == state.end();
  EXPECT_EQ(listed, framed) << name << (framed ? " is left out of" : " is listed in")
                            << " the task bar";
  if (framed) {
    EXPECT_GT(x.placement(id).frame.top(), 0) << name << " has no title bar of the window manager";
  }
}

void dragByTheFrame(QQuickWindow* window, const std::string& name, bool resizes) {
  XServer x;
  const xcb_window_t id = xWindow(window);
  const XServer::Placement before = x.placement(id);
  // A failed assertion leaves this function at once: without a title bar the drag would take hold
  // of something else.
  ASSERT_GT(before.frame.top(), 0) << name << " has no title bar to take it by";
  const QRect client = before.client;
  // Half the bar's height above the client area: with the client at y 100 and a bar of 24, the
  // pointer goes to y 88.
  const QPoint bar(client.center().x(), client.top() - before.frame.top() / 2);
  const QPoint by(60, 40);
  // The drag goes halfway and then to the end, with pauses, so that the press and the motion
  // arrive as separate steps.
  hand({"mousemove", px(bar.x()), px(bar.y()), "mousedown", "1", "sleep", "0.15", "mousemove",
        px(bar.x() + by.x() / 2), px(bar.y() + by.y() / 2), "sleep", "0.15", "mousemove",
        px(bar.x() + by.x()), px(bar.y() + by.y()), "sleep", "0.15", "mouseup", "1"});
  EXPECT_TRUE(
      waitUntil([&] { return x.placement(id).client.topLeft() == client.topLeft() + by; }, 5s))
      << name << " did not follow its title bar: from " << client.x() << "," << client.y() << " to "
      << x.placement(id).client.x() << "," << x.placement(id).client.y();
  const QPoint left = x.placement(id).client.topLeft();
  hand({"mousemove", px(bar.x() + 3 * by.x()), px(bar.y() + 3 * by.y()), "sleep", "0.1",
        "mousemove", px(bar.x() + 4 * by.x()), px(bar.y() + 2 * by.y())});
  // Leaves time for a window still held by the pointer to show it by moving.
  pump(300ms);
  EXPECT_EQ(x.placement(id).client.topLeft(), left)
      << name << " kept following the pointer after the button was let go";
  if (!resizes) return;

  const QRect moved = x.placement(id).client;
  // QRect's right and bottom are the last pixels inside, so adding the frame lands on its
  // outermost pixel: a client from 100, 400 wide, ends at 499, and a frame of 4 gives 503.
  const QPoint corner(moved.right() + before.frame.right(), moved.bottom() + before.frame.bottom());
  const QPoint less(-50, -40);
  hand({"mousemove", px(corner.x()), px(corner.y()), "mousedown", "1", "sleep", "0.15", "mousemove",
        px(corner.x() + less.x() / 2), px(corner.y() + less.y() / 2), "sleep", "0.15", "mousemove",
        px(corner.x() + less.x()), px(corner.y() + less.y()), "sleep", "0.15", "mouseup", "1"});
  // The size must change by exactly the pointer's way: 400x300 becomes 350x260.
  const QSize wanted = moved.size() + QSize(less.x(), less.y());
  EXPECT_TRUE(waitUntil([&] { return x.placement(id).client.size() == wanted; }, 5s))
      << name << " did not follow its corner: " << x.placement(id).client.width() << "x"
      << x.placement(id).client.height() << " for " << wanted.width() << "x" << wanted.height();
  const QSize let = x.placement(id).client.size();
  hand({"mousemove", px(corner.x() + 2 * less.x()), px(corner.y() + 3 * less.y()), "sleep", "0.1",
        "mousemove", px(corner.x() - 80), px(corner.y() - 200)});
  pump(300ms);
  EXPECT_EQ(x.placement(id).client.size(), let)
      << name << " kept resizing after the button was let go";
  // Qt's size is in points: 175x130 at a ratio of 2 matches 350x260 in X pixels.
  EXPECT_EQ(QSize(window->width(), window->height()) * window->devicePixelRatio(), let)
      << name << "'s content did not take the new size";
}

void handClick(QQuickWindow* window, QQuickItem* item) {
  const QPointF middle = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  // The global place is in points, and xdotool wants pixels: 300,200 at a ratio of 2 becomes
  // 600,400. Nothing is scrolled here, so the item must already be in view.
  const QPoint at =
      (QPointF(window->mapToGlobal(middle.toPoint())) * window->devicePixelRatio()).toPoint();
  hand({"mousemove", px(at.x()), px(at.y()), "click", "1"});
}

void drawsNothingAtRest(QQuickWindow* window, const std::string& name) {
  std::atomic<int> frames{0};
  // With a threaded renderer the signal comes from the render thread; the direct connection counts
  // it there at once, hence the atomic counter.
  const QMetaObject::Connection counting = QObject::connect(
      window, &QQuickWindow::frameSwapped, window, [&frames] { ++frames; }, Qt::DirectConnection);
  auto lastFrame = std::chrono::steady_clock::now();
  int seen = 0;
  // Rest means 1.5 s without a new frame, reached within 12 s. Each new frame starts the 1.5 s
  // again.
  const bool rests = waitUntil(
      [&] {
        const auto now = std::chrono::steady_clock::now();
        if (frames != seen) {
          seen = frames;
          lastFrame = now;
        }
        return now - lastFrame >= 1500ms;
      },
      12s);
  // The counter is a local that the connection refers to, so the connection has to end before the
  // function does.
  QObject::disconnect(counting);
  EXPECT_TRUE(rests) << name << " kept drawing with nothing moving in it (" << seen
                     << " frames in 12 s)";
}

}  // namespace setup_windows::real_desktop
