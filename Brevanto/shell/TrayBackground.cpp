#include "Brevanto/shell/TrayBackground.h"

#include <xcb/xcb.h>

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace brevanto::TrayBackground {

namespace {

xcb_atom_t trayHostAtom(xcb_connection_t* c, const std::string& name) {
  auto cookie = xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.c_str());
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
  const xcb_atom_t value = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return value;
}

// The X screen the application runs on, as DISPLAY names it (":0.1" is screen 1).
int trayHostScreenNumber() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr) return 0;
  const char* colon = std::strrchr(display, ':');
  const char* dot = colon ? std::strchr(colon, '.') : nullptr;
  return dot ? std::atoi(dot + 1) : 0;
}

enum class HostAnswer { none, dark, light, noHost };

// The tray host's own word: its foreground colour for icons (12 cardinals, 16 bits a channel,
// the first three the foreground).
HostAnswer askTrayHost() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (c == nullptr) return HostAnswer::noHost;
  const xcb_atom_t selection =
      trayHostAtom(c, "_NET_SYSTEM_TRAY_S" + std::to_string(trayHostScreenNumber()));
  if (selection == XCB_ATOM_NONE) return HostAnswer::noHost;
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
  const xcb_window_t host = owner ? owner->owner : XCB_WINDOW_NONE;
  std::free(owner);
  if (host == XCB_WINDOW_NONE) return HostAnswer::noHost;
  const xcb_atom_t colours = trayHostAtom(c, "_NET_SYSTEM_TRAY_COLORS");
  if (colours == XCB_ATOM_NONE) return HostAnswer::none;
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      c, xcb_get_property(c, 0, host, colours, XCB_ATOM_CARDINAL, 0, 12), nullptr);
  HostAnswer answer = HostAnswer::none;
  if (reply != nullptr && reply->format == 32 && xcb_get_property_value_length(reply) >= 12) {
    const auto* value = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    const QColor foreground =
        QColor::fromRgba64(static_cast<quint16>(value[0]), static_cast<quint16>(value[1]),
                           static_cast<quint16>(value[2]));
    answer = foreground.lightness() >= 128 ? HostAnswer::dark : HostAnswer::light;
  }
  std::free(reply);
  return answer;
}

}  // namespace

bool marginsLookDark(const QImage& picture) {
  if (picture.isNull() || picture.height() < 1) return false;
  std::vector<int> lightness;
  for (const int y : {0, picture.height() - 1})
    for (int x = 0; x < picture.width(); ++x)
      lightness.push_back(QColor(picture.pixel(x, y)).lightness());
  auto middle = lightness.begin() + static_cast<std::ptrdiff_t>(lightness.size() / 2);
  std::nth_element(lightness.begin(), middle, lightness.end());
  return *middle < 128;
}

std::optional<bool> looksDark(const QRect& icon) {
  switch (askTrayHost()) {
    case HostAnswer::noHost:
      return std::nullopt;
    case HostAnswer::dark:
      return true;
    case HostAnswer::light:
      return false;
    case HostAnswer::none:
      break;
  }
  if (icon.isEmpty()) return std::nullopt;
  QScreen* screen = QGuiApplication::screenAt(icon.center());
  if (screen == nullptr) return std::nullopt;
  // The screen as shown, the tray and the icon in it: Qt paints an XEmbed icon over the
  // background it inherits from the tray, and the art stays clear of the top and bottom rows.
  const QRect place = icon.translated(-screen->geometry().topLeft());
  const QImage picture =
      screen->grabWindow(0, place.x(), place.y(), place.width(), place.height()).toImage();
  if (picture.isNull()) return std::nullopt;
  return marginsLookDark(picture);
}

}  // namespace brevanto::TrayBackground
