// The renderer's table of shots: for each name, the view and its fixed sample content. A name
// outside the table draws the live menu-bar panel. Main thread only (builds QML properties).
#pragma once

#include <QString>
#include <QVariantMap>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brevanto {

// What the live panel shows; filled by the launch from the drive manager.
struct PanelFacts {
  std::string driveName;
  bool hasDrive = false;
  bool mounted = false;
  std::string mountPoint;
  std::string message;
  // What the shots of the live search read: the drive's state folder, and the words and the
  // folder the render was given.
  std::string stateDir;
  std::string query;
  std::optional<std::string> only;
};

struct Shot {
  QString view;  // the QML file in the views folder
  QVariantMap properties;
  bool sample = true;  // drawn from sample content (false: the app's live state)
  // What the properties point to (a view's adapter and its sample model), kept for the draw.
  std::shared_ptr<void> keep;
};

class ShotTable {
 public:
  // The names the table knows, in the order they are compared.
  static const std::vector<std::string>& names();
  // The shot of that name, or the live panel for any other name.
  static Shot build(const std::string& name, const PanelFacts& panel);
  // A recovery code of the usual form (14 groups of 4), for the sample shots.
  static const std::string& sampleRecoveryCode();
};

}  // namespace brevanto
