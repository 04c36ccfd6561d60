// What the tray shows behind its icons, so the tray icon can be drawn light on a dark tray and
// dark on a light one whatever the app's own palette says, or drawn to read on either where the
// tray's background cannot be known. Main thread only (it reads the X server through the
// application's connection and the session bus).
#pragma once

#include <QRect>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

class QImage;

namespace brevanto::TrayBackground {

// Whether Qt hands the icon to a StatusNotifierItem host over the session bus (a watcher with
// a host on it, as Qt 6.4 decides when the icon is made) rather than to an XEmbed tray. Such a
// host draws the icon on a background the app never sees and says nothing of its colours.
bool statusNotifierHost();

// The XEmbed tray host, as far as it tells without reading the screen: its window (0 without
// one) and, when it offers its icons a foreground colour in _NET_SYSTEM_TRAY_COLORS, whether
// that colour is light (the tray is dark).
struct XEmbedHost {
  std::uint32_t window = 0;
  std::optional<bool> dark;
};
XEmbedHost xembedHost();

// Reads the screen's pixels at `icon` (the icon's place on the screen), where the icon's own
// margins show the tray. None off X11 or when the place is not known yet.
std::optional<bool> pixelsLookDark(const QRect& icon);

// The background around an icon drawn centred in `picture`: its top and bottom rows, where
// no icon art reaches, taken by their middle lightness. False for an empty picture.
bool marginsLookDark(const QImage& picture);

// The pixels' answer, read again only when it may have changed, for a read grabs part of the
// screen: at once when the host's window or the icon's place changes (a host that started late
// or again, an icon that moved), each second until three reads agree (a host paints its
// background a moment after it takes an icon in), then once a minute, for a background that
// changed without a word (a new picture behind a see-through panel). One owner.
class PacedReading {
 public:
  using Clock = std::chrono::steady_clock;
  using Read = std::function<std::optional<bool>(const QRect& icon)>;

  explicit PacedReading(Read read) : read_(std::move(read)) {}

  // Whether the tray looks dark around the icon at `icon` in the host's window `host`, as of
  // the latest read; reads when one is due at `now`.
  std::optional<bool> looksDark(Clock::time_point now, std::uint32_t host, const QRect& icon);

 private:
  Read read_;
  std::optional<std::pair<std::uint32_t, QRect>> where_;
  std::optional<Clock::time_point> readAt_;
  std::optional<bool> answer_;
  int agreeing_ = 0;
};

}  // namespace brevanto::TrayBackground
