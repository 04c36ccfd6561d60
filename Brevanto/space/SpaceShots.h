// The free-up section's shots for the screen renderer, drawn from the sample model: the main
// window on the section (its overview and three category pages, and the duplicates page), the
// confirmation sheet. Main thread only.
#pragma once

#include <QString>
#include <QVariantMap>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brevanto {

struct SpaceShot {
  QString view;
  QVariantMap properties;
  std::shared_ptr<void> keep;  // the adapters and models the properties point to
  // The properties are the main window's free-up page's, and `view` is empty.
  bool inMainWindow = false;
};

const std::vector<std::string>& spaceShotNames();
// None for a name that is not one of the section's shots.
std::optional<SpaceShot> spaceShot(const std::string& name);

}  // namespace brevanto
