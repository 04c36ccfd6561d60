// What the tray's X11 tests read back from the X server of their own display (through Qt's
// connection): the pointer, where a window lies, whether it is mapped, its shape, its depth and
// the screen's pixels; and a wait that keeps this process's event loop turning. Main thread.
#pragma once

#include <unistd.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QWindow>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tray_x11 {

// Generous for a loaded two-core machine: each wait ends as soon as its condition holds.
constexpr int kWaitMs = 20'000;

inline bool waitUntil(const std::function<bool()>& done, int ms = kWaitMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    usleep(5'000);
  }
  return true;
}

// Keeps this process's event loop turning for a moment (pacing, never an assertion).
inline void pause(int ms) {
  waitUntil([] { return false; }, ms);
}

inline xcb_connection_t* connection() {
  return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

inline xcb_window_t root() {
  return xcb_setup_roots_iterator(xcb_get_setup(connection())).data->root;
}

inline xcb_window_t id(const QWindow* window) { return static_cast<xcb_window_t>(window->winId()); }

inline std::pair<int, int> pointerAt() {
  xcb_query_pointer_reply_t* reply =
      xcb_query_pointer_reply(connection(), xcb_query_pointer(connection(), root()), nullptr);
  std::pair<int, int> at{-1, -1};
  if (reply) at = {reply->root_x, reply->root_y};
  std::free(reply);
  return at;
}

inline bool viewable(const QWindow* window) {
  if (!window || !window->handle()) return false;
  auto* reply = xcb_get_window_attributes_reply(
      connection(), xcb_get_window_attributes(connection(), id(window)), nullptr);
  const bool mapped = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(reply);
  return mapped;
}

// Where the window's top left corner lies on the screen, as the X server has it (pixels).
inline std::pair<int, int> screenPlace(const QWindow* window) {
  auto* reply = xcb_translate_coordinates_reply(
      connection(), xcb_translate_coordinates(connection(), id(window), root(), 0, 0), nullptr);
  std::pair<int, int> at{-1, -1};
  if (reply) at = {reply->dst_x, reply->dst_y};
  std::free(reply);
  return at;
}

// The window's size and depth as the X server has them.
struct XGeometry {
  int width = 0, height = 0, depth = 0;
};
inline XGeometry geometry(const QWindow* window) {
  auto* reply =
      xcb_get_geometry_reply(connection(), xcb_get_geometry(connection(), id(window)), nullptr);
  XGeometry g;
  if (reply) g = {reply->width, reply->height, reply->depth};
  std::free(reply);
  return g;
}

// The rectangles of the window's bounding shape; none while the window is unshaped.
inline std::vector<xcb_rectangle_t> boundingShape(const QWindow* window) {
  std::vector<xcb_rectangle_t> rows;
  auto* extents = xcb_shape_query_extents_reply(
      connection(), xcb_shape_query_extents(connection(), id(window)), nullptr);
  const bool shaped = extents && extents->bounding_shaped;
  std::free(extents);
  if (!shaped) return rows;
  auto* reply = xcb_shape_get_rectangles_reply(
      connection(), xcb_shape_get_rectangles(connection(), id(window), XCB_SHAPE_SK_BOUNDING),
      nullptr);
  if (!reply) return rows;
  const xcb_rectangle_t* list = xcb_shape_get_rectangles_rectangles(reply);
  rows.assign(list, list + xcb_shape_get_rectangles_rectangles_length(reply));
  std::free(reply);
  return rows;
}

// The smallest rectangle holding every one of `rows`.
inline QRect extents(const std::vector<xcb_rectangle_t>& rows) {
  QRect all;
  for (const auto& r : rows) all |= QRect(r.x, r.y, r.width, r.height);
  return all;
}

// The server's picture of the screen's pixels in `area`.
inline QImage screenImage(const QRect& area) {
  auto* image = xcb_get_image_reply(
      connection(),
      xcb_get_image(connection(), XCB_IMAGE_FORMAT_Z_PIXMAP, root(),
                    static_cast<std::int16_t>(area.x()), static_cast<std::int16_t>(area.y()),
                    static_cast<std::uint16_t>(area.width()),
                    static_cast<std::uint16_t>(area.height()), ~0u),
      nullptr);
  if (!image) return {};
  QImage picture =
      QImage(xcb_get_image_data(image), area.width(), area.height(), QImage::Format_RGB32).copy();
  std::free(image);
  return picture;
}

inline QRgb screenPixel(int x, int y) { return screenImage(QRect(x, y, 1, 1)).pixel(0, 0); }

// The tray's panel: the transparent window that bypasses the window manager.
inline QWindow* shownPanel() {
  for (QWindow* window : QGuiApplication::topLevelWindows())
    if (window->inherits("QQuickView") && window->isVisible() &&
        window->flags().testFlag(Qt::X11BypassWindowManagerHint))
      return window;
  return nullptr;
}

// Keeps the screen as a PNG in test-artifacts/tray of the build folder, for a person to look at.
inline void keepScreen(const std::string& name, const QSize& size) {
  const QImage picture = screenImage(QRect(QPoint(0, 0), size));
  if (picture.isNull()) return;
  const std::filesystem::path folder =
      std::filesystem::path(BREVANTO_BINARY_DIR) / "test-artifacts/tray";
  std::filesystem::create_directories(folder);
  picture.save(QString::fromStdString((folder / name).string()), "PNG");
}

}  // namespace tray_x11
