/*
 * Finds out whether the tray behind the app's icon is dark. A query on the session bus tells if
 * the icon goes to a host whose background cannot be seen. Otherwise the X server names the tray's
 * window and perhaps its foreground colour, and a grab of the screen fills in when that colour is
 * absent. The grab is reduced to one lightness taken from its outer rows. PacedReading keeps the
 * last place, time and answer between calls, so a caller may ask often while grabs stay rare.
 */
#include "Brevanto/shell/TrayBackground.h"

#include <xcb/xcb.h>

#include <QColor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "Brevanto/look/X11Display.h"

namespace brevanto::TrayBackground {

bool marginsLookDark(const QImage& picture) {
  if (picture.isNull() || picture.height() < 1) return false;
  std::vector<int> lightness;
  for (const int y : {0, picture.height() - 1})
    for (int x = 0; x < picture.width(); ++x)
      lightness.push_back(QColor(picture.pixel(x, y)).lightness());
  // The upper of the two middle values: a picture 22 wide gives 44 values, and index 22 is taken.
  // A few stray bright or dark pixels do not move it as they would an average.
  auto middle = lightness.begin() + static_cast<std::ptrdiff_t>(lightness.size() / 2);
  std::nth_element(lightness.begin(), middle, lightness.end());
  return *middle < 128;
}

bool statusNotifierHost() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
  if (!bus.isConnected() || bus.interface() == nullptr ||
      !bus.interface()->isServiceRegistered(watcher))
    return false;
  QDBusMessage ask = QDBusMessage::createMethodCall(
      watcher, QStringLiteral("/StatusNotifierWatcher"),
      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  ask << watcher << QStringLiteral("IsStatusNotifierHostRegistered");
  // Blocks the calling thread for up to two seconds; a timeout or an error arrives as another
  // message type and counts as no host.
  const QDBusMessage answer = bus.call(ask, QDBus::Block, 2000);
  if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) return false;
  // Properties.Get wraps its value in a variant, hence the second unwrapping.
  return answer.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

XEmbedHost xembedHost() {
  xcb_connection_t* c = x11::connection();
  if (c == nullptr) return {};
  // Atoms stay what they are for the server's life: each is asked once it exists.
  static xcb_atom_t selection = XCB_ATOM_NONE;
  static xcb_atom_t colours = XCB_ATOM_NONE;
  if (selection == XCB_ATOM_NONE)
    selection = x11::atom(c, "_NET_SYSTEM_TRAY_S" + std::to_string(x11::screenNumber()), false);
  // The atom stays unset here, so the next call asks again and a tray started later is still
  // found.
  if (selection == XCB_ATOM_NONE) return {};
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
  XEmbedHost host;
  host.window = owner ? owner->owner : xcb_window_t{XCB_WINDOW_NONE};
  std::free(owner);
  if (host.window == XCB_WINDOW_NONE) return host;
  if (colours == XCB_ATOM_NONE) colours = x11::atom(c, "_NET_SYSTEM_TRAY_COLORS", false);
  if (colours == XCB_ATOM_NONE) return host;
  // 12 cardinals, 16 bits a channel, the first three the foreground.
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      c, xcb_get_property(c, 0, host.window, colours, XCB_ATOM_CARDINAL, 0, 12), nullptr);
  // The length is in bytes, so 12 covers just the three 32-bit values read below.
  if (reply != nullptr && reply->format == 32 && xcb_get_property_value_length(reply) >= 12) {
    const auto* value = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    const QColor foreground =
        QColor::fromRgba64(static_cast<quint16>(value[0]), static_cast<quint16>(value[1]),
                           static_cast<quint16>(value[2]));
    // White text (65535 in each channel) has lightness 255, so the tray is dark. Without a usable
    // property the field stays empty, which is not the same as light.
    host.dark = foreground.lightness() >= 128;
  }
  std::free(reply);
  return host;
}

std::optional<bool> pixelsLookDark(const QRect& icon) {
  if (icon.isEmpty() || x11::connection() == nullptr) return std::nullopt;
  QScreen* screen = QGuiApplication::screenAt(icon.center());
  if (screen == nullptr) return std::nullopt;
  // The screen as shown, the tray and the icon in it: Qt paints an XEmbed icon over the
  // background it inherits from the tray, and the art stays clear of the top and bottom rows.
  const QRect place = icon.translated(-screen->geometry().topLeft());
  // The grab counts from the screen's own corner: an icon at x 1930 on a screen that starts at
  // 1920 is grabbed from x 10.
  const QImage picture =
      screen->grabWindow(0, place.x(), place.y(), place.width(), place.height()).toImage();
  if (picture.isNull()) return std::nullopt;
  return marginsLookDark(picture);
}

std::optional<bool> PacedReading::looksDark(Clock::time_point now, std::uint32_t host,
                                            const QRect& icon) {
  using std::chrono::seconds;
  const std::pair<std::uint32_t, QRect> where(host, icon);
  if (where_ != where) {
    where_ = where;
    readAt_.reset();
    answer_.reset();
    agreeing_ = 0;
  }
  // Less a little, for the timer that asks once a second.
  const auto pause = agreeing_ >= 3 ? seconds(60) : seconds(1);
  if (readAt_ && now - *readAt_ < pause - std::chrono::milliseconds(100)) return answer_;
  const std::optional<bool> read = read_(icon);
  // Stamped even when nothing was found, so failed reads are paced too.
  readAt_ = now;
  // A read that found nothing does not settle the answer.
  if (!read)
    agreeing_ = 0;
  else if (read == answer_)
    ++agreeing_;
  else
    agreeing_ = 1;
  // Replaced only after the comparison above, which needs the previous answer. Three dark reads
  // count 1, 2, 3 and start the long pause; a light one then sets 1 and brings back the short
  // pause.
  answer_ = read;
  return answer_;
}

}  // namespace brevanto::TrayBackground
