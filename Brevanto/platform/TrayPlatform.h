// What the drop tray needs of the desktop: the mouse in every program (even while another
// program's drag holds the pointer), the drag's change count and whether it carries files,
// the screens, the tray icon's place, and whether any of this can be seen at all. Under
// Wayland, or without the X extensions, `unavailableReason` says why and no events come; the
// tray is then opened from the tray icon's menu only. Main thread only; events arrive on it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brevanto {

// A rectangle in screen coordinates: origin at the top left of the desktop, y downwards.
struct TrayRect {
  double x = 0, y = 0, width = 0, height = 0;
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  bool empty() const { return width <= 0 || height <= 0; }
  bool contains(double px, double py) const {
    return px >= x && px < x + width && py >= y && py < y + height;
  }
  bool intersects(const TrayRect& o) const {
    return x < o.maxX() && o.x < maxX() && y < o.maxY() && o.y < maxY();
  }
  friend bool operator==(const TrayRect&, const TrayRect&) = default;
};

struct TrayScreen {
  TrayRect frame;
  TrayRect available;  // without the desktop's panels
};

class TrayPlatform {
 public:
  struct Events {
    std::function<void()> mouseDown;   // left button pressed anywhere
    std::function<void()> dragMoved;   // the pointer moved with the left button held
    std::function<void()> mouseUp;     // left button released
    std::function<void()> mouseMoved;  // the pointer moved with no button held
  };

  virtual ~TrayPlatform() = default;

  // None when drags in other programs can be followed; else the sentence saying why not.
  virtual std::optional<std::string> unavailableReason() = 0;
  // Starts delivering events; false when the desktop refuses (nothing is delivered).
  virtual bool start(Events events) = 0;
  // Grows with each new drag's data (each new owner of the drag selection).
  virtual long dragChangeCount() = 0;
  // The drag's data offers a list of files.
  virtual bool dragHasFiles() = 0;
  // The dragged files' paths (file:// addresses only), handed to `then` on the main thread
  // once the drag's source answered (an empty list when it gave none).
  virtual void dragFiles(std::function<void(std::vector<std::string>)> then) = 0;
  // The pointer, in screen coordinates.
  virtual std::pair<double, double> pointer() = 0;
  // Every screen; the first is the primary one.
  virtual std::vector<TrayScreen> screens() = 0;
  // The app's tray icon on screen; none when it has no place (or no icon).
  virtual std::optional<TrayRect> trayIconGeometry() = 0;
  // The desktop's bar around the tray icon is drawn dark.
  virtual bool barIsDark() = 0;
};

}  // namespace brevanto
