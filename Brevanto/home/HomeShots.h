// The renderer's shots of the main window and the home page: the sample window, and the home
// page in each of its states over fixed facts. Main thread only.
#pragma once

#include <QString>
#include <QVariantMap>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brevanto::home {

struct HomeShot {
  QString view;
  QVariantMap properties;
  bool sample = true;
  std::shared_ptr<void> keep;  // the adapters the properties point to
};

const std::vector<std::string>& homeShotNames();
std::optional<HomeShot> homeShot(const std::string& name);

}  // namespace brevanto::home
