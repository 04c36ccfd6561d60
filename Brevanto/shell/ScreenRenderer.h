// Draws a view offscreen (software Qt Quick, no display needed) and writes it as a PNG, and
// runs one named shot. Main thread of a QGuiApplication.
#pragma once

#include <QString>
#include <QVariantMap>
#include <optional>
#include <string>
#include <vector>

#include "Brevanto/shell/ShotTable.h"
#include "Brevanto/shell/ViewContext.h"

class QImage;

namespace brevanto {

class ScreenRenderer {
 public:
  // Lays the view (a QML file of the app's views, with initial properties) out at its natural
  // size on the window background and draws it at `scale` pixels per point (none: 1). Null
  // when the view cannot be made.
  static QImage draw(const QString& view, const QVariantMap& properties, const ViewContext& context,
                     std::optional<double> scale);
  // draw() and then the PNG replaces `path` whole, or the file stays as it was. False (and a
  // line in the system log) when nothing was written.
  static bool writeSnapshot(const QString& view, const QVariantMap& properties,
                            const ViewContext& context, std::optional<double> scale,
                            const std::string& path);
  // The shot `name` into `path` with the options of `arguments`; prints "rendered <name>"
  // whether or not the file could be written.
  static bool renderShot(const std::string& name, const std::string& path,
                         const std::vector<std::string>& arguments, const PanelFacts& panel);
  // Sets what a render run needs before the application object exists: the offscreen
  // platform and the software scene graph.
  static void prepareOffscreen();
};

}  // namespace brevanto
