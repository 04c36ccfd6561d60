/*
 * Asks Qt for its X connection, reads the screen number from the environment and looks atoms up on
 * a connection the caller passes in.
 */
#include "Brevanto/look/X11Display.h"

#include <QGuiApplication>
#include <cstdlib>
#include <memory>

namespace brevanto::x11 {

xcb_connection_t* connection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 != nullptr ? x11->connection() : nullptr;
}

int screenNumber() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr) return 0;
  const std::string name(display);
  const auto colon = name.rfind(':');
  // Searching from the last colon skips dots in a host name: "my.host:10.1" gives 1.
  const auto dot = name.find('.', colon == std::string::npos ? 0 : colon);
  if (dot == std::string::npos) return 0;
  return std::atoi(name.c_str() + dot + 1);
}

xcb_atom_t atom(xcb_connection_t* connection, const std::string& name, bool make) {
  const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(
      connection, make ? 0 : 1, static_cast<uint16_t>(name.size()), name.c_str());
  // Waits for the server's answer, which the caller must free; a failed request yields no reply
  // and ends as XCB_ATOM_NONE.
  const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

}  // namespace brevanto::x11
