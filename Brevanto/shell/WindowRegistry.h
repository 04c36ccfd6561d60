// The app's single windows, opened by identifier: opening one that is open brings it forward,
// any other is made from its description. Plain logic over a WindowHost (the Qt side makes and
// raises the real windows). Main thread only.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brevanto {

// A window with a title bar: the desktop frames it (the window manager's decorations on X11,
// Qt's own on Wayland), so moving, resizing and its buttons are the desktop's.
struct WindowSpec {
  std::string id;
  std::string title;
  std::string view;  // the QML file of its content, relative to the views' folder
  // The first size in points; 0 lets the content decide. A screen too small for it gets the
  // window as large as the screen allows.
  int width = 0;
  int height = 0;
  // The smallest size in points (a window sized by its content: the smallest a short screen
  // may squeeze it to); 0: the content's own.
  int minWidth = 0;
  int minHeight = 0;
  bool resizable = false;
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Makes and shows the window; false when it cannot be made.
  virtual bool create(const WindowSpec& spec) = 0;
  // Whether the window of that identifier still exists (the user may have closed it).
  virtual bool exists(const std::string& id) const = 0;
  // Shows the window, brings it in front and activates the app.
  virtual void raise(const std::string& id) = 0;
};

class WindowRegistry {
 public:
  // The smallest a window gets: it fits a 1366 x 768 screen at one pixel per point and a
  // 1920 x 1080 screen at two (960 x 540 points), less a panel and the window's title bar.
  static constexpr int kSmallestWidth = 880;
  static constexpr int kSmallestHeight = 470;

  // The four windows, titled with the app's display name.
  static std::vector<WindowSpec> appWindows(const std::string& displayName);
  // The window that a request posted under `name` asks for ("main", "settings", "setup").
  static std::optional<std::string> windowForRequest(const std::string& name);

  // `host` must outlive the registry.
  WindowRegistry(WindowHost& host, std::vector<WindowSpec> specs);

  // Opens the window or brings the open one forward; false for an unknown identifier or a
  // window that could not be made.
  bool open(const std::string& id);
  const WindowSpec* spec(const std::string& id) const;

 private:
  WindowHost& host_;
  std::map<std::string, WindowSpec> specs_;
};

}  // namespace brevanto
