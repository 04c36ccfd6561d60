// The app's single windows, opened by identifier: opening one that is open brings it forward,
// any other is made from its description. Plain logic over a WindowHost (the Qt side makes and
// raises the real windows). Main thread only.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brevanto {

struct WindowSpec {
  std::string id;
  std::string title;
  std::string view;  // the QML file of its content, relative to the views' folder
  // The first size in points; 0 lets the content decide.
  int width = 0;
  int height = 0;
  // The smallest size in points; 0: none.
  int minWidth = 0;
  int minHeight = 0;
  bool resizable = false;
  // The view draws its own title bar and window buttons (WindowLights): the window manager
  // adds no frame, so content designed to run under the title bar reaches the top edge.
  bool ownTitleBar = false;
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
