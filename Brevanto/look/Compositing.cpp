#include "Brevanto/look/Compositing.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QSurfaceFormat>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

namespace brevanto {

namespace {

// The screen of the X display the app was started on: DISPLAY's ":N.S", 0 without ".S".
int displayScreenNumber() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr) return 0;
  const std::string name(display);
  const auto colon = name.rfind(':');
  const auto dot = name.find('.', colon == std::string::npos ? 0 : colon);
  if (dot == std::string::npos) return 0;
  return std::atoi(name.c_str() + dot + 1);
}

}  // namespace

bool compositingManagerRuns() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (x11 == nullptr || x11->connection() == nullptr) return true;
  xcb_connection_t* connection = x11->connection();
  const std::string selection = "_NET_WM_CM_S" + std::to_string(displayScreenNumber());
  const xcb_intern_atom_cookie_t atomCookie =
      xcb_intern_atom(connection, 1, static_cast<uint16_t>(selection.size()), selection.c_str());
  const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
      xcb_intern_atom_reply(connection, atomCookie, nullptr), &std::free);
  // An atom nobody made yet was never claimed.
  if (!atom || atom->atom == XCB_ATOM_NONE) return false;
  const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom),
                                    nullptr),
      &std::free);
  return owner && owner->owner != XCB_WINDOW_NONE;
}

bool clearWhereComposited(QQuickWindow& window, const QColor& fill) {
  if (compositingManagerRuns()) {
    QSurfaceFormat format = window.format();
    format.setAlphaBufferSize(8);
    window.setFormat(format);
    window.setColor(Qt::transparent);
    return true;
  }
  QColor opaque = fill;
  opaque.setAlphaF(1.0);
  window.setColor(opaque);
  return false;
}

void sizeToContent(QQuickView& view) {
  QQuickItem* root = view.rootObject();
  if (root == nullptr) return;
  QQuickView* window = &view;
  const auto fit = [window, root] {
    const QSize size(static_cast<int>(std::ceil(root->implicitWidth())),
                     static_cast<int>(std::ceil(root->implicitHeight())));
    if (!size.isEmpty() && size != window->size()) window->resize(size);
  };
  fit();
  QObject::connect(root, &QQuickItem::implicitWidthChanged, window, fit);
  QObject::connect(root, &QQuickItem::implicitHeightChanged, window, fit);
}

}  // namespace brevanto
